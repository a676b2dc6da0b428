import { createElement } from "react";
import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { callsOf, names, resetShell, respond } from "../../test/fake-shell";
import { storedRun, storedUpscale } from "../../test/paid-jobs";
import { resetStores, settle } from "../../test/stores";
import { InterruptedWork } from "../../components/interrupted-work";
import { useAuthStore } from "../../stores/auth-store";
import { useHistoryStore } from "../../stores/history-store";
import { usePendingJobsStore } from "../../stores/pending-jobs-store";
import type { PendingJob, PendingRun } from "./pending-job";
import { resumePendingJobs, resumeWhenSignedIn } from "./resume-jobs";

vi.mock("../shell", () => import("../../test/fake-shell"));

const lastIndexIn = <T,>(list: T[], test: (item: T) => boolean) => list.map(test).lastIndexOf(true);

const FOLDER = "/clips/gen_transition_2026-03-01T0915";
const UNREACHABLE = "Poll request failed: Failed to connect to 127.0.0.1 port 8787 after 0 ms: Couldn't connect to server";

const upscaleJob = storedUpscale({ id: "job-2", entryId: "e0", videoPath: `${FOLDER}/transition_upscaled_topaz.mp4`, model: "balanced" });

/** A stored entry of an earlier run, with one upscale; the resumed upscale above belongs to it. */
const earlierEntry = {
  id: "e0",
  outputDir: FOLDER,
  results: [],
  upscaled: [{ model: "balanced", videoPath: `${FOLDER}/transition_upscaled_topaz.mp4`, upscaler: "topaz", target: "2k" }],
};

type Answers = Record<string, unknown>;

/** The files on disk, for download_video: with newFile it never replaces one. */
const disk = new Set<string>();

function answer(table: Answers) {
  const seen: Record<string, number> = {};
  respond((name, args) => {
    if (name === "download_video") {
      const asked = String(args.outputPath);
      expect(args.newFile).toBe(true);
      const dot = asked.lastIndexOf(".");
      let path = asked;
      for (let n = 2; disk.has(path); n++) path = `${asked.slice(0, dot)}-${n}${asked.slice(dot)}`;
      disk.add(path);
      return { path, size: "7.5 MB" };
    }
    if (name === "save_history" || name === "server_get_credits") return name === "save_history" ? null : { credits: 3 };
    const entry = table[name];
    if (entry === undefined) throw `unexpected ${name}`;
    const list = Array.isArray(entry) ? entry : [entry];
    const index = seen[name] ?? 0;
    seen[name] = index + 1;
    const value = list[Math.min(index, list.length - 1)];
    if (value instanceof Error) throw value.message;
    return value;
  });
}

/** The page as a start finds it: the jobs and the history read, and a signed-in user. */
function started(jobs: PendingJob[], entries: Record<string, unknown>[] = []) {
  usePendingJobsStore.setState({ jobs, storedIds: jobs.map((j) => j.id), loaded: true });
  useHistoryStore.setState({ entries: entries as never, loaded: true });
  useAuthStore.setState({ authToken: "tok", user: { id: "u1" }, credits: 5 });
}

async function resume() {
  const done = resumePendingJobs();
  await vi.runAllTimersAsync();
  await done;
}

const pending = () => usePendingJobsStore.getState();
const history = () => useHistoryStore.getState().entries;
const savedJobs = () => callsOf("save_history").filter((c) => c.args.pendingJobs === true).map((c) => c.args.entries);

beforeEach(() => {
  resetShell();
  resetStores();
  disk.clear();
  vi.useFakeTimers({ now: new Date("2026-03-01T12:00:00.000Z") });
});

afterEach(() => vi.useRealTimers());

