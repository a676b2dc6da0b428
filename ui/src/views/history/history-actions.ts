import { downloadVideo } from "../../lib/commands";
import { appendUpscale, settleFailedJob } from "../../lib/generation/paid-jobs";
import { accountOf, type PendingUpscale } from "../../lib/generation/pending-job";
import { runUpscaleJob } from "../../lib/generation/upscale-job";
import { isImagePath } from "../../lib/file-kinds";
import { localFileUrl } from "../../lib/shell";
import { randomUuid } from "../../lib/uuid";
import { useAuthStore } from "../../stores/auth-store";
import { isRunning, useGenerationStore } from "../../stores/generation-store";
import { usePendingJobsStore } from "../../stores/pending-jobs-store";
import { useViewStore } from "../../stores/view-store";
import type { EntryUpscale, RunEntry } from "./entry";

export const UPSCALER = "topaz";

const MODEL_FOR_OLD_IDS: Record<string, string> = { kling: "fast", "kling-o3": "balanced" };

/** The preview a stored clip gets back: its own file for an image, none for a video. */
export const clipPreview = (path: string) => (isImagePath(path) ? localFileUrl(path) : null);

/**
 * Loads a stored run's clips, prompt, duration and model into the New view and opens it. A run under
 * way keeps its progress and results, so the main button stays disabled until that run has ended and
 * the run still reports into its own folder; only the inputs it read at its start are replaced.
 */
export function regenerateFromEntry(entry: RunEntry): void {
  const gen = useGenerationStore.getState();
  if (isRunning(gen.step)) gen.resetInputs();
  else gen.reset();
  gen.setClipA(entry.clipA, clipPreview(entry.clipA));
  gen.setClipB(entry.clipB, clipPreview(entry.clipB));
  gen.setPrompt(entry.prompt);
  gen.setDuration(entry.duration);
  const first = entry.models[0];
  if (first) gen.setModel(MODEL_FOR_OLD_IDS[first] ?? first);
  useViewStore.getState().setView("generate");
}

export type UpscaleReport = {
  setBusy: (busy: boolean) => void;
  setStatus: (status: string | null) => void;
  setError: (error: string | null) => void;
};

/** Upscales a stored run's video and adds the result to the entry; progress goes to the panel. */
export async function upscaleFromHistory(entry: RunEntry, videoUrl: string, target: string, report: UpscaleReport): Promise<void> {
  report.setBusy(true);
  report.setStatus("Submitting upscale...");
  report.setError(null);
  const pending = usePendingJobsStore.getState();
  const jobId = randomUuid();
  let accepted = false;
  try {
    const { authToken, user } = useAuthStore.getState();
    const token = authToken ?? "";
    const model = entry.models[0] ?? "kling";
    // An entry can be upscaled again (2K, later 4K): each upscale gets a file of its own, so the
    // earlier video the user paid for stays, and its record with it.
    const path = `${entry.outputDir}/transition_upscaled_${UPSCALER}.mp4`;
    const url = await runUpscaleJob(token, videoUrl, UPSCALER, target, (job) => {
      // Paid from here on: kept until its video is home, across an end of the program too.
      accepted = true;
      pending.addJob({
        kind: "upscale",
        id: jobId,
        userId: accountOf(user),
        submittedAt: new Date().toISOString(),
        entryId: entry.id,
        entryTime: entry.timestamp,
        ...job,
        videoPath: path,
        model,
        upscaler: UPSCALER,
        target,
      } satisfies PendingUpscale);
      report.setStatus("Upscaling...");
    });
    report.setStatus("Downloading upscaled video...");
    const written = await downloadVideo(url, path, { newFile: true });
    const record = { model, videoPath: written.path, upscaler: UPSCALER, target, jobId } satisfies EntryUpscale;
    appendUpscale(entry.id, record);
    pending.removeJob(jobId);
    void useAuthStore.getState().refreshCredits();
    report.setStatus(null);
  } catch (failure) {
    if (accepted) settleFailedJob(jobId, failure);
    report.setError(String(failure));
    report.setStatus(null);
  } finally {
    report.setBusy(false);
  }
}
