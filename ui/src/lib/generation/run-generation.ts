import { downloadVideo, extractFrames, type GenerationRequest, type HistoryEntry, type JobReply } from "../commands";
import { computeCost } from "../cost";
import { sendErrorReport } from "../error-report";
import { randomUuid } from "../uuid";
import { isRefusedSignIn, useAuthStore } from "../../stores/auth-store";
import { isRunning, useGenerationStore, type ResultRecord } from "../../stores/generation-store";
import { usePendingJobsStore } from "../../stores/pending-jobs-store";
import { addEntryOnce, forgetWhenRecorded, settleFailedJob, type EntryUpscaleRecord } from "./paid-jobs";
import { accountOf, emailOf, type PendingRun, type RunInputs } from "./pending-job";
import { completedUrl } from "./poll-job";
import { createdFolder, modelFileStem, runFolder } from "./run-folder";
import { submitAndPoll } from "./submit-and-poll";
import { runUpscaleJob } from "./upscale-job";

export const DEFAULT_PROMPT = "Smooth cinematic transition between scenes";
export const NEGATIVE_PROMPT =
  "blur, distortion, watermark, text overlay, low quality, compression artifacts, flickering, " +
  "inconsistent lighting, morphing faces, distorted body, warped anatomy, broken limbs, extra limbs, " +
  "unnatural physics, excessive motion, unnecessary movement, drifting objects";

export const secondsSince = (start: number) => (Date.now() - start) / 1000;

/** A run's own upscale, which always knows how long it took. */
export type HistoryUpscale = EntryUpscaleRecord & { elapsedSeconds: number };

/** A run's History entry, as it is recorded when the run has brought its videos home. */
export function runEntry(id: string, inputs: RunInputs, result: ResultRecord, upscaled: HistoryUpscale | null): HistoryEntry {
  return {
    id,
    timestamp: new Date().toISOString(),
    clipA: inputs.clipA,
    clipB: inputs.clipB,
    models: inputs.models,
    prompt: inputs.prompt,
    duration: inputs.duration,
    outputDir: inputs.outputDir,
    results: [{ ...result }],
    upscaled: upscaled ? [upscaled] : [],
  };
}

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
  // The History entry's id, and the key under which the paid job is kept until it is home.
  const jobId = randomUuid();
  let accepted = false;
  const pending = usePendingJobsStore.getState();
  try {
    // The command creates the folder, so a run never writes into an earlier run's folder; the
    // store learns the folder once it exists.
    const requested = runFolder(clipA, new Date());
    const frames = await extractFrames(clipA, clipB, requested, { newFolder: true });
    const outputDir = createdFolder(frames, requested);
    gen.setOutputDir(outputDir);
    const inputs: RunInputs = { clipA, clipB, models: [model], prompt, duration, outputDir };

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
    const videoPath = `${outputDir}/${modelFileStem(model)}.mp4`;
    // Charged from here on: the job is written down before anything else, so that closing the
    // window, or any other end of the program, leaves it to be finished at the next start.
    const keepJob = (reply: JobReply) => {
      accepted = true;
      pending.addJob({
        kind: "run",
        id: jobId,
        userId: accountOf(auth.user),
        email: emailOf(auth.user),
        submittedAt: new Date().toISOString(),
        startedAt: generationStart,
        generationId: typeof reply?.generation_id === "string" ? reply.generation_id : null,
        videoUrl: completedUrl(reply),
        videoPath,
        entry: inputs,
        upscale: upscaleEnabled ? { upscaler, target: upscaleTarget } : null,
        result: null,
        upscaleJob: null,
      } satisfies PendingRun);
    };
    const videoUrl = await submitAndPoll(token, request, useGenerationStore.getState(), keepJob);
    pending.updateJob(jobId, { videoUrl });

    const authNow = useAuthStore.getState();
    authNow.deductCredits(cost);
    void authNow.refreshCredits();

    gen.setModelStatus("downloading");
    gen.setStep("downloading");
    const sizeText = await downloadVideo(videoUrl, videoPath);
    const elapsedSeconds = secondsSince(generationStart);
    const result: ResultRecord = { model, videoPath, videoUrl, elapsedSeconds, sizeMb: parseFloat(sizeText) };
    pending.updateJob(jobId, { result });
    gen.setModelStatus("done", elapsedSeconds);
    gen.setResult(result, outputDir);

    let upscaled: HistoryUpscale | null = null;
    if (upscaleEnabled) {
      gen.setStep("upscaling");
      gen.setModelStatus("submitting");
      const upscaleStart = Date.now();
      const upscaledUrl = await runUpscaleJob(token, videoUrl, upscaler, upscaleTarget, (job) => {
        pending.updateJob(jobId, { upscaleJob: { ...job, startedAt: upscaleStart } });
        gen.setModelStatus("polling");
      });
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

    const recorded = addEntryOnce(runEntry(jobId, inputs, result, upscaled));
    gen.setStep("complete");
    await forgetWhenRecorded(jobId, recorded);
  } catch (failure) {
    if (accepted) settleFailedJob(jobId, failure);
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
