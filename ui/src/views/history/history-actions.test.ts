import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { calls, callsOf, resetShell, respond } from "../../test/fake-shell";
import { resetStores, settle } from "../../test/stores";
import { runGeneration } from "../../lib/generation/run-generation";
import { useAuthStore } from "../../stores/auth-store";
import { useGenerationStore } from "../../stores/generation-store";
import { useHistoryStore } from "../../stores/history-store";
import { useHistoryUpscalesStore, type LiveUpscale } from "../../stores/history-upscales-store";
import { usePendingJobsStore } from "../../stores/pending-jobs-store";
import { useViewStore } from "../../stores/view-store";
import { readEntry, type RunEntry } from "./entry";
import { regenerateFromEntry, upscaleFromHistory } from "./history-actions";
// eslint-disable-next-line import-x/no-restricted-paths -- a regenerate during a run ends on the New view's main button
import { mainButtonState } from "../generate/main-button-state";

vi.mock("../../lib/shell", () => import("../../test/fake-shell"));

const FOLDER = "/clips/gen_transition_2026-03-01T0915";

function entry(changes: Record<string, unknown> = {}): RunEntry {
  return readEntry({
    id: "e1",
    timestamp: "2026-03-01T09:15:30.123Z",
    clipA: "/clips/a.mp4",
    clipB: "/clips/b.png",
    models: ["balanced"],
    prompt: "dolly",
    duration: "10",
    outputDir: FOLDER,
    results: [{ model: "balanced", videoPath: `${FOLDER}/transition_balanced.mp4`, videoUrl: "https://v/gen.mp4", elapsedSeconds: 61, sizeMb: 4.2 }],
    upscaled: [],
    ...changes,
  });
}

describe("regenerateFromEntry", () => {
  beforeEach(() => resetStores());

  it.each([
    ["kling", "fast"],
    ["kling-o3", "balanced"],
    ["cinematic-pro", "cinematic-pro"],
  ])("loads a run made with %s as the tier %s", (stored, tier) => {
    regenerateFromEntry(entry({ models: [stored] }));
    expect(useGenerationStore.getState().model).toBe(tier);
  });

  it("restores clips, previews, prompt and duration, resets the rest and opens the New view", () => {
    useGenerationStore.setState({
      aspectRatio: "9:16",
      upscaleEnabled: true,
      upscaleTarget: "2k",
      step: "complete",
      sessionResults: [{} as never],
    });
    useViewStore.setState({ view: "history" });
    regenerateFromEntry(entry({ clipA: "/stills/first frame.JPG", models: [] }));
    expect(useGenerationStore.getState()).toMatchObject({
      clipA: "/stills/first frame.JPG",
      clipAPreview: "orvix-asset://localhost/%2Fstills%2Ffirst%20frame.JPG",
      clipB: "/clips/b.png",
      clipBPreview: "orvix-asset://localhost/%2Fclips%2Fb.png",
      prompt: "dolly",
      duration: "10",
      model: "balanced",
      aspectRatio: "16:9",
      upscaleEnabled: false,
      upscaleTarget: "4k",
      step: "idle",
      sessionResults: [],
    });
    expect(useViewStore.getState().view).toBe("generate");
  });

  it("gives a video clip no preview", () => {
    regenerateFromEntry(entry());
    expect(useGenerationStore.getState().clipAPreview).toBeNull();
  });
});

