import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { calls, callsOf, names, resetShell, respond } from "../../test/fake-shell";
import { resetStores } from "../../test/stores";
import { useAuthStore } from "../../stores/auth-store";
import { useGenerationStore, type ModelStatus } from "../../stores/generation-store";
import { useHistoryStore } from "../../stores/history-store";
import { usePendingJobsStore } from "../../stores/pending-jobs-store";
import { DEFAULT_PROMPT, NEGATIVE_PROMPT, runGeneration } from "./run-generation";

vi.mock("../shell", () => import("../../test/fake-shell"));

const lastIndexIn = <T,>(list: T[], test: (item: T) => boolean) => list.map(test).lastIndexOf(true);

const FOLDER = "/clips/gen_transition_2026-03-01T0915";
const user = { id: "u1", email: "a@b.c", credits: 10 };
type Reply = unknown;
type Answers = Record<string, Reply | Reply[] | ((args: Record<string, unknown>) => Reply)>;

/** Answers of a run that succeeds; a list answers successive calls, its last item repeating. */
function baseAnswers(): Answers {
  return {
    extract_frames: {
      first_frame_path: `${FOLDER}/frame_a_last.jpg`,
      last_frame_path: `${FOLDER}/frame_b_first.png`,
      first_frame_base64: "data:image/jpeg;base64,AAAA",
      last_frame_base64: "data:image/png;base64,BBBB",
    },
    server_upload_frame: (args: Record<string, unknown>) => (args.frameBase64 === "data:image/jpeg;base64,AAAA" ? "https://f/a.jpg" : "https://f/b.png"),
    server_generate: { status: "queued", generation_id: "g1" },
    server_poll: [{ status: "completed", video_url: "https://v/gen.mp4" }],
    server_get_credits: { credits: 50 },
    download_video: "12.3 MB",
    server_submit_upscale: { status_url: "https://q/status", response_url: "https://q/response" },
    server_poll_upscale: [{ status: "completed", video_url: "https://v/up.mp4" }],
    save_history: null,
    save_credentials: null,
  };
}

/** A Failure answer rejects the call with the command's error string. */
class Failure {
  constructor(readonly text: string) {}
}

function answer(table: Answers) {
  const seen: Record<string, number> = {};
  respond((name, args) => {
    const entry = table[name];
    if (entry === undefined) throw `unexpected ${name}`;
    let value: Reply;
    if (Array.isArray(entry)) {
      const index = seen[name] ?? 0;
      seen[name] = index + 1;
      value = entry[Math.min(index, entry.length - 1)];
    } else if (typeof entry === "function") {
      value = entry(args);
    } else {
      value = entry;
    }
    if (value instanceof Failure) throw value.text;
    return value;
  });
}

const gen = () => useGenerationStore.getState();
const auth = () => useAuthStore.getState();
const fetchMock = vi.fn(async () => new Response(null, { status: 204 }));

function startState(changes: Partial<ReturnType<typeof gen>> = {}) {
  useGenerationStore.setState({ clipA: "/clips/a.mp4", clipB: "/clips/b.png", ...changes });
  useAuthStore.setState({ authToken: "tok", user, credits: 10 });
}

async function run() {
  const done = runGeneration();
  await vi.runAllTimersAsync();
  await done;
}

function trackModelStatus(): Array<ModelStatus | null> {
  const seen: Array<ModelStatus | null> = [];
  useGenerationStore.subscribe((s, prev) => {
    if (s.modelStatus !== prev.modelStatus) seen.push(s.modelStatus);
  });
  return seen;
}

const reports = () =>
  (fetchMock.mock.calls as unknown as Array<[string, RequestInit]>).map(([url, init]) => ({
    url,
    method: init.method,
    headers: init.headers,
    body: JSON.parse(String(init.body)),
  }));