describe("resuming a run that an earlier start left", () => {
  it("polls it as a run would, brings its video home and records it once", async () => {
    started([storedRun()], [earlierEntry]);
    answer({ server_poll: [new Error(UNREACHABLE), { error: "Service busy" }, { status: "processing" }, { status: "completed", video_url: "https://v/gen.mp4" }] });
    const done = resumePendingJobs();
    await vi.advanceTimersByTimeAsync(1000);
    // The user sees which run is being finished.
    expect(pending().resuming).toEqual(["job-1"]);
    await vi.runAllTimersAsync();
    await done;

    expect(callsOf("server_poll").map((c) => c.args)).toEqual(Array(4).fill({ authToken: "tok", generationId: "g1" }));
    expect(callsOf("download_video")[0].args).toEqual({ url: "https://v/gen.mp4", outputPath: `${FOLDER}/transition_balanced.mp4`, newFile: true });
    expect(history()).toHaveLength(2);
    expect(history()[0]).toEqual({
      id: "job-1",
      timestamp: "2026-03-01T12:00:20.000Z",
      clipA: "/clips/a.mp4",
      clipB: "/clips/b.png",
      models: ["balanced"],
      prompt: "",
      duration: "5",
      outputDir: FOLDER,
      results: [{ model: "balanced", videoPath: `${FOLDER}/transition_balanced.mp4`, videoUrl: "https://v/gen.mp4", elapsedSeconds: 9910, sizeMb: 7.5 }],
      upscaled: [],
    });
    expect(pending().jobs).toEqual([]);
    expect(pending().resuming).toEqual([]);
    expect(pending().notes).toEqual([]);
    expect(savedJobs().at(-1)).toEqual([]);
    // The entry is saved before the job is forgotten, so that no end of the program loses it.
    const order = names().filter((n) => n === "save_history");
    expect(order.length).toBeGreaterThanOrEqual(2);
    expect(callsOf("save_history").findIndex((c) => c.args.pendingJobs !== true)).toBeLessThan(
      lastIndexIn(callsOf("save_history"), (c) => c.args.pendingJobs === true),
    );
    expect(useAuthStore.getState().credits).toBe(3);
  });

  it("never writes over a file already there", async () => {
    disk.add(`${FOLDER}/transition_balanced.mp4`);
    started([storedRun({ videoUrl: "https://v/gen.mp4" })]);
    answer({});
    await resume();
    expect(callsOf("server_poll")).toEqual([]);
    expect((history()[0].results as { videoPath: string }[])[0].videoPath).toBe(`${FOLDER}/transition_balanced-2.mp4`);
  });

  it("starts the upscale the run asked for, then records both videos", async () => {
    started([storedRun({ upscale: { upscaler: "topaz", target: "2k" } })]);
    answer({
      server_poll: { status: "completed", video_url: "https://v/gen.mp4" },
      server_submit_upscale: { status_url: "https://q/s", response_url: "https://q/r" },
      server_poll_upscale: [{ status: "processing" }, { status: "completed", video_url: "https://v/up.mp4" }],
    });
    await resume();
    expect(callsOf("server_submit_upscale")[0].args).toEqual({ authToken: "tok", videoUrl: "https://v/gen.mp4", upscaler: "topaz", target: "2k" });
    expect(callsOf("download_video").map((c) => c.args.outputPath)).toEqual([
      `${FOLDER}/transition_balanced.mp4`,
      `${FOLDER}/transition_balanced_upscaled_topaz.mp4`,
    ]);
    expect(history()[0].upscaled).toEqual([
      { model: "balanced", videoPath: `${FOLDER}/transition_balanced_upscaled_topaz.mp4`, upscaler: "topaz", target: "2k", elapsedSeconds: 10 },
    ]);
    expect(pending().jobs).toEqual([]);
  });

  it("picks up a run cut off midway where it stopped", async () => {
    const result = { model: "balanced", videoPath: `${FOLDER}/transition_balanced.mp4`, videoUrl: "https://v/gen.mp4", elapsedSeconds: 70, sizeMb: 7.5 };
    started([
      storedRun({ result, upscale: { upscaler: "topaz", target: "4k" }, upscaleJob: { statusUrl: "https://q/s", responseUrl: "https://q/r", startedAt: Date.now() - 60_000 } }),
    ]);
    answer({ server_poll_upscale: { status: "completed", video_url: "https://v/up.mp4" } });
    await resume();
    // Neither the video nor the upscale is asked for again.
    expect(names().filter((n) => n !== "save_history" && n !== "server_get_credits")).toEqual(["server_poll_upscale", "download_video"]);
    expect(history()[0]).toMatchObject({ id: "job-1", results: [result], upscaled: [expect.objectContaining({ target: "4k", elapsedSeconds: 65 })] });
  });

  it("adds no second entry for a run recorded by a start that ended before forgetting it", async () => {
    const recorded = { id: "job-1", results: [{ videoPath: "x" }] };
    const result = { model: "balanced", videoPath: `${FOLDER}/transition_balanced.mp4`, videoUrl: "https://v/gen.mp4", elapsedSeconds: 70, sizeMb: 7.5 };
    started([storedRun({ result })], [recorded]);
    answer({});
    await resume();
    expect(names().filter((n) => n === "download_video" || n.startsWith("server_poll"))).toEqual([]);
    expect(history()).toEqual([recorded]);
    expect(pending().jobs).toEqual([]);
  });

  const home = { model: "balanced", videoPath: `${FOLDER}/transition_balanced.mp4`, videoUrl: "https://v/gen.mp4", elapsedSeconds: 70, sizeMb: 7.5 };
  it.each<[string, Partial<PendingRun>, Answers, string]>([
    [
      "that the service refused to start",
      { upscale: { upscaler: "topaz", target: "2k" } },
      { server_poll: { status: "completed", video_url: "https://v/gen.mp4" }, server_submit_upscale: new Error("Insufficient credits: need 1, have 0") },
      "Insufficient credits: need 1, have 0",
    ],
    [
      "that the service does not know",
      { result: home, upscale: { upscaler: "topaz", target: "2k" }, upscaleJob: { statusUrl: "https://q/s", responseUrl: "https://q/r", startedAt: 0 } },
      { server_poll_upscale: { error: "Upscale job not found" } },
      "Upscale job not found",
    ],
  ])("records the video without the upscale %s", async (_what, changes, answers, words) => {
    started([storedRun(changes)]);
    answer(answers);
    await resume();
    expect(history()[0]).toMatchObject({ id: "job-1", upscaled: [] });
    expect(pending().jobs).toEqual([]);
    expect(pending().notes.map((n) => n.text)).toEqual([expect.stringContaining(words)]);
  });
});

