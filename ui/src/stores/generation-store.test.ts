import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useGenerationStore, type ResultRecord } from "./generation-store";
import { resetStores } from "../test/stores";

const result = (model: string): ResultRecord => ({
  model,
  videoPath: `/out/transition_${model}.mp4`,
  videoUrl: `https://cdn/${model}.mp4`,
  elapsedSeconds: 12.5,
  sizeMb: 3.1,
});
const upscale = { model: "fast", videoPath: "/out/u.mp4", videoUrl: "https://cdn/u.mp4", upscaler: "topaz", target: "4k", elapsedSeconds: 9 };

const store = () => useGenerationStore.getState();

describe("generationStore", () => {
  beforeEach(() => {
    resetStores();
    vi.useFakeTimers({ now: new Date("2026-03-01T09:15:30.123Z") });
  });
  afterEach(() => vi.useRealTimers());

  it("stamps the start time only when extraction begins", () => {
    store().setStep("extracting");
    expect(store().startTime).toBe(Date.parse("2026-03-01T09:15:30.123Z"));
    vi.advanceTimersByTime(5000);
    store().setStep("generating");
    expect(store()).toMatchObject({ step: "generating", startTime: Date.parse("2026-03-01T09:15:30.123Z") });
  });

  it.each([
    ["idle", "idle"],
    ["upscaling", "upscaling"],
    ["failed", "failed"],
  ] as const)("setError during %s records %s as failedAtStep", (step, failedAt) => {
    useGenerationStore.setState({ step });
    store().setError("boom");
    expect(store()).toMatchObject({ step: "failed", failedAtStep: failedAt, error: "boom" });
  });

  it("makes a session result from the store's folder, prompt and duration, newest first", () => {
    useGenerationStore.setState({ prompt: "first", duration: "10", outputDir: null });
    store().setResult(result("fast"));
    useGenerationStore.setState({ prompt: "second", outputDir: "/out" });
    store().setResult(result("balanced"));
    const [newest, older] = store().sessionResults;
    expect(store().result).toEqual(result("balanced"));
    expect(newest).toMatchObject({ ...result("balanced"), outputDir: "/out", prompt: "second", duration: "10" });
    expect(older).toMatchObject({ ...result("fast"), outputDir: "", prompt: "first", duration: "10" });
    expect(newest.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(newest.id).not.toBe(older.id);
  });

  it("ties a session result to the folder its run passes, whatever the store holds by then", () => {
    useGenerationStore.setState({ outputDir: "/other" });
    store().setResult(result("fast"), "/run");
    expect(store().sessionResults[0].outputDir).toBe("/run");
  });

  it("setUpscaleResult changes nothing without session results", () => {
    const before = store().sessionResults;
    store().setUpscaleResult(upscale);
    expect(store().sessionResults).toBe(before);
  });

  it("setUpscaleResult changes only the newest session result", () => {
    store().setResult(result("fast"));
    store().setResult(result("balanced"));
    store().setUpscaleResult(upscale);
    const [newest, older] = store().sessionResults;
    expect(newest.upscale).toEqual(upscale);
    expect(older.upscale).toBeUndefined();
  });

  it("setModelStatus leaves out an absent elapsed time", () => {
    store().setModelStatus("polling");
    expect(store().modelStatus).toEqual({ status: "polling" });
    store().setModelStatus("done", 4.2);
    expect(store().modelStatus).toEqual({ status: "done", elapsed: 4.2 });
  });

  function runThatFailed() {
    store().setClipA("/a.mp4", null);
    store().setClipB("/b.png", "data:image/png;base64,AA==");
    store().setModel("fast");
    store().setUpscaleEnabled(true);
    store().setStep("extracting");
    store().setOutputDir("/out");
    store().setModelStatus("polling");
    store().setResult(result("fast"));
    store().setError("boom");
  }

  it("clearProgress keeps clips, settings and session results", () => {
    runThatFailed();
    store().clearProgress();
    expect(store()).toMatchObject({
      clipA: "/a.mp4",
      clipBPreview: "data:image/png;base64,AA==",
      model: "fast",
      upscaleEnabled: true,
      step: "idle",
      failedAtStep: null,
      error: null,
      startTime: null,
      modelStatus: null,
      result: null,
      outputDir: null,
    });
    expect(store().sessionResults).toHaveLength(1);
  });

  it("reset returns every field to its default", () => {
    runThatFailed();
    store().reset();
    const { clipA, clipB, model, upscaleEnabled, step, sessionResults, upscaler, upscaleTarget, aspectRatio, duration } = store();
    expect({ clipA, clipB, model, upscaleEnabled, step, sessionResults, upscaler, upscaleTarget, aspectRatio, duration }).toEqual({
      clipA: null,
      clipB: null,
      model: "balanced",
      upscaleEnabled: false,
      step: "idle",
      sessionResults: [],
      upscaler: "topaz",
      upscaleTarget: "4k",
      aspectRatio: "16:9",
      duration: "5",
    });
  });
});
