import { beforeEach, describe, expect, it, vi } from "vitest";
import { callsOf, resetShell, respond } from "../test/fake-shell";
import { resetStores, settle } from "../test/stores";
import { useHistoryStore } from "./history-store";

vi.mock("../lib/shell", () => import("../test/fake-shell"));

const a = { id: "a", prompt: "one" };
const b = { id: "b", prompt: "two" };
const store = () => useHistoryStore.getState();
const saved = () => callsOf("save_history").map((c) => c.args.entries);

describe("historyStore", () => {
  beforeEach(async () => {
    resetShell();
    resetStores();
    respond(() => null);
    await settle();
  });

  it("adds entries first and saves the whole list each time", async () => {
    store().addEntry(a);
    await settle();
    store().addEntry(b);
    await settle();
    expect(store().entries).toEqual([b, a]);
    expect(saved()).toEqual([[a], [b, a]]);
  });

  it("updates every entry of an id and the selection, and saves", async () => {
    useHistoryStore.setState({ entries: [a, b, { ...a }], selectedEntry: a });
    store().updateEntry("a", { upscaled: [1] });
    await settle();
    expect(store().entries).toEqual([{ ...a, upscaled: [1] }, b, { ...a, upscaled: [1] }]);
    expect(store().selectedEntry).toEqual({ ...a, upscaled: [1] });
    expect(saved()).toEqual([store().entries]);
  });

  it("still saves when no entry has the id", async () => {
    useHistoryStore.setState({ entries: [a], selectedEntry: b });
    store().updateEntry("zzz", { prompt: "x" });
    await settle();
    expect(store().entries).toEqual([a]);
    expect(store().selectedEntry).toBe(b);
    expect(saved()).toEqual([[a]]);
  });

  it.each([
    ["the selected entry returns to the list", "a", null],
    ["another entry keeps the selection", "b", a],
  ])("removing %s", async (_name, id, selection) => {
    useHistoryStore.setState({ entries: [a, b], selectedEntry: a });
    store().removeEntry(id);
    await settle();
    expect(store().selectedEntry).toEqual(selection);
    expect(store().entries.map((e) => e.id)).toEqual(["a", "b"].filter((x) => x !== id));
    expect(saved()).toHaveLength(1);
  });

  it("selecting and loading never save", async () => {
    respond((name) => (name === "load_history" ? [a, b] : null));
    await store().loadEntries();
    store().selectEntry(b);
    expect(store().entries).toEqual([a, b]);
    expect(store().selectedEntry).toBe(b);
    expect(saved()).toEqual([]);
  });

  it("keeps the list empty when loading fails", async () => {
    respond(() => {
      throw "Failed to read history: broken";
    });
    await store().loadEntries();
    expect(store().entries).toEqual([]);
  });

  it("keeps a change whose save fails and logs it", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    respond(() => {
      throw "Failed to write history: disk full";
    });
    store().addEntry(a);
    await settle();
    expect(store().entries).toEqual([a]);
    expect(log).toHaveBeenCalledWith("Failed to persist history:", "Failed to write history: disk full");
  });

  it("saves the latest list last when changes come faster than saves", async () => {
    const pending: Array<() => void> = [];
    respond(() => new Promise<null>((resolve) => pending.push(() => resolve(null))));
    store().addEntry(a);
    store().addEntry(b);
    store().removeEntry("a");
    await settle();
    expect(saved()).toEqual([[a]]);
    pending.shift()!();
    await settle();
    expect(saved()).toEqual([[a], [b]]);
    pending.shift()!();
    await settle();
    expect(saved()).toHaveLength(2);
  });

  it("answers each change once the write holding it has ended, and fails it with that write", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const writes: Array<{ resolve: () => void; reject: (error: string) => void }> = [];
    respond(() => new Promise((resolve, reject) => writes.push({ resolve: () => resolve(null), reject })));
    const ends: string[] = [];
    const watch = (name: string, change: Promise<void>) =>
      change.then(
        () => void ends.push(`${name} written`),
        (error) => void ends.push(`${name} failed: ${error}`),
      );
    const first = watch("a", store().addEntry(a));
    // Both wait for the write after the one in flight, which holds them.
    const later = [watch("b", store().addEntry(b)), watch("a again", store().updateEntry("a", { prompt: "x" }))];
    writes[0].resolve();
    await first;
    await settle();
    expect(ends).toEqual(["a written"]);
    expect(writes).toHaveLength(2);
    writes[1].reject("Failed to write history: disk full");
    await Promise.all(later);
    expect(ends).toEqual(["a written", "b failed: Failed to write history: disk full", "a again failed: Failed to write history: disk full"]);
  });
});
