import type { HistoryEntry } from "../commands";
import { useHistoryStore } from "../../stores/history-store";
import { usePendingJobsStore } from "../../stores/pending-jobs-store";
import { jobLabel, type PendingJob } from "./pending-job";
import { JobFailedError } from "./poll-job";

/** An upscaled version as a History entry lists it. */
export type EntryUpscaleRecord = {
  model: string;
  videoPath: string;
  upscaler: string;
  target: string;
  elapsedSeconds?: number;
};

/**
 * Adds an upscaled version to a stored run as the run stands now, not as it stood when the upscale
 * began: upscales of one entry may overlap, and each finished one stays listed. Resolves once the
 * record is on disk.
 */
export function appendUpscale(entryId: string, record: EntryUpscaleRecord): Promise<void> {
  const history = useHistoryStore.getState();
  const entry = history.entries.find((e) => e.id === entryId);
  const upscaled = Array.isArray(entry?.upscaled) ? entry.upscaled : [];
  return history.updateEntry(entryId, { upscaled: [...upscaled, record] });
}

/**
 * Adds a run's entry unless it is there already (a start cut off after recording it). Resolves
 * once the entry is on disk.
 */
export async function addEntryOnce(entry: HistoryEntry): Promise<void> {
  const history = useHistoryStore.getState();
  if (!history.entries.some((e) => e.id === entry.id)) await history.addEntry(entry);
}

/**
 * Forgets a paid job once the History write that records its video has reached disk: until then
 * the stored job is all that an end of the program would leave of it. When that write fails the
 * job stays stored, and the next start records it.
 */
export async function forgetWhenRecorded(id: string, recorded: Promise<void>): Promise<void> {
  try {
    await recorded;
  } catch (failure) {
    const store = usePendingJobsStore.getState();
    const job = store.jobs.find((j) => j.id === id);
    const later = store.writtenIds.includes(id) ? " Orvix records it at the next start." : "";
    if (job) store.addNote(`Orvix could not record ${jobLabel(job)} in History: ${String(failure)}.${later}`);
    return;
  }
  usePendingJobsStore.getState().removeJob(id);
}

/** Whether a job still holds something paid for that has not come home. */
function holdsUnfetchedWork(job: PendingJob): boolean {
  return job.kind === "upscale" || job.result === null || job.upscaleJob !== null;
}

/**
 * After a run or upscale under way failed: a job that the service reported failed, or whose paid
 * work is all home, is forgotten; any other stays stored, to be finished at the next start.
 */
export function settleFailedJob(id: string, failure: unknown): void {
  const store = usePendingJobsStore.getState();
  const job = store.jobs.find((j) => j.id === id);
  if (!job) return;
  if (failure instanceof JobFailedError || !holdsUnfetchedWork(job)) {
    store.removeJob(id);
    return;
  }
  // Only a job on disk is fetched at the next start; one whose write failed is tried again meanwhile.
  store.addNote(
    store.writtenIds.includes(id)
      ? `The service still holds the video of ${jobLabel(job)}; Orvix fetches it at the next start.`
      : `The service still holds the video of ${jobLabel(job)}, but Orvix could not write the job down yet. ` +
          "Keep Orvix open: it keeps trying, and fetches the video at the next start only once the job is written down.",
  );
}
