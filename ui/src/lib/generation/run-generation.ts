import { downloadVideo, extractFrames, type GenerationRequest, type HistoryEntry } from "../commands";
import { computeCost } from "../cost";
import { sendErrorReport } from "../error-report";
import { randomUuid } from "../uuid";
import { isRefusedSignIn, useAuthStore } from "../../stores/auth-store";
import { isRunning, useGenerationStore, type ResultRecord } from "../../stores/generation-store";
import { useHistoryStore } from "../../stores/history-store";
import { createdFolder, modelFileStem, runFolder } from "./run-folder";
import { submitAndPoll } from "./submit-and-poll";
import { runUpscaleJob } from "./upscale-job";

export const DEFAULT_PROMPT = "Smooth cinematic transition between scenes";
export const NEGATIVE_PROMPT =
  "blur, distortion, watermark, text overlay, low quality, compression artifacts, flickering, " +
  "inconsistent lighting, morphing faces, distorted body, warped anatomy, broken limbs, extra limbs, " +
  "unnatural physics, excessive motion, unnecessary movement, drifting objects";

const secondsSince = (start: number) => (Date.now() - start) / 1000;

type HistoryUpscale = { model: string; videoPath: string; upscaler: string; target: string; elapsedSeconds: number };

/**
 * Turns the New view's clips and settings into a transition video, optionally upscaled, and records
 * it. Inputs are read once when the run starts; progress and failures are reported through the stores.
 */
export async function runGeneration(): Promise<void> {
  const gen = useGenerationStore.getState();
  const auth = useAuthStore.getState();
  const { clipA, clipB, model, prompt, duration, aspectRatio, upscaleEnabled, upscaler, upscaleTarget } = gen;
  // One run at a time: a second start (a double click) would spend the credits twice.
  if (!clipA || !clipB || isRunning(gen.step)) return;

  const token = auth.authToken;
  if (!token) {
    gen.setError("Not signed in. Go to Settings to sign in.");
    return;
  }
  const cost = computeCost(model, duration, upscaleEnabled ? upscaler : null);
  if (auth.credits < cost) {
    gen.setError(`Insufficient credits: need ${cost}, have ${auth.credits}. Purchase more in Settings.`);
    return;
  }
  const userId = auth.user?.id;

  gen.clearProgress();
  gen.setStep("extracting");
  try {
    // The command creates the folder, so a run never writes into an earlier run's folder; the
    // store learns the folder once it exists.
    const requested = runFolder(clipA, new Date());
    const frames = await extractFrames(clipA, clipB, requested, { newFolder: true });
    const outputDir = createdFolder(frames, requested);
    gen.setOutputDir(outputDir);

    gen.setStep("generating");
    gen.setModelStatus("submitting");
    const generationStart = Date.now();
    const request: GenerationRequest = {
      model,
      first_frame_base64: frames.first_frame_base64,
      last_frame_base64: frames.last_frame_base64,
      prompt: prompt === "" ? DEFAULT_PROMPT : prompt,
      duration,
      aspect_ratio: aspectRatio,
      negative_prompt: NEGATIVE_PROMPT,
      cfg_scale: 0.5,
    };
    const videoUrl = await submitAndPoll(token, request, useGenerationStore.getState());

    const authNow = useAuthStore.getState();
    authNow.deductCredits(cost);
    void authNow.refreshCredits();

    gen.setModelStatus("downloading");
    gen.setStep("downloading");
    const videoPath = `${outputDir}/${modelFileStem(model)}.mp4`;
    const sizeText = await downloadVideo(videoUrl, videoPath);
    const elapsedSeconds = secondsSince(generationStart);
    const result: ResultRecord = { model, videoPath, videoUrl, elapsedSeconds, sizeMb: parseFloat(sizeText) };
    gen.setModelStatus("done", elapsedSeconds);
    gen.setResult(result, outputDir);

    let upscaled: HistoryUpscale | null = null;
    if (upscaleEnabled) {
      gen.setStep("upscaling");
      gen.setModelStatus("submitting");
      const upscaleStart = Date.now();
      const upscaledUrl = await runUpscaleJob(token, videoUrl, upscaler, upscaleTarget, () => gen.setModelStatus("polling"));
      gen.setModelStatus("downloading");
      const upscaledPath = `${outputDir}/${modelFileStem(model)}_upscaled_${upscaler}.mp4`;
      await downloadVideo(upscaledUrl, upscaledPath);
      const upscaleSeconds = secondsSince(upscaleStart);
      gen.setUpscaleResult({
        model,
        videoPath: upscaledPath,
        videoUrl: upscaledUrl,
        upscaler,
        target: upscaleTarget,
        elapsedSeconds: upscaleSeconds,
      });
      gen.setModelStatus("done", upscaleSeconds);
      void useAuthStore.getState().refreshCredits();
      upscaled = { model, videoPath: upscaledPath, upscaler, target: upscaleTarget, elapsedSeconds: upscaleSeconds };
    }

    const entry: HistoryEntry = {
      id: randomUuid(),
      timestamp: new Date().toISOString(),
      clipA,
      clipB,
      models: [model],
      prompt,
      duration,
      outputDir,
      results: [{ ...result }],
      upscaled: upscaled ? [upscaled] : [],
    };
    useHistoryStore.getState().addEntry(entry);
    gen.setStep("complete");
  } catch (failure) {
    const text = String(failure);
    const step = useGenerationStore.getState().step;
    sendErrorReport(text, step, userId);
    if (isRefusedSignIn(text)) {
      useAuthStore
        .getState()
        .logout()
        .catch(() => {});
      gen.setError("Session expired — please sign in again in Settings.");
    } else {
      gen.setError(text);
    }
  }
}
