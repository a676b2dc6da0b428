import { downloadVideo } from "../../lib/commands";
import { appendUpscale, forgetWhenRecorded, settleFailedJob } from "../../lib/generation/paid-jobs";
import { accountOf, emailOf, type PendingUpscale } from "../../lib/generation/pending-job";
import { runUpscaleJob } from "../../lib/generation/upscale-job";
import { isImagePath } from "../../lib/file-kinds";
import { localFileUrl } from "../../lib/shell";
import { randomUuid } from "../../lib/uuid";
import { useAuthStore } from "../../stores/auth-store";
import { isRunning, useGenerationStore } from "../../stores/generation-store";
import { useHistoryUpscalesStore, type UpscaleReport } from "../../stores/history-upscales-store";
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

/**
 * Upscales a stored run's video and adds the result to the entry. Its progress is kept in a store,
 * not in the view, so that the entry's panel shows it wherever and whenever the entry is shown; an
 * entry is upscaled to a target once at a time, since each upscale is paid for.
 */
export async function upscaleFromHistory(entry: RunEntry, videoUrl: string, target: string): Promise<void> {
  const upscales = useHistoryUpscalesStore.getState();
  if (!upscales.start(entry.id, target)) return;
  const report = (changes: UpscaleReport) => upscales.report(entry.id, target, changes);
  report({ status: "Submitting upscale..." });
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
        email: emailOf(user),
        submittedAt: new Date().toISOString(),
        entryId: entry.id,
        entryTime: entry.timestamp,
        ...job,
        videoPath: path,
        model,
        upscaler: UPSCALER,
        target,
      } satisfies PendingUpscale);
      report({ status: "Upscaling..." });
    });
    report({ status: "Downloading upscaled video..." });
    const written = await downloadVideo(url, path, { newFile: true });
    const record = { model, videoPath: written.path, upscaler: UPSCALER, target, jobId } satisfies EntryUpscale;
    const recorded = appendUpscale(entry.id, record);
    void useAuthStore.getState().refreshCredits();
    report({ status: null });
    await forgetWhenRecorded(jobId, recorded);
  } catch (failure) {
    if (accepted) settleFailedJob(jobId, failure);
    report({ error: String(failure), status: null });
  } finally {
    upscales.end(entry.id, target);
  }
}