describe("a job that cannot be finished", () => {
  it.each<[string, Partial<PendingRun>, Answers, boolean, RegExp]>([
    ["the service reports failed", {}, { server_poll: { status: "failed", error: "Render failed" } }, false, /^The service reports that the run a\.mp4 → b\.png of .* failed: Render failed$/],
    ["runs out of polls", {}, { server_poll: new Error(UNREACHABLE) }, true, /^The service is still making the run .*; Orvix tries again at the next start\.$/],
    ["cannot be written", { videoUrl: "https://v/gen.mp4" }, { download_video: null }, true, /^Orvix could not finish the run .*: Failed to write video: No space left on device\. It tries again at the next start\.$/],
  ])("%s: it is kept for the next start or dropped, with a note", async (_what, changes, answers, kept, note) => {
    started([storedRun(changes)]);
    answer(answers);
    if ("download_video" in answers) {
      respond((name) => {
        if (name === "download_video") throw "Failed to write video: No space left on device";
        return null;
      });
    }
    await resume();
    expect(history()).toEqual([]);
    expect(pending().jobs.map((j) => j.id)).toEqual(kept ? ["job-1"] : []);
    expect(pending().notes.map((n) => n.text)).toEqual([expect.stringMatching(note)]);
    expect(pending().resuming).toEqual([]);
    if ("server_poll" in answers && kept) expect(callsOf("server_poll")).toHaveLength(120);
  });
});

