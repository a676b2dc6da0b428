// A paid job is the only trace of its video until the History entry (or upscale record) that lists
// the video is on disk. The two lists are written by two savers, so the order of the calls decides
// nothing: these tests hold a History write in flight and watch what reaches the jobs' file.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { callsOf, resetShell, respond } from "../test/fake-shell";
import { storedUpscale } from "../test/paid-jobs";
import { resetStores, settle } from "../test/stores";
import { resumePendingJobs } from "../lib/generation/resume-jobs";
import { runGeneration } from "../lib/generation/run-generation";
import { useAuthStore } from "../stores/auth-store";
import { useGenerationStore } from "../stores/generation-store";
import { useHistoryStore } from "../stores/history-store";
import { usePendingJobsStore } from "../stores/pending-jobs-store";
import { readEntry } from "../views/history/entry";
import { upscaleFromHistory } from "../views/history/history-actions";

vi.mock("../lib/shell", () => import("../test/fake-shell"));

const FOLDER = "/clips/gen_transition_2026-03-01T0915";
/** An earlier run, as much of it as its upscale reads. */
const earlier = readEntry({
  id: "e0",
  timestamp: "2026-03-01T09:00:00.000Z",
  models: ["balanced"],
  outputDir: FOLDER,
  results: [{ model: "balanced", videoUrl: "https://v/gen.mp4" }],
  upscaled: [],
});
const stored = storedUpscale({
  id: "stored-job",
  entryId: "e0",
  entryTime: earlier.timestamp,
  videoPath: `${FOLDER}/transition_upscaled_topaz.mp4`,
  model: "balanced",
});

/** The History writes asked for, each answered when the test says so. */
let historyWrites: { entries: unknown; ended: boolean; end: (failure?: string) => void }[] = [];

const jobIds = () => usePendingJobsStore.getState().jobs.map((job) => job.id);
/** Whether the jobs' file holds the job: as the last write left it, or as it was read at the start. */
function inJobsFile(id: string): boolean {
  const last = callsOf("save_history").filter((c) => c.args.pendingJobs === true).at(-1);
  const ids = last ? (last.args.entries as { id: string }[]).map((job) => job.id) : usePendingJobsStore.getState().storedIds;
  return ids.includes(id);
}

const finishers: Record<string, () => Promise<void>> = {
  "a live run": () => {
    useGenerationStore.setState({ clipA: "/clips/a.mp4", clipB: "/clips/b.png" });
    return runGeneration();
  },
  "a live History upscale": () => upscaleFromHistory(earlier, "https://v/gen.mp4", "4k"),
  "a resumed job": () => {
    usePendingJobsStore.setState({ jobs: [stored], storedIds: [stored.id] });
    return resumePendingJobs();
  },
};

/** Starts a finisher and lets it run up to its record's write: answers its job's id and its end. */
async function startFinisher(finisher: string): Promise<{ id: string; finished: Promise<void> }> {
  let id = "";
  const stop = usePendingJobsStore.subscribe((s) => (id ||= s.jobs[0]?.id ?? ""));
  const finished = finishers[finisher]();
  await vi.advanceTimersByTimeAsync(60_000);
  stop();
  return { id: id || stored.id, finished };
}

beforeEach(() => {
  resetShell();
  resetStores();
  vi.useFakeTimers({ now: new Date("2026-03-01T12:00:00.000Z") });
  vi.stubGlobal("fetch", vi.fn(async () => new Response(null, { status: 204 })));
  historyWrites = [];
  usePendingJobsStore.setState({ loaded: true });
  useHistoryStore.setState({ entries: [earlier], loaded: true });
  useAuthStore.setState({ authToken: "tok", user: { id: "u1" }, credits: 20 });
  respond((name, args) => {
    switch (name) {
      case "save_history":
        if (args.pendingJobs === true) return null;
        return new Promise((resolve, reject) => {
          const write = {
            entries: args.entries,
            ended: false,
            end: (failure?: string) => {
              write.ended = true;
              if (failure) reject(failure);
              else resolve(null);
            },
          };
          historyWrites.push(write);
        });
      case "extract_frames":
        return { first_frame_path: "a", last_frame_path: "b", first_frame_base64: "data:image/jpeg;base64,AA", last_frame_base64: "data:image/jpeg;base64,BB" };
      case "server_upload_frame":
        return "https://f/frame.jpg";
      case "server_generate":
        return { status: "queued", generation_id: "g1" };
      case "server_poll":
        return { status: "completed", video_url: "https://v/new.mp4" };
      case "server_submit_upscale":
        return { status_url: "https://q/s", response_url: "https://q/r" };
      case "server_poll_upscale":
        return { status: "completed", video_url: "https://v/up.mp4" };
      case "download_video":
        return args.newFile === true ? { path: `${String(args.outputPath)}.new`, size: "9.0 MB" } : "9.0 MB";
      case "server_get_credits":
        return { credits: 15 };
      default:
        throw `unexpected ${name}`;
    }
  });
});

afterEach(async () => {
  // No write is left on its way, whatever the test saw: the next test starts with an idle saver.
  for (let write = historyWrites.find((w) => !w.ended); write; write = historyWrites.find((w) => !w.ended)) {
    write.end();
    await settle(20);
  }
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("a paid job whose record joins a History write already under way", () => {
  it.each(
    Object.keys(finishers).flatMap((finisher) => [
      [finisher, "is forgotten once the write holding its record has ended", null],
      [finisher, "stays stored when the write holding its record fails", "Failed to write history: No space left on device"],
    ]),
  )("%s %s", async (finisher, _outcome, failure) => {
    // Another entry saved moments earlier: its write is still on its way to disk.
    void useHistoryStore.getState().addEntry({ id: "other" });
    expect(historyWrites).toHaveLength(1);

    const { id, finished } = await startFinisher(finisher);
    // The record waits behind the earlier write; the job stays in the file meanwhile.
    expect(historyWrites).toHaveLength(1);
    expect(inJobsFile(id)).toBe(true);

    historyWrites[0].end();
    await settle(20);
    expect(historyWrites).toHaveLength(2);
    expect(historyWrites[1].entries).toEqual(useHistoryStore.getState().entries);
    expect(inJobsFile(id)).toBe(true);

    historyWrites[1].end(failure ?? undefined);
    // Timers stay still: a failed History write is tried again later, and that is not this test's.
    await settle(20);
    await finished;
    expect(inJobsFile(id)).toBe(failure !== null);
    expect(jobIds()).toEqual(failure ? [id] : []);
    if (failure) expect(usePendingJobsStore.getState().notes.map((n) => n.text)).toEqual([expect.stringContaining(failure)]);
  });
});

describe("a paid job whose record's write fails with another write queued behind it", () => {
  it.each(Object.keys(finishers))("%s is forgotten once the queued write, which holds its record too, has ended", async (finisher) => {
    const { id, finished } = await startFinisher(finisher);
    expect(historyWrites).toHaveLength(1);

    // Another entry saved meanwhile waits behind the record's write, with the record in its list.
    void useHistoryStore.getState().addEntry({ id: "other" });
    historyWrites[0].end("Failed to write history: No space left on device");
    await settle(20);
    expect(historyWrites).toHaveLength(2);
    expect(inJobsFile(id)).toBe(true);

    historyWrites[1].end();
    await settle(20);
    await finished;
    expect(jobIds()).toEqual([]);
    expect(inJobsFile(id)).toBe(false);
    expect(usePendingJobsStore.getState().notes).toEqual([]);
  });
});
