import { beforeEach, describe, expect, it, vi } from "vitest";
import { callsOf, resetShell, respond } from "../test/fake-shell";
import { storedUpscale } from "../test/paid-jobs";
import { resetStores, settle } from "../test/stores";
import { usePendingJobsStore } from "./pending-jobs-store";

vi.mock("../lib/shell", () => import("../test/fake-shell"));

const job = (id: string) => storedUpscale({ id });
const store = () => usePendingJobsStore.getState();
const saved = () => callsOf("save_history").map((c) => c.args);

describe("pendingJobsStore", () => {
  beforeEach(() => {
    resetShell();
    resetStores();
  });

  it("writes nothing before the stored list is read, then keeps both the stored jobs and the new ones", async () => {
    let loaded: (value: unknown) => void = () => {};
    respond((name) => (name === "load_history" ? new Promise((resolve) => (loaded = resolve)) : null));
    const loading = store().loadJobs();
    store().addJob(job("new"));
    await settle();
    expect(saved()).toEqual([]);
    expect(callsOf("load_history")[0].args).toEqual({ pendingJobs: true });

    // What is stored that this page cannot finish stays out of its list.
    loaded([job("stored"), { kind: "something else", id: "x" }, null]);
    await loading;
    await settle();
    expect(store().jobs.map((j) => j.id)).toEqual(["stored", "new"]);
    expect(store().storedIds).toEqual(["stored"]);
    expect(saved()).toEqual([{ entries: [job("stored"), job("new")], pendingJobs: true }]);
  });

  it("saves the whole list after each change, and starts afresh from a list it cannot read", async () => {
    respond((name) => {
      if (name === "load_history") throw "Failed to parse pending jobs: syntax error";
      return null;
    });
    await store().loadJobs();
    expect(store()).toMatchObject({ jobs: [], loaded: true });
    store().addJob(job("a"));
    await settle();
    store().updateJob("a", { target: "2k" });
    await settle();
    store().removeJob("a");
    await settle();
    store().removeJob("a");
    await settle();
    expect(saved().map((a) => a.entries)).toEqual([[job("a")], [{ ...job("a"), target: "2k" }], []]);
  });
});
