import { resumedUpscaleTargets, upscaleUnderWay, useHistoryUpscalesStore } from "../../stores/history-upscales-store";
import { usePendingJobsStore } from "../../stores/pending-jobs-store";

export type PanelState = { busy: boolean; status: string | null; error: string | null; target: string };

/**
 * The upscale panel of an entry: the upscale to the target it shows, under way or failed, wherever
 * it was started. The target is the one chosen in this view (`chosen`), else that of an upscale of
 * the entry under way, else 4K.
 */
export function useUpscalePanel(entryId: string, chosen: string | null): PanelState {
  const upscales = useHistoryUpscalesStore((s) => s.upscales);
  const jobs = usePendingJobsStore((s) => s.jobs);
  const resuming = usePendingJobsStore((s) => s.resuming);
  const resumed = resumedUpscaleTargets({ jobs, resuming }, entryId);
  const live = upscales[entryId] ?? {};
  const running = [...Object.keys(live).filter((t) => live[t].running), ...resumed];
  const target = chosen ?? running[0] ?? "4k";
  const busy = upscaleUnderWay(upscales, jobs, entryId, target);
  const own = live[target];
  // One finished from an earlier start reports no steps of its own. One kept for a later start is
  // doing nothing now: the notes of interrupted work say why it waits.
  const status = own?.running ? own.status : resumed.includes(target) ? "Upscaling..." : null;
  return { busy, status, error: own?.error ?? null, target };
}
