import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { callsOf, resetShell, respond } from "../test/fake-shell";
import { storedRun, storedUpscale } from "../test/paid-jobs";
import { resetStores, settle } from "../test/stores";
import { forgetWhenRecorded, settleFailedJob } from "../lib/generation/paid-jobs";
import { jobLabel } from "../lib/generation/pending-job";
import { resumePendingJobs } from "../lib/generation/resume-jobs";
import { useAuthStore } from "./auth-store";
import { useHistoryStore } from "./history-store";
import { usePendingJobsStore } from "./pending-jobs-store";

vi.mock("../lib/shell", () => import("../test/fake-shell"));

const job = (id: string) => storedUpscale({ id });
const store = () => usePendingJobsStore.getState();
const saved = () => callsOf("save_history").map((c) => c.args);
const savedJobs = () => saved().filter((args) => args.pendingJobs === true).map((args) => args.entries);
const notes = () => store().notes.map((note) => note.text);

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

    // What is stored that this page cannot finish stays out of its list, and in the file.
    loaded([job("stored"), { kind: "something else", id: "x" }, null]);
    await loading;
    await settle();
    expect(store().jobs.map((j) => j.id)).toEqual(["stored", "new"]);
    expect(store().storedIds).toEqual(["stored"]);
    expect(saved()).toEqual([{ entries: [job("stored"), job("new"), { kind: "something else", id: "x" }, null], pendingJobs: true }]);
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