describe("a job the service does not know", () => {
  // The service's answer (a 404) once its data was reset, or when this build talks to another service.
  it.each<[string, PendingJob, Answers, string, boolean, RegExp]>([
    ["a run", storedRun(), { server_poll: { error: "Generation not found" } }, "server_poll", false, /^Orvix dropped the run a\.mp4 → b\.png of .*: the service answered "Generation not found"\.$/],
    [
      "an upscale started from History",
      upscaleJob,
      { server_poll_upscale: { error: "Upscale job not found" } },
      "server_poll_upscale",
      false,
      /^Orvix dropped the 4K upscale of the run of .*: the service answered "Upscale job not found"\.$/,
    ],
    // Its account unknown, it may be another account's, which the service knows only under that one.
    ["a run paid by an account the page cannot name", storedRun({ userId: null }), { server_poll: { error: "Generation not found" } }, "server_poll", true, /^The service answered "Generation not found" for the run a\.mp4 → b\.png of .* under the account signed in now; Orvix tries again at the next start\.$/],
  ])("%s is polled once and noted in the service's words", async (_what, job, answers, poll, kept, note) => {
    started([job], [earlierEntry]);
    answer(answers);
    await resume();
    expect(callsOf(poll)).toHaveLength(1);
    expect(names()).not.toContain("download_video");
    expect(history()).toEqual([earlierEntry]);
    expect(pending().jobs.map((j) => j.id)).toEqual(kept ? [job.id] : []);
    expect(pending().notes.map((n) => n.text)).toEqual([expect.stringMatching(note)]);
  });
});

describe("a job whose record History holds already", () => {
  // A start that recorded it, and ended before the list without the job was written.
  const result = { model: "balanced", videoPath: `${FOLDER}/transition_balanced.mp4`, videoUrl: "https://v/gen.mp4", elapsedSeconds: 70, sizeMb: 7.5 };
  const upscaled = { model: "balanced", videoPath: `${FOLDER}/transition_upscaled_topaz-2.mp4`, upscaler: "topaz", target: "4k", jobId: "job-2" };
  it.each<[string, PendingJob, Record<string, unknown>]>([
    ["a run", storedRun(), { id: "job-1", outputDir: FOLDER, results: [result], upscaled: [] }],
    ["an upscale started from History", upscaleJob, { ...earlierEntry, upscaled: [...earlierEntry.upscaled, upscaled] }],
  ])("%s is forgotten without fetching or adding anything", async (_what, job, recorded) => {
    started([job], [recorded]);
    answer({});
    await resume();
    expect(names().filter((n) => n !== "save_history" && n !== "server_get_credits")).toEqual([]);
    expect(history()).toEqual([recorded]);
    expect(pending().jobs).toEqual([]);
    expect(pending().notes).toEqual([]);
  });
});