beforeEach(() => {
  resetShell();
  resetStores();
  vi.useFakeTimers({ now: new Date("2026-03-01T09:15:02.000Z") });
  vi.stubGlobal("fetch", fetchMock);
  fetchMock.mockClear();
  answer(baseAnswers());
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("a run that succeeds", () => {
  it("calls the commands in order with their exact arguments", async () => {
    startState({ prompt: "dolly zoom", duration: "10", aspectRatio: "9:16", model: "cinematic-pro" });
    useAuthStore.setState({ credits: 20 });
    await run();
    const request = {
      model: "cinematic-pro",
      first_frame_base64: "https://f/a.jpg",
      last_frame_base64: "https://f/b.png",
      prompt: "dolly zoom",
      duration: "10",
      aspect_ratio: "9:16",
      negative_prompt: NEGATIVE_PROMPT,
      cfg_scale: 0.5,
    };
    expect(calls).toEqual([
      { name: "extract_frames", args: { clipA: "/clips/a.mp4", clipB: "/clips/b.png", outputDir: FOLDER, newFolder: true } },
      { name: "server_upload_frame", args: { authToken: "tok", frameBase64: "data:image/jpeg;base64,AAAA" } },
      { name: "server_upload_frame", args: { authToken: "tok", frameBase64: "data:image/png;base64,BBBB" } },
      { name: "server_generate", args: { authToken: "tok", request } },
      { name: "server_poll", args: { authToken: "tok", generationId: "g1" } },
      { name: "server_get_credits", args: { authToken: "tok" } },
      { name: "download_video", args: { url: "https://v/gen.mp4", outputPath: `${FOLDER}/transition_cinematic_pro.mp4` } },
      { name: "save_history", args: { entries: useHistoryStore.getState().entries } },
    ]);
    expect(Object.keys(callsOf("server_generate")[0].args.request as object)).toEqual(Object.keys(request));
  });

  it("leaves the stores complete, with the result, the deduction and one history entry", async () => {
    startState();
    answer({ ...baseAnswers(), server_get_credits: new Failure("offline") });
    const statuses = trackModelStatus();
    await run();
    const result = {
      model: "balanced",
      videoPath: `${FOLDER}/transition_balanced.mp4`,
      videoUrl: "https://v/gen.mp4",
      elapsedSeconds: 5,
      sizeMb: 12.3,
    };
    expect(gen()).toMatchObject({ step: "complete", outputDir: FOLDER, result, error: null });
    expect(statuses).toEqual([
      { status: "submitting" },
      { status: "submitting" },
      { status: "polling" },
      { status: "downloading" },
      { status: "done", elapsed: 5 },
    ]);
    expect(gen().sessionResults).toEqual([{ ...result, id: expect.any(String), outputDir: FOLDER, prompt: "", duration: "5" }]);
    expect(auth().credits).toBe(7);
    const [entry] = useHistoryStore.getState().entries;
    expect(entry).toEqual({
      id: expect.stringMatching(/^[0-9a-f-]{36}$/),
      timestamp: "2026-03-01T09:15:07.000Z",
      clipA: "/clips/a.mp4",
      clipB: "/clips/b.png",
      models: ["balanced"],
      prompt: "",
      duration: "5",
      outputDir: FOLDER,
      results: [result],
      upscaled: [],
    });
    expect(Object.keys(entry)).toEqual(["id", "timestamp", "clipA", "clipB", "models", "prompt", "duration", "outputDir", "results", "upscaled"]);
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it.each(["2026-03-01T09:15:02.000Z", "2026-03-01T09:15:58.999Z"])("a run started at %s writes into the minute's folder", async (time) => {
    vi.setSystemTime(new Date(time));
    startState();
    await run();
    expect(gen().outputDir).toBe(FOLDER);
    expect(callsOf("download_video")[0].args.outputPath).toBe(`${FOLDER}/transition_balanced.mp4`);
  });

  it("sends the default prompt for an empty one and stores the empty prompt", async () => {
    startState({ prompt: "" });
    await run();
    expect((callsOf("server_generate")[0].args.request as { prompt: string }).prompt).toBe(DEFAULT_PROMPT);
    expect(useHistoryStore.getState().entries[0].prompt).toBe("");
  });

  it("downloads at once when the generate reply already holds the video", async () => {
    startState();
    answer({ ...baseAnswers(), server_generate: { status: "completed", video_url: "https://v/now.mp4" } });
    const statuses = trackModelStatus();
    await run();
    expect(callsOf("server_poll")).toEqual([]);
    expect(statuses.map((s) => s?.status)).not.toContain("polling");
    expect(callsOf("download_video")[0].args.url).toBe("https://v/now.mp4");
    expect(gen().step).toBe("complete");
  });

  it("keeps polling past replies without a status or without a URL", async () => {
    startState();
    answer({
      ...baseAnswers(),
      server_poll: [
        { status: "completed" },
        { status: "completed", video_url: "" },
        { error: "Unauthorized" },
        { status: "processing" },
        { status: "completed", video_url: "https://v/late.mp4" },
      ],
    });
    await run();
    expect(callsOf("server_poll")).toHaveLength(5);
    expect(gen()).toMatchObject({ step: "complete", result: { videoUrl: "https://v/late.mp4", elapsedSeconds: 25 } });
  });

  it("runs the upscale after the generation and records both", async () => {
    startState({ upscaleEnabled: true, upscaleTarget: "2k" });
    answer({ ...baseAnswers(), server_poll_upscale: [{ status: "processing" }, { status: "completed", video_url: "https://v/up.mp4" }] });
    await run();
    const upscalePath = `${FOLDER}/transition_balanced_upscaled_topaz.mp4`;
    expect(names().slice(5)).toEqual([
      "server_get_credits",
      "download_video",
      "server_submit_upscale",
      "server_poll_upscale",
      "server_poll_upscale",
      "download_video",
      "server_get_credits",
      "save_history",
    ]);
    expect(callsOf("server_submit_upscale")[0].args).toEqual({ authToken: "tok", videoUrl: "https://v/gen.mp4", upscaler: "topaz", target: "2k" });
    expect(callsOf("server_poll_upscale")[0].args).toEqual({ authToken: "tok", statusUrl: "https://q/status", responseUrl: "https://q/response" });
    expect(callsOf("download_video")[1].args).toEqual({ url: "https://v/up.mp4", outputPath: upscalePath });
    expect(gen().sessionResults[0].upscale).toEqual({
      model: "balanced",
      videoPath: upscalePath,
      videoUrl: "https://v/up.mp4",
      upscaler: "topaz",
      target: "2k",
      elapsedSeconds: 10,
    });
    expect(gen()).toMatchObject({ step: "complete", modelStatus: { status: "done", elapsed: 10 } });
    expect(useHistoryStore.getState().entries[0].upscaled).toEqual([
      { model: "balanced", videoPath: upscalePath, upscaler: "topaz", target: "2k", elapsedSeconds: 10 },
    ]);
  });

  it("keeps the deducted balance when the refresh answers without a number", async () => {
    startState();
    answer({ ...baseAnswers(), server_get_credits: { error: "Unauthorized" } });
    await run();
    expect(gen().step).toBe("complete");
    expect(auth().credits).toBe(7);
  });

  it("passes with a balance exactly equal to the cost and shows 0 once the video URL arrives", async () => {
    startState({ upscaleEnabled: true });
    useAuthStore.setState({ credits: 4 });
    let balanceAtDownload: number | null = null;
    answer({
      ...baseAnswers(),
      server_get_credits: () => new Promise(() => {}),
      download_video: () => {
        balanceAtDownload ??= auth().credits;
        return "1.0 MB";
      },
    });
    await run();
    expect(balanceAtDownload).toBe(0);
    expect(gen().step).toBe("complete");
  });

  it("keeps a prompt edited during the run out of the request and the history", async () => {
    startState({ prompt: "before" });
    answer({
      ...baseAnswers(),
      extract_frames: () => {
        gen().setPrompt("after");
        return baseAnswers().extract_frames;
      },
    });
    await run();
    expect((callsOf("server_generate")[0].args.request as { prompt: string }).prompt).toBe("before");
    expect(useHistoryStore.getState().entries[0].prompt).toBe("before");
    expect(gen().sessionResults[0].prompt).toBe("after");
  });
});

describe("run folders", () => {
  /** extract_frames on a disk: with newFolder it creates the folder asked for, or the next free name. */
  function folderCreatingDisk() {
    const folders = new Set<string>();
    return (args: Record<string, unknown>) => {
      const asked = String(args.outputDir);
      let folder = asked;
      if (args.newFolder === true) for (let n = 2; folders.has(folder); n++) folder = `${asked}-${n}`;
      folders.add(folder);
      return { ...(baseAnswers().extract_frames as object), first_frame_path: `${folder}/frame_a_last.jpg`, last_frame_path: `${folder}/frame_b_first.png` };
    };
  }

  it("gives each run of one minute its own folder, and everything it records points there", async () => {
    startState({ upscaleEnabled: true, prompt: "dolly" });
    answer({ ...baseAnswers(), extract_frames: folderCreatingDisk() });
    await run();
    // Regenerate right after, with other prompts.
    for (const prompt of ["tilt", "pan"]) {
      gen().setPrompt(prompt);
      await run();
    }
    expect(new Date().toISOString().slice(0, 16)).toBe("2026-03-01T09:15");
    expect(callsOf("extract_frames").map((c) => c.args.outputDir)).toEqual([FOLDER, FOLDER, FOLDER]);
    const folders = [FOLDER, `${FOLDER}-2`, `${FOLDER}-3`];
    const video = (folder: string) => `${folder}/transition_balanced.mp4`;
    const upscaled = (folder: string) => `${folder}/transition_balanced_upscaled_topaz.mp4`;
    expect(callsOf("download_video").map((c) => c.args.outputPath)).toEqual(folders.flatMap((f) => [video(f), upscaled(f)]));
    expect(gen()).toMatchObject({ step: "complete", outputDir: `${FOLDER}-3`, result: { videoPath: video(`${FOLDER}-3`) } });
    const newestFirst = [...folders].reverse();
    expect(gen().sessionResults.map((r) => [r.outputDir, r.videoPath, r.upscale?.videoPath])).toEqual(newestFirst.map((f) => [f, video(f), upscaled(f)]));
    expect(useHistoryStore.getState().entries.map((e) => [e.prompt, e.outputDir, e.results, e.upscaled])).toEqual(
      newestFirst.map((f, i) => [["pan", "tilt", "dolly"][i], f, [expect.objectContaining({ videoPath: video(f) })], [expect.objectContaining({ videoPath: upscaled(f) })]]),
    );
  });
});

describe("polls that cannot reach the service", () => {
  const UNREACHABLE: Array<[string, string]> = [
    ["server_poll", "Poll request failed: Failed to connect to 127.0.0.1 port 8787 after 0 ms: Couldn't connect to server"],
    ["server_poll", "Failed to read response body: transfer closed with outstanding read data remaining"],
    ["server_poll", "Server error (HTTP 524): Cloudflare returned an error page. The request may have timed out."],
    ["server_poll_upscale", "Upscale poll failed: Operation timed out after 30000 milliseconds with 0 bytes received"],
    ["server_poll_upscale", "Failed to read response body: Transferred a partial file"],
    ["server_poll_upscale", "Server error (HTTP 502): Cloudflare returned an error page. The request may have timed out."],
  ];

  it.each(UNREACHABLE)("%s rejected with %j counts as still running", async (command, text) => {
    startState({ upscaleEnabled: true });
    const completed = (baseAnswers()[command] as Reply[])[0];
    answer({ ...baseAnswers(), [command]: [new Failure(text), new Failure(text), completed] });
    await run();
    expect(callsOf(command)).toHaveLength(3);
    expect(gen()).toMatchObject({ step: "complete", error: null });
    expect(useHistoryStore.getState().entries).toHaveLength(1);
    expect(reports()).toEqual([]);
  });

  it.each([
    ["server_poll", UNREACHABLE[0][1], "Error: Generation timed out after 10 minutes", "generating"],
    ["server_poll_upscale", UNREACHABLE[3][1], "Error: Upscale timed out after 10 minutes", "upscaling"],
  ])("%s that never reaches the service ends after 120 polls with the time-out text", async (command, text, error, step) => {
    startState({ upscaleEnabled: true });
    answer({ ...baseAnswers(), [command]: [new Failure(text)] });
    await run();
    expect(callsOf(command)).toHaveLength(120);
    expect(gen()).toMatchObject({ step: "failed", failedAtStep: step, error });
  });

  it.each([
    ["server_poll", "Failed to parse response: expected value at line 1 column 1", "generating"],
    ["server_poll", "Server error (HTTP 500): Internal Server Error", "generating"],
    ["server_poll_upscale", "Failed to parse response: expected value at line 1 column 1", "upscaling"],
    ["server_poll_upscale", "Server error (HTTP 502): Bad Gateway", "upscaling"],
  ])("%s rejected with %j fails the run at once", async (command, text, step) => {
    startState({ upscaleEnabled: true });
    answer({ ...baseAnswers(), [command]: [new Failure(text)] });
    await run();
    expect(callsOf(command)).toHaveLength(1);
    expect(gen()).toMatchObject({ step: "failed", failedAtStep: step, error: text });
  });
});

describe("a run that does not start", () => {
  it.each([
    ["no clip B", { clipB: null }, { authToken: "tok", credits: 10 }, null, null],
    ["a run under way", { step: "generating" as const }, { authToken: "tok", credits: 10 }, null, null],
    ["no sign-in", {}, { authToken: null, credits: 10 }, "Not signed in. Go to Settings to sign in.", "idle"],
    ["too few credits", {}, { authToken: "tok", credits: 2 }, "Insufficient credits: need 3, have 2. Purchase more in Settings.", "idle"],
    ["too few for the upscale", { upscaleEnabled: true }, { authToken: "tok", credits: 3 }, "Insufficient credits: need 4, have 3. Purchase more in Settings.", "idle"],
  ])("%s", async (_name, genState, authState, error, failedAt) => {
    startState(genState);
    useAuthStore.setState(authState);
    useGenerationStore.setState({ sessionResults: [], outputDir: "/old" });
    await run();
    expect(calls).toEqual([]);
    expect(fetchMock).not.toHaveBeenCalled();
    expect(gen()).toMatchObject({ error, failedAtStep: failedAt, step: error ? "failed" : ((genState as { step?: string }).step ?? "idle"), outputDir: "/old" });
  });
});

describe("a run that fails", () => {
  it.each([
    ["extraction fails", { extract_frames: new Failure("Failed to extract frame: no video stream") }, "Failed to extract frame: no video stream", "extracting"],
    ["one upload fails", { server_upload_frame: (a: Record<string, unknown>) => (a.frameBase64 === "data:image/png;base64,BBBB" ? new Failure("Upload failed: 413") : "https://f/a.jpg") }, "Upload failed: 413", "generating"],
    ["the service fails the job", { server_poll: [{ status: "failed", error: "NSFW content" }] }, "Error: NSFW content", "generating"],
    ["the job fails without a reason", { server_poll: [{ status: "failed", error: null }] }, "Error: Generation failed on server", "generating"],
    ["the download fails", { download_video: new Failure("Failed to download video: 404 Not Found") }, "Failed to download video: 404 Not Found", "downloading"],
  ])("%s", async (_name, changes, text, step) => {
    startState();
    answer({ ...baseAnswers(), ...(changes as Answers) });
    await run();
    expect(gen()).toMatchObject({ step: "failed", failedAtStep: step, error: text });
    expect(useHistoryStore.getState().entries).toEqual([]);
    expect(reports()).toEqual([
      {
        url: "http://127.0.0.1:8787/telemetry/error",
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: { message: text, step, user_id: "u1" },
      },
    ]);
  });

  it("does not call the service to generate when an upload fails", async () => {
    startState();
    answer({ ...baseAnswers(), server_upload_frame: new Failure("Upload failed") });
    await run();
    expect(callsOf("server_generate")).toEqual([]);
  });

  it("gives up after 120 polls with the time-out text", async () => {
    startState();
    answer({ ...baseAnswers(), server_poll: [{ status: "processing" }] });
    await run();
    expect(callsOf("server_poll")).toHaveLength(120);
    expect(gen()).toMatchObject({ error: "Error: Generation timed out after 10 minutes", failedAtStep: "generating" });
    expect(auth().credits).toBe(10);
  });

  it("ends an expired sign-in met only by the polls with the time-out text", async () => {
    startState();
    answer({ ...baseAnswers(), server_poll: [{ error: "Unauthorized" }] });
    await run();
    expect(callsOf("server_poll")).toHaveLength(120);
    expect(gen().error).toBe("Error: Generation timed out after 10 minutes");
    expect(auth().authToken).toBe("tok");
  });

  it.each([
    ["a generate reply without generation_id", { server_generate: { status: "queued" } }, "server_poll", "generationId", "generating"],
    ["an upscale reply without status_url", { server_submit_upscale: { response_url: "r" } }, "server_poll_upscale", "statusUrl", "upscaling"],
    ["an upscale reply without response_url", { server_submit_upscale: { status_url: "s" } }, "server_poll_upscale", "responseUrl", "upscaling"],
  ])("%s fails the first poll with the shell's rejection", async (_name, changes, command, key, step) => {
    startState({ upscaleEnabled: true });
    answer({ ...baseAnswers(), ...(changes as Answers) });
    await run();
    expect(callsOf(command)).toHaveLength(1);
    expect(callsOf(command)[0].args).not.toHaveProperty(key);
    expect(gen()).toMatchObject({
      failedAtStep: step,
      error: `invalid args \`${key}\` for command \`${command}\`: command ${command} missing required key ${key}`,
    });
  });

  it("keeps the generated video and the whole deduction when the upscale fails", async () => {
    startState({ upscaleEnabled: true });
    answer({ ...baseAnswers(), server_get_credits: new Failure("offline"), server_poll_upscale: [{ status: "failed" }] });
    await run();
    expect(gen()).toMatchObject({ step: "failed", failedAtStep: "upscaling", error: "Error: Upscale failed on server" });
    expect(gen().sessionResults).toHaveLength(1);
    expect(gen().sessionResults[0].upscale).toBeUndefined();
    expect(auth().credits).toBe(6);
    expect(callsOf("save_history")).toEqual([]);
  });

  it("times the upscale out after 120 polls", async () => {
    startState({ upscaleEnabled: true });
    answer({ ...baseAnswers(), server_poll_upscale: [{ status: "running" }] });
    await run();
    expect(callsOf("server_poll_upscale")).toHaveLength(120);
    expect(gen().error).toBe("Error: Upscale timed out after 10 minutes");
  });

  it.each([
    ["Unauthorized", "Session expired — please sign in again in Settings.", true],
    ["Request failed: 401 Unauthorized", "Session expired — please sign in again in Settings.", true],
    ["unauthorized", "unauthorized", false],
  ])("a failure %j shows %j (signed out: %s)", async (text, shown, signedOut) => {
    startState();
    answer({ ...baseAnswers(), server_generate: new Failure(text) });
    await run();
    expect(gen().error).toBe(shown);
    expect(reports()[0].body.message).toBe(text);
    expect(auth().authToken).toBe(signedOut ? null : "tok");
    expect(callsOf("save_credentials")).toEqual(signedOut ? [{ name: "save_credentials", args: { authToken: null, falKey: null } }] : []);
  });

  it("reports only message and step without a loaded user record", async () => {
    startState();
    useAuthStore.setState({ user: null });
    answer({ ...baseAnswers(), extract_frames: new Failure("boom") });
    await run();
    expect(reports()[0].body).toEqual({ message: "boom", step: "extracting" });
  });

  it("ignores an error report that cannot be sent", async () => {
    fetchMock.mockRejectedValueOnce(new TypeError("Failed to fetch"));
    startState();
    answer({ ...baseAnswers(), extract_frames: new Failure("boom") });
    await run();
    expect(gen().error).toBe("boom");
  });
});

describe("the paid job of a run", () => {
  const savedJobs = () => callsOf("save_history").filter((c) => c.args.pendingJobs === true).map((c) => c.args.entries as Array<Record<string, unknown>>);
  const pending = () => usePendingJobsStore.getState();

  beforeEach(() => usePendingJobsStore.setState({ loaded: true }));

  it("is stored as soon as the service accepts it, before any poll, and forgotten once the run is recorded", async () => {
    startState({ upscaleEnabled: true, upscaleTarget: "2k" });
    await run();
    const order = names();
    const firstJobSave = calls.findIndex((c) => c.name === "save_history" && c.args.pendingJobs === true);
    expect(order.indexOf("server_generate")).toBeLessThan(firstJobSave);
    expect(firstJobSave).toBeLessThan(order.indexOf("server_poll"));
    const [entry] = useHistoryStore.getState().entries;
    expect(savedJobs()[0]).toEqual([
      {
        kind: "run",
        id: entry.id,
        userId: "u1",
        email: "a@b.c",
        submittedAt: "2026-03-01T09:15:02.000Z",
        startedAt: Date.parse("2026-03-01T09:15:02.000Z"),
        generationId: "g1",
        videoUrl: null,
        videoPath: `${FOLDER}/transition_balanced.mp4`,
        entry: { clipA: "/clips/a.mp4", clipB: "/clips/b.png", models: ["balanced"], prompt: "", duration: "5", outputDir: FOLDER },
        upscale: { upscaler: "topaz", target: "2k" },
        result: null,
        upscaleJob: null,
      },
    ]);
    // Each step it takes is written down: the video's address, the video at home, the upscale's job.
    expect(savedJobs().map((jobs) => jobs[0] && Object.keys(jobs[0]).filter((k) => jobs[0][k] !== null && k !== "upscale"))).toContainEqual(
      expect.arrayContaining(["videoUrl", "result", "upscaleJob"]),
    );
    // No sign-in token is ever written with it.
    expect(JSON.stringify(savedJobs())).not.toContain("tok");
    expect(savedJobs().at(-1)).toEqual([]);
    expect(pending().jobs).toEqual([]);
    const lastHistorySave = lastIndexIn(calls, (c) => c.name === "save_history" && c.args.pendingJobs !== true);
    expect(lastHistorySave).toBeLessThan(lastIndexIn(calls, (c) => c.name === "save_history" && c.args.pendingJobs === true));
  });

  it("names the account by the text of the number the service gives it", async () => {
    startState();
    useAuthStore.setState({ user: { id: 7 as unknown as string, credits: 20 } });
    await run();
    expect(savedJobs()[0][0]).toMatchObject({ userId: "7" });
  });

  it("holds the video's address when the service answers with it at once", async () => {
    startState();
    answer({ ...baseAnswers(), server_generate: { status: "completed", video_url: "https://v/now.mp4" } });
    await run();
    expect(savedJobs()[0][0]).toMatchObject({ generationId: null, videoUrl: "https://v/now.mp4" });
  });

  it.each<[string, Answers, Record<string, unknown> | null]>([
    ["the service reports the job failed", { server_poll: [{ status: "failed", error: "no" }] }, null],
    ["the polls run out", { server_poll: [{ status: "processing" }] }, { result: null }],
    ["the video cannot be written", { download_video: new Failure("Failed to write video: No space left on device") }, { videoUrl: "https://v/gen.mp4", result: null }],
    ["the upscale is refused before it starts", { server_submit_upscale: new Failure("Insufficient credits: need 1, have 0") }, null],
    ["the upscale fails on the service", { server_poll_upscale: [{ status: "failed" }] }, null],
    ["the upscale's polls run out", { server_poll_upscale: [{ status: "processing" }] }, { upscaleJob: { statusUrl: "https://q/status", responseUrl: "https://q/response", startedAt: expect.any(Number) } }],
    ["the service does not know the job", { server_poll: [{ error: "Generation not found" }] }, null],
    ["the service does not know the upscale", { server_poll_upscale: [{ error: "Upscale job not found" }] }, null],
  ])("when %s, the job is kept for the next start only if paid work is left to fetch", async (_what, answers, kept) => {
    startState({ upscaleEnabled: true });
    answer({ ...baseAnswers(), ...answers });
    await run();
    expect(gen().step).toBe("failed");
    expect(useHistoryStore.getState().entries).toEqual([]);
    if (kept) {
      expect(pending().jobs).toEqual([expect.objectContaining(kept)]);
      expect(pending().notes.map((n) => n.text)).toEqual([expect.stringMatching(/^The service still holds the video of the run a\.mp4 → b\.png of .*; Orvix fetches it at the next start\.$/)]);
    } else {
      expect(pending().jobs).toEqual([]);
      expect(pending().notes).toEqual([]);
    }
  });

  // The service's answer (a 404) for a job it does not know: its data was reset, or it is another service.
  it.each([
    ["server_poll", { server_poll: [{ error: "Generation not found" }] }, "generating", "Error: Generation not found"],
    ["server_poll_upscale", { server_poll_upscale: [{ error: "Upscale job not found" }] }, "upscaling", "Error: Upscale job not found"],
  ])("a job the service does not know ends the run at the first %s, in the service's words", async (command, answers, step, error) => {
    startState({ upscaleEnabled: true });
    answer({ ...baseAnswers(), ...answers });
    await run();
    expect(callsOf(command)).toHaveLength(1);
    expect(gen()).toMatchObject({ step: "failed", failedAtStep: step, error });
  });

  it("stores nothing for a run that fails before the service accepts it", async () => {
    startState();
    answer({ ...baseAnswers(), server_generate: new Failure("Insufficient credits: need 3, have 0") });
    await run();
    expect(savedJobs()).toEqual([]);
  });
});