describe("a stored list this page cannot read whole", () => {
  beforeEach(() => {
    resetShell();
    resetStores();
  });

  const KEPT = "/home/u/.local/share/orvix/pending-jobs.json.unreadable-20260301T120000Z";

  it.each<[string, () => unknown]>([
    ["a file that holds no list", () => ({ jobs: [job("stored")] })],
    [
      "a file that does not parse",
      () => {
        throw "Failed to parse pending jobs: syntax error while parsing value - unexpected end of input";
      },
    ],
  ])("%s is kept aside by the first write, and the user is told once where", async (_what, stored) => {
    let writes = 0;
    respond((name) => {
      if (name === "load_history") return stored();
      // The native side keeps the file it replaces the first time only, and says where.
      return writes++ === 0 ? { keptAs: KEPT } : null;
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    await store().loadJobs();
    expect(savedJobs()).toEqual([]);
    store().addJob(job("new"));
    await settle();
    store().removeJob("new");
    await settle();
    expect(store().jobs).toEqual([]);
    expect(savedJobs()).toEqual([[job("new")], []]);
    expect(notes()).toEqual([`Orvix could not read its stored list of paid jobs, so it kept that file as ${KEPT}.`]);
  });

  it("writes back untouched what it cannot finish, notes each, and resumes the rest", async () => {
    const run = storedRun({ id: "run-1", videoUrl: "https://v/gen.mp4" });
    const { target: _target, ...withoutTarget } = job("no-target");
    const unread = [
      withoutTarget,
      { ...run, id: "no-models", entry: { ...run.entry, models: "balanced" } },
      { kind: "storyboard", id: "later-version", submittedAt: "2026-03-01T11:00:00.000Z" },
      null,
      7,
    ];
    respond((name, args) => {
      switch (name) {
        case "load_history":
          return args.pendingJobs === true ? [unread[0], run, ...unread.slice(1)] : [];
        case "download_video":
          return { path: String(args.outputPath), size: "7.5 MB" };
        case "server_get_credits":
          return { credits: 3 };
        default:
          return null;
      }
    });
    await Promise.all([store().loadJobs(), useHistoryStore.getState().loadEntries()]);
    useAuthStore.setState({ authToken: "tok", user: { id: "u1" } });
    expect(store().jobs.map((j) => j.id)).toEqual(["run-1"]);
    expect(notes()).toEqual([
      expect.stringMatching(/^Orvix cannot finish an entry of its stored paid jobs \(of .+\): it has no usable "target"\. The entry stays stored as it is\.$/),
      expect.stringMatching(/: it has no usable "entry"\./),
      expect.stringMatching(/: this version does not know its kind "storyboard"\./),
      "Orvix cannot finish an entry of its stored paid jobs: it is not a job. The entry stays stored as it is.",
      "Orvix cannot finish an entry of its stored paid jobs: it is not a job. The entry stays stored as it is.",
    ]);

    // Resuming finishes the job it can, and never stops at one it cannot read.
    await resumePendingJobs();
    expect(useHistoryStore.getState().entries.map((e) => e.id)).toEqual(["run-1"]);
    expect(store().jobs).toEqual([]);
    expect(savedJobs().length).toBeGreaterThan(0);
    for (const list of savedJobs()) expect((list as unknown[]).slice(-unread.length)).toEqual(unread);
    expect(savedJobs().at(-1)).toEqual(unread);
  });
});

describe("a list that cannot be written", () => {
  const FULL = "Failed to write pending jobs: No space left on device";
  let diskFull = true;

  beforeEach(() => {
    resetShell();
    resetStores();
    vi.useFakeTimers({ now: new Date("2026-03-01T12:00:00.000Z") });
    vi.spyOn(console, "error").mockImplementation(() => {});
    diskFull = true;
    respond(() => {
      if (diskFull) throw FULL;
      return null;
    });
    usePendingJobsStore.setState({ loaded: true });
  });

  afterEach(() => vi.useRealTimers());

  const told = (id: string) => `Orvix could not write down the paid job for ${jobLabel(job(id))}: ${FULL}. Keep Orvix open until its video is home.`;
  const lastNote = () => notes().at(-1) ?? "";

  it.each<[string, () => Promise<unknown>]>([
    [
      "at the next change",
      async () => {
        store().updateJob("j1", { target: "2k" });
        await settle();
      },
    ],
    ["within 30 s without a change", () => vi.advanceTimersByTimeAsync(30_000)],
  ])("is said at once, once per job, and written again %s", async (_when, recover) => {
    store().addJob(job("j1"));
    await settle();
    expect(notes()).toEqual([told("j1")]);

    // Tried again every 30 s while the page's list is not on disk, and said once.
    await vi.advanceTimersByTimeAsync(90_000);
    expect(savedJobs()).toHaveLength(4);
    expect(notes()).toEqual([told("j1")]);
    // A run that fails meanwhile promises no fetch at the next start for a job that is not stored.
    settleFailedJob("j1", "Failed to write video: No space left on device");
    expect(lastNote()).toMatch(/could not write the job down yet/);
    expect(lastNote()).not.toMatch(/fetches it at the next start/);

    diskFull = false;
    await recover();
    expect(savedJobs().at(-1)).toEqual(store().jobs);
    expect(store().writtenIds).toEqual(["j1"]);
    const writes = savedJobs().length;
    await vi.advanceTimersByTimeAsync(120_000);
    expect(savedJobs()).toHaveLength(writes);
    settleFailedJob("j1", "Failed to write video: No space left on device");
    expect(lastNote()).toMatch(/; Orvix fetches it at the next start\.$/);

    // A job added when the disk is full again is said for itself; the stored one is not.
    diskFull = true;
    store().addJob(job("j2"));
    await settle();
    expect(notes().filter((text) => text.startsWith("Orvix could not write down"))).toEqual([told("j1"), told("j2")]);
  });
});

describe("a job whose first write is still on its way", () => {
  const FAILED = "Failed to write history: No space left on device";

  beforeEach(() => {
    resetShell();
    resetStores();
    usePendingJobsStore.setState({ loaded: true });
  });

  it.each<[string, () => unknown, string]>([
    [
      "its run fails",
      () => settleFailedJob("j1", "Failed to write video: No space left on device"),
      `The service still holds the video of ${jobLabel(job("j1"))}; Orvix fetches it at the next start.`,
    ],
    [
      "its record cannot be written to History",
      () => forgetWhenRecorded("j1", Promise.reject(FAILED)),
      `Orvix could not record ${jobLabel(job("j1"))} in History: ${FAILED}. Orvix records it at the next start.`,
    ],
  ])("is told of as stored when %s, since no write of it failed", async (_what, fail, note) => {
    let written = () => {};
    respond(() => new Promise((resolve) => (written = () => resolve(null))));
    store().addJob(job("j1"));
    await settle();
    expect(savedJobs()).toEqual([[job("j1")]]);

    await fail();
    expect(notes()).toEqual([note]);
    written();
    await settle();
    expect(store().writtenIds).toEqual(["j1"]);
  });
});