describe("the account a job belongs to", () => {
  it("waits, untouched, while another account is signed in, and lands when its own signs in", async () => {
    const job = storedRun({ email: "ann@example.org" });
    started([job]);
    useAuthStore.setState({ authToken: "bob-tok", user: { id: "u2", email: "bob@example.org" } });
    answer({ server_poll: { status: "completed", video_url: "https://v/gen.mp4" } });
    const stop = resumeWhenSignedIn();
    render(createElement(InterruptedWork));
    await act(() => vi.runAllTimersAsync());
    expect(names()).toEqual([]);
    expect(pending().jobs).toEqual([job]);
    expect(screen.getByRole("region", { name: "Interrupted runs" }).textContent).toMatch(
      /^The run a\.mp4 → b\.png of .* waits for the account it was paid with \(ann@example\.org\): Orvix finishes it when that account signs in\.$/,
    );

    // Later in the same start its own account signs in, and once more while the job is being finished.
    act(() => useAuthStore.setState({ authToken: null, user: null }));
    act(() => useAuthStore.setState({ authToken: "ann-tok", user: { id: "u1", email: "ann@example.org" } }));
    await act(() => vi.advanceTimersByTimeAsync(1000));
    act(() => useAuthStore.setState({ user: { id: "u1", email: "ann@example.org", credits: 3 } }));
    await act(() => vi.runAllTimersAsync());
    stop();
    expect(callsOf("server_poll").map((c) => c.args)).toEqual([{ authToken: "ann-tok", generationId: "g1" }]);
    expect(callsOf("download_video")).toHaveLength(1);
    expect(names()).not.toContain("server_generate");
    expect(history().map((e) => e.id)).toEqual(["job-1"]);
    expect(pending().jobs).toEqual([]);
    expect(screen.queryByRole("region", { name: "Interrupted runs" })).toBeNull();
  });

  it.each<[string, () => void]>([
    ["signs out", () => useAuthStore.setState({ authToken: null, user: null })],
    ["gives way to another account", () => useAuthStore.setState({ authToken: "bob-tok", user: { id: "u2" } })],
  ])("stops being finished when the account that took it up %s, and lands at its next sign-in", async (_what, leave) => {
    const job = storedRun({ upscale: { upscaler: "topaz", target: "4k" } });
    started([job]);
    useAuthStore.setState({ authToken: "ann-tok", user: { id: "u1" } });
    answer({
      server_poll: [{ status: "processing" }, { status: "completed", video_url: "https://v/gen.mp4" }],
      server_submit_upscale: { status_url: "https://q/s", response_url: "https://q/r" },
      server_poll_upscale: { status: "completed", video_url: "https://v/up.mp4" },
    });
    const stop = resumeWhenSignedIn();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(callsOf("server_poll")).toHaveLength(1);

    act(leave);
    await vi.runAllTimersAsync();
    // Nothing more was sent under the sign-in that ended, and the job waits, stored, for its account.
    expect(names().filter((n) => n.startsWith("server_") && n !== "server_get_credits")).toEqual(["server_poll"]);
    expect(callsOf("download_video")).toHaveLength(0);
    expect(pending().jobs.map((j) => j.id)).toEqual(["job-1"]);
    expect(pending().taken).toEqual([]);

    act(() => useAuthStore.setState({ authToken: "ann-tok-2", user: { id: "u1" } }));
    await vi.runAllTimersAsync();
    stop();
    expect(callsOf("server_poll").map((c) => c.args.authToken)).toEqual(["ann-tok", "ann-tok-2"]);
    expect(callsOf("server_submit_upscale").map((c) => c.args.authToken)).toEqual(["ann-tok-2"]);
    expect(callsOf("download_video")).toHaveLength(2);
    expect(history().map((e) => e.id)).toEqual(["job-1"]);
    expect(pending().jobs).toEqual([]);
  });

  // The service numbers its accounts; a job may hold the number itself or its text.
  it.each<[string, unknown, unknown, boolean]>([
    ["another account's number", "1", 2, true],
    ["another account's number, stored as a number", 1, 2, true],
    ["the same account's number", "1", 1, false],
    ["the same account's number, stored as a number", 1, 1, false],
    ["a job stored without an account", null, 2, false],
  ])("%s", async (_what, stored, signedIn, waits) => {
    started([storedRun({ userId: stored as string | null, videoUrl: "https://v/gen.mp4" })]);
    useAuthStore.setState({ user: { id: signedIn as string } });
    answer({});
    await resume();
    expect(callsOf("download_video")).toHaveLength(waits ? 0 : 1);
    expect(history()).toHaveLength(waits ? 0 : 1);
    expect(pending().jobs.map((j) => j.id)).toEqual(waits ? ["job-1"] : []);
  });
});

