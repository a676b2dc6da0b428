import type { HistoryEntry } from "../commands";
import { useHistoryStore } from "../../stores/history-store";
import { usePendingJobsStore } from "../../stores/pending-jobs-store";
import { jobLabel, type PendingJob } from "./pending-job";
import { JobFailedError, JobUnknownError } from "./poll-job";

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
 * began: upscales of one entry may overlap, and each finished one stays listed.
 */
export function appendUpscale(entryId: string, record: EntryUpscaleRecord): void {
  const history = useHistoryStore.getState();
  const entry = history.entries.find((e) => e.id === entryId);
  const upscaled = Array.isArray(entry?.upscaled) ? entry.upscaled : [];
  history.updateEntry(entryId, { upscaled: [...upscaled, record] });
}

/** Adds a run's entry unless it is there already (a start cut off after recording it). */
export function addEntryOnce(entry: HistoryEntry): void {
  const history = useHistoryStore.getState();
  if (!history.entries.some((e) => e.id === entry.id)) history.addEntry(entry);
}

/** Whether a job still holds something paid for that has not come home. */
function holdsUnfetchedWork(job: PendingJob): boolean {
  return job.kind === "upscale" || job.result === null || job.upscaleJob !== null;
}

/**
 * After a run or upscale under way failed: a job that the service reported failed or does not know,
 * or whose paid work is all home, is forgotten; any other stays stored, to be finished at the next start.
 */
export function settleFailedJob(id: string, failure: unknown): void {
  const store = usePendingJobsStore.getState();
  const job = store.jobs.find((j) => j.id === id);
  if (!job) return;
  if (failure instanceof JobFailedError || failure instanceof JobUnknownError || !holdsUnfetchedWork(job)) {
    store.removeJob(id);
    return;
  }
  store.addNote(`The service still holds the video of ${jobLabel(job)}; Orvix fetches it at the next start.`);
}
