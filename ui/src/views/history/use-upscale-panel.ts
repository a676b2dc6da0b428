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
  const resumed = { jobs, resuming };
  const live = upscales[entryId] ?? {};
  const running = [...Object.keys(live).filter((t) => live[t].running), ...resumedUpscaleTargets(resumed, entryId)];
  const target = chosen ?? running[0] ?? "4k";
  const busy = upscaleUnderWay(upscales, resumed, entryId, target);
  const own = live[target];
  // One finished from an earlier start reports no steps of its own.
  const status = own?.running ? own.status : busy ? "Upscaling..." : null;
  return { busy, status, error: own?.error ?? null, target };
}