describe("Regenerate while a run is under way", () => {
  const RUN = "/clips/gen_transition_2026-03-01T0915";
  let finishGenerate: (reply: unknown) => void = () => {};

  beforeEach(() => {
    resetShell();
    resetStores();
    vi.useFakeTimers({ now: new Date("2026-03-01T09:15:02.000Z") });
    vi.stubGlobal("fetch", vi.fn(async () => new Response(null, { status: 204 })));
    useAuthStore.setState({ authToken: "tok", user: { id: "u1", credits: 20 }, credits: 20 });
    useGenerationStore.setState({ clipA: "/clips/a.mp4", clipB: "/clips/b.png", model: "fast", upscaleEnabled: true });
    respond((name) => {
      switch (name) {
        case "extract_frames":
          return { first_frame_path: "a", last_frame_path: "b", first_frame_base64: "data:image/jpeg;base64,AA", last_frame_base64: "data:image/jpeg;base64,BB" };
        case "server_upload_frame":
          return "https://f/frame.jpg";
        case "server_generate":
          return new Promise((resolve) => (finishGenerate = resolve));
        case "server_submit_upscale":
          return { status_url: "https://q/s", response_url: "https://q/r" };
        case "server_poll_upscale":
          return { status: "completed", video_url: "https://v/up.mp4" };
        case "download_video":
          return "2.0 MB";
        case "server_get_credits":
          return { credits: 17 };
        default:
          return null;
      }
    });
  });

  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it("loads the entry's inputs, keeps the run's progress and results, and starts no second run", async () => {
    const running = runGeneration();
    await settle(20);
    expect(useGenerationStore.getState()).toMatchObject({ step: "generating", outputDir: RUN });
    const earlier = { id: "older" } as never;
    useGenerationStore.setState({ sessionResults: [earlier] });

    // An entry made from clips in another folder: a second run would write there.
    regenerateFromEntry(entry({ clipA: "/elsewhere/x.jpg", clipB: "/elsewhere/y.mp4", models: ["kling-o3"], prompt: "tilt", duration: "10" }));
    const g = useGenerationStore.getState();
    expect(g).toMatchObject({
      clipA: "/elsewhere/x.jpg",
      clipB: "/elsewhere/y.mp4",
      model: "balanced",
      prompt: "tilt",
      duration: "10",
      upscaleEnabled: false,
      step: "generating",
      outputDir: RUN,
      startTime: Date.parse("2026-03-01T09:15:02.000Z"),
      sessionResults: [earlier],
    });
    expect(useViewStore.getState().view).toBe("generate");
    const signedIn = { signedIn: true, credits: 20, cost: 5, hasClips: true };
    expect(mainButtonState({ ...signedIn, step: g.step })).toMatchObject({ label: "Generating...", disabled: true });

    // Neither the main button nor an error card's retry can start another run meanwhile.
    await runGeneration();
    expect(callsOf("extract_frames")).toHaveLength(1);

    finishGenerate({ status: "completed", video_url: "https://v/gen.mp4" });
    await vi.runAllTimersAsync();
    await running;

    // The run upscales as it was started, and everything it made points into its own folder.
    const after = useGenerationStore.getState();
    expect(after.step).toBe("complete");
    expect(after.sessionResults).toHaveLength(2);
    expect(after.sessionResults[0]).toMatchObject({
      outputDir: RUN,
      videoPath: `${RUN}/transition_fast.mp4`,
      upscale: { videoPath: `${RUN}/transition_fast_upscaled_topaz.mp4` },
    });
    expect(callsOf("download_video").map((c) => c.args.outputPath)).toEqual([`${RUN}/transition_fast.mp4`, `${RUN}/transition_fast_upscaled_topaz.mp4`]);
    const [saved] = useHistoryStore.getState().entries;
    expect(saved).toMatchObject({ clipA: "/clips/a.mp4", outputDir: RUN, results: [{ videoPath: `${RUN}/transition_fast.mp4` }] });
    // The loaded entry waits for the user's next start.
    expect(mainButtonState({ ...signedIn, step: after.step })).toMatchObject({ label: "Regenerate", disabled: false });
    expect(after).toMatchObject({ clipA: "/elsewhere/x.jpg", prompt: "tilt" });
  });
});

