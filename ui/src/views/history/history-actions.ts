import { downloadVideo } from "../../lib/commands";
import { runUpscaleJob } from "../../lib/generation/upscale-job";
import { isImagePath } from "../../lib/file-kinds";
import { localFileUrl } from "../../lib/shell";
import { useAuthStore } from "../../stores/auth-store";
import { isRunning, useGenerationStore } from "../../stores/generation-store";
import { useHistoryStore } from "../../stores/history-store";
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
  const before = entry.upscaled;
  report.setBusy(true);
  report.setStatus("Submitting upscale...");
  report.setError(null);
  try {
    const token = useAuthStore.getState().authToken ?? "";
    const url = await runUpscaleJob(token, videoUrl, UPSCALER, target, () => report.setStatus("Upscaling..."));
    report.setStatus("Downloading upscaled video...");
    // An entry can be upscaled again (2K, later 4K): each upscale gets a file of its own, so the
    // earlier video the user paid for stays, and its record with it.
    const written = await downloadVideo(url, `${entry.outputDir}/transition_upscaled_${UPSCALER}.mp4`, { newFile: true });
    const record: EntryUpscale = { model: entry.models[0] ?? "kling", videoPath: written.path, upscaler: UPSCALER, target };
    useHistoryStore.getState().updateEntry(entry.id, { upscaled: [...before, record] });
    void useAuthStore.getState().refreshCredits();
    report.setStatus(null);
  } catch (failure) {
    report.setError(String(failure));
    report.setStatus(null);
  } finally {
    report.setBusy(false);
  }
}