describe("resuming an upscale started from History", () => {
  it("adds its record to the entry as the entry stands when it lands", async () => {
    started([upscaleJob], [earlierEntry]);
    answer({ server_poll_upscale: [{ status: "processing" }, { status: "completed", video_url: "https://v/up.mp4" }] });
    disk.add(`${FOLDER}/transition_upscaled_topaz.mp4`);
    const done = resumePendingJobs();
    await vi.advanceTimersByTimeAsync(1000);
    // Meanwhile the entry gained another upscale: both stay listed.
    const other = { model: "balanced", videoPath: `${FOLDER}/transition_upscaled_topaz-2.mp4`, upscaler: "topaz", target: "2k" };
    disk.add(other.videoPath);
    useHistoryStore.getState().updateEntry("e0", { upscaled: [...earlierEntry.upscaled, other] });
    await vi.runAllTimersAsync();
    await done;
    expect(callsOf("server_poll_upscale")[0].args).toEqual({ authToken: "tok", statusUrl: "https://q/s", responseUrl: "https://q/r" });
    expect(history()[0].upscaled).toEqual([
      ...earlierEntry.upscaled,
      other,
      { model: "balanced", videoPath: `${FOLDER}/transition_upscaled_topaz-3.mp4`, upscaler: "topaz", target: "4k", jobId: "job-2" },
    ]);
    expect(pending().jobs).toEqual([]);
  });
});

describe("when resuming happens", () => {
  it("waits for a sign-in, for the stored jobs and for the history, and takes each job once", async () => {
    answer({ server_poll: { status: "completed", video_url: "https://v/gen.mp4" } });
    const stop = resumeWhenSignedIn();
    await settle();
    expect(names()).toEqual([]);

    // Signed in before the stored lists are read: nothing is fetched, and nothing overwrites them.
    useAuthStore.setState({ authToken: "tok", user: { id: "u1" } });
    await vi.advanceTimersByTimeAsync(20_000);
    expect(names()).toEqual([]);
    usePendingJobsStore.setState({ jobs: [storedRun()], storedIds: ["job-1"], loaded: true });
    await vi.advanceTimersByTimeAsync(20_000);
    expect(names()).toEqual([]);
    useHistoryStore.setState({ entries: [earlierEntry] as never, loaded: true });

    // A sign-out and a second sign-in meanwhile start no second resume.
    useAuthStore.setState({ authToken: null, user: null });
    useAuthStore.setState({ authToken: "tok", user: { id: "u1" } });
    void resumePendingJobs();
    await vi.runAllTimersAsync();
    stop();
    expect(callsOf("server_poll")).toHaveLength(1);
    expect(callsOf("download_video")).toHaveLength(1);
    expect(history().map((e) => e.id)).toEqual(["job-1", "e0"]);
  });

  it("resumes at a later sign-in when the first one ended before the stored lists were read", async () => {
    answer({ server_poll: { status: "completed", video_url: "https://v/gen.mp4" } });
    const stop = resumeWhenSignedIn();
    useAuthStore.setState({ authToken: "tok", user: { id: "u1" } });
    await settle();
    useAuthStore.setState({ authToken: null, user: null });
    usePendingJobsStore.setState({ jobs: [storedRun()], storedIds: ["job-1"], loaded: true });
    useHistoryStore.setState({ loaded: true });
    await vi.runAllTimersAsync();
    expect(names()).toEqual([]);
    useAuthStore.setState({ authToken: "tok2", user: { id: "u1" } });
    await vi.runAllTimersAsync();
    stop();
    expect(callsOf("server_poll").map((c) => c.args.authToken)).toEqual(["tok2"]);
    expect(history().map((e) => e.id)).toEqual(["job-1"]);
  });

  it("takes no job while the sign-in names no account, and takes it once the account is known", async () => {
    started([storedRun({ videoUrl: "https://v/gen.mp4" })]);
    useAuthStore.setState({ user: null });
    answer({});
    await resume();
    expect(names()).toEqual([]);
    expect(pending().taken).toEqual([]);

    useAuthStore.setState({ user: { id: "u1" } });
    await resume();
    expect(callsOf("download_video")).toHaveLength(1);
    expect(pending().jobs).toEqual([]);
  });

  it("leaves alone the jobs that this page started itself", async () => {
    started([]);
    usePendingJobsStore.setState({ jobs: [storedRun({ id: "live" })] });
    answer({});
    await resume();
    expect(names()).toEqual([]);
    expect(pending().jobs.map((j) => j.id)).toEqual(["live"]);
  });
});