describe("upscaleFromHistory", () => {
  // What the panel of entry e1 was told, change by change.
  let told: Record<string, LiveUpscale>[] = [];
  let stopTelling = () => {};
  /** The values one field of the upscale to `target` took in turn. */
  const seen = <K extends keyof LiveUpscale>(field: K, target = "4k") =>
    told.map((upscales) => upscales[target]?.[field] ?? null).filter((value, i, all) => i === 0 || value !== all[i - 1]);
  const statuses = () => seen("status");
  const panel = (target = "4k") => useHistoryUpscalesStore.getState().upscales.e1?.[target];
  // The files on disk, for download_video: with newFile it never replaces one.
  const disk = new Set<string>();

  function download(args: Record<string, unknown>) {
    const asked = String(args.outputPath);
    if (args.newFile !== true) {
      disk.add(asked);
      return "30.0 MB";
    }
    const dot = asked.lastIndexOf(".");
    let path = asked;
    for (let n = 2; disk.has(path); n++) path = `${asked.slice(0, dot)}-${n}${asked.slice(dot)}`;
    disk.add(path);
    return { path, size: "30.0 MB" };
  }

  beforeEach(() => {
    resetShell();
    resetStores();
    vi.useFakeTimers();
    told = [];
    stopTelling = useHistoryUpscalesStore.subscribe((s) => told.push({ ...s.upscales.e1 }));
    useAuthStore.setState({ authToken: "tok", credits: 5 });
    disk.clear();
  });

  afterEach(() => {
    stopTelling();
    vi.useRealTimers();
  });

  async function run(e: RunEntry, polls: unknown[], target = "4k", extra: Record<string, unknown> = {}) {
    useHistoryStore.setState({ entries: [e], selectedEntry: e });
    for (const made of [...e.results, ...e.upscaled]) if (made.videoPath) disk.add(made.videoPath);
    let poll = 0;
    respond((name, args) => {
      if (name in extra) {
        const value = extra[name];
        if (value instanceof Error) throw value.message;
        return value;
      }
      switch (name) {
        case "server_submit_upscale":
          return { status_url: "https://q/s", response_url: "https://q/r" };
        case "server_poll_upscale": {
          const reply = polls[Math.min(poll++, polls.length - 1)];
          if (reply instanceof Error) throw reply.message;
          return reply;
        }
        case "download_video":
          return download(args);
        case "server_get_credits":
          return { credits: 4 };
        default:
          return null;
      }
    });
    const done = upscaleFromHistory(e, "https://v/gen.mp4", target);
    await vi.runAllTimersAsync();
    await done;
  }

  it("submits, polls past unfinished replies, downloads beside the run and adds the record", async () => {
    const earlier = { model: "balanced", videoPath: `${FOLDER}/transition_upscaled_topaz.mp4`, upscaler: "topaz", target: "2K" };
    await run(entry({ upscaled: [earlier] }), [{ status: "processing" }, { error: "Unauthorized" }, { status: "completed", video_url: "https://v/up.mp4" }]);
    expect(callsOf("server_submit_upscale")[0].args).toEqual({ authToken: "tok", videoUrl: "https://v/gen.mp4", upscaler: "topaz", target: "4k" });
    expect(callsOf("server_poll_upscale")).toHaveLength(3);
    expect(callsOf("server_poll_upscale")[0].args).toEqual({ authToken: "tok", statusUrl: "https://q/s", responseUrl: "https://q/r" });
    expect(callsOf("download_video")[0].args).toEqual({ url: "https://v/up.mp4", outputPath: `${FOLDER}/transition_upscaled_topaz.mp4`, newFile: true });
    const upscaled = [earlier, { model: "balanced", videoPath: `${FOLDER}/transition_upscaled_topaz-2.mp4`, upscaler: "topaz", target: "4k", jobId: expect.any(String) }];
    expect(useHistoryStore.getState().entries[0].upscaled).toEqual(upscaled);
    expect(useHistoryStore.getState().selectedEntry?.upscaled).toEqual(upscaled);
    expect(callsOf("save_history")).toHaveLength(1);
    expect(useAuthStore.getState().credits).toBe(4);
    expect(statuses()).toEqual([null, "Submitting upscale...", "Upscaling...", "Downloading upscaled video...", null]);
    expect(seen("error")).toEqual([null]);
    expect(seen("running")).toEqual([true, false]);
  });

  it("keeps the 2K video and its record when the entry is upscaled again to 4K", async () => {
    await run(entry(), [{ status: "completed", video_url: "https://v/2k.mp4" }], "2k");
    await run(useHistoryStore.getState().selectedEntry as RunEntry, [{ status: "completed", video_url: "https://v/4k.mp4" }], "4k");
    expect(useHistoryStore.getState().entries[0].upscaled).toEqual([
      { model: "balanced", videoPath: `${FOLDER}/transition_upscaled_topaz.mp4`, upscaler: "topaz", target: "2k", jobId: expect.any(String) },
      { model: "balanced", videoPath: `${FOLDER}/transition_upscaled_topaz-2.mp4`, upscaler: "topaz", target: "4k", jobId: expect.any(String) },
    ]);
    expect(disk).toEqual(new Set([`${FOLDER}/transition_balanced.mp4`, `${FOLDER}/transition_upscaled_topaz.mp4`, `${FOLDER}/transition_upscaled_topaz-2.mp4`]));
  });

  it("writes the paid upscale down under the account the service numbered, until its record is saved", async () => {
    usePendingJobsStore.setState({ loaded: true });
    useAuthStore.setState({ user: { id: 7 as unknown as string } });
    await run(entry(), [{ status: "completed", video_url: "https://v/up.mp4" }]);
    const jobSaves = callsOf("save_history").filter((c) => c.args.pendingJobs === true).map((c) => c.args.entries);
    expect(jobSaves[0]).toEqual([expect.objectContaining({ kind: "upscale", entryId: "e1", userId: "7", statusUrl: "https://q/s" })]);
    expect(jobSaves.at(-1)).toEqual([]);
    // The record names the job it came from, so that the job is never recorded twice.
    const [job] = jobSaves[0] as { id: string }[];
    expect(useHistoryStore.getState().entries[0].upscaled).toEqual([expect.objectContaining({ jobId: job.id })]);
  });

  it("keeps the record of each of two upscales of one entry that overlap", async () => {
    // Started from the same view of the entry: the second before the first has finished.
    const e = entry();
    useHistoryStore.setState({ entries: [e], selectedEntry: e });
    disk.add(`${FOLDER}/transition_balanced.mp4`);
    let submitted = 0;
    const polled: Record<string, number> = {};
    respond((name, args) => {
      switch (name) {
        case "server_submit_upscale":
          submitted += 1;
          return { status_url: `https://q/s${submitted}`, response_url: `https://q/r${submitted}` };
        case "server_poll_upscale": {
          // The first upscale takes three polls, the second one: the second ends first.
          const url = String(args.statusUrl);
          polled[url] = (polled[url] ?? 0) + 1;
          const done = url === "https://q/s1" ? polled[url] >= 3 : true;
          return done ? { status: "completed", video_url: `https://v/${url.slice(-2)}.mp4` } : { status: "processing" };
        }
        case "download_video":
          return download(args);
        default:
          return null;
      }
    });
    const first = upscaleFromHistory(e, "https://v/gen.mp4", "2k");
    const second = upscaleFromHistory(e, "https://v/gen.mp4", "4k");
    await vi.runAllTimersAsync();
    await Promise.all([first, second]);
    expect(useHistoryStore.getState().entries[0].upscaled).toEqual([
      { model: "balanced", videoPath: `${FOLDER}/transition_upscaled_topaz.mp4`, upscaler: "topaz", target: "4k", jobId: expect.any(String) },
      { model: "balanced", videoPath: `${FOLDER}/transition_upscaled_topaz-2.mp4`, upscaler: "topaz", target: "2k", jobId: expect.any(String) },
    ]);
    expect(useHistoryStore.getState().selectedEntry?.upscaled).toHaveLength(2);
  });

  it("polls on past polls that cannot reach the service", async () => {
    await run(entry(), [
      new Error("Upscale poll failed: Failed to connect to 127.0.0.1 port 8787 after 0 ms: Couldn't connect to server"),
      new Error("Failed to read response body: Transferred a partial file"),
      new Error("Server error (HTTP 524): Cloudflare returned an error page. The request may have timed out."),
      { status: "completed", video_url: "https://v/up.mp4" },
    ]);
    expect(callsOf("server_poll_upscale")).toHaveLength(4);
    expect(seen("error")).toEqual([null]);
    expect(useHistoryStore.getState().entries[0].upscaled).toEqual([expect.objectContaining({ videoPath: `${FOLDER}/transition_upscaled_topaz.mp4` })]);
  });

  it("ends 120 polls that cannot reach the service with the time-out text", async () => {
    await run(entry(), [new Error("Upscale poll failed: Failed to connect to 127.0.0.1 port 8787 after 0 ms: Couldn't connect to server")]);
    expect(callsOf("server_poll_upscale")).toHaveLength(120);
    expect(panel()?.error).toBe("Error: Upscale timed out after 10 minutes");
    expect(useHistoryStore.getState().entries[0].upscaled).toEqual([]);
  });

  it("records the model as kling for an entry without models", async () => {
    await run(entry({ models: [] }), [{ status: "completed", video_url: "https://v/up.mp4" }], "2k");
    expect(useHistoryStore.getState().entries[0].upscaled).toEqual([
      { model: "kling", videoPath: `${FOLDER}/transition_upscaled_topaz.mp4`, upscaler: "topaz", target: "2k", jobId: expect.any(String) },
    ]);
  });

  it.each<[string, unknown[], Record<string, unknown>, string]>([
    ["a failed poll without an error", [{ status: "failed" }], {}, "Error: Upscale failed on server"],
    ["a failed poll with its error", [{ status: "failed", error: "Topaz refused the video" }], {}, "Error: Topaz refused the video"],
    ["120 unfinished polls", [{ status: "processing" }], {}, "Error: Upscale timed out after 10 minutes"],
    ["a poll of a job the service does not know", [{ error: "Upscale job not found" }], {}, "Error: Upscale job not found"],
    ["a poll answered with something other than JSON", [new Error("Failed to parse response: expected value at line 1 column 1")], {}, "Failed to parse response: expected value at line 1 column 1"],
    ["a refused submission", [], { server_submit_upscale: new Error("Server error (HTTP 401): Unauthorized") }, "Server error (HTTP 401): Unauthorized"],
    ["a failed download", [{ status: "completed", video_url: "https://v/up.mp4" }], { download_video: new Error("Failed to write file") }, "Failed to write file"],
  ])("shows %s as it came and keeps the entry", async (_name, polls, extra, text) => {
    await run(entry(), polls, "4k", extra);
    expect(panel()).toEqual({ running: false, status: null, error: text });
    expect(useHistoryStore.getState().entries[0].upscaled).toEqual([]);
    expect(calls.map((c) => c.name)).not.toContain("save_history");
    expect(useAuthStore.getState()).toMatchObject({ authToken: "tok", credits: 5 });
    if (polls.length && (polls[0] as { status: string }).status === "processing") expect(callsOf("server_poll_upscale")).toHaveLength(120);
  });
});
