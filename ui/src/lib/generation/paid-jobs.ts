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
  /** The paid job it came from, for an upscale started from History; older records lack it. */
  jobId?: string;
};

const upscalesOf = (entry: HistoryEntry | undefined): unknown[] => (Array.isArray(entry?.upscaled) ? entry.upscaled : []);

const isRecordOf = (jobId: string) => (record: unknown) =>
  typeof record === "object" && record !== null && (record as EntryUpscaleRecord).jobId === jobId;

/**
 * Adds an upscaled version to a stored run as the run stands now, not as it stood when the upscale
 * began: upscales of one entry may overlap, and each finished one stays listed. A job's record is
 * added once. Resolves once the record is on disk.
 */
export function appendUpscale(entryId: string, record: EntryUpscaleRecord & { jobId: string }): Promise<void> {
  const history = useHistoryStore.getState();
  const upscaled = upscalesOf(history.entries.find((e) => e.id === entryId));
  if (upscaled.some(isRecordOf(record.jobId))) return Promise.resolve();
  return history.updateEntry(entryId, { upscaled: [...upscaled, record] });
}

/**
 * Whether History holds a job's record already: a start that ended after recording it, before its
 * end was written down, left the job stored. Nothing is left to fetch for it.
 */
export function isRecorded(job: PendingJob): boolean {
  const entries = useHistoryStore.getState().entries;
  if (job.kind === "run") return entries.some((e) => e.id === job.id);
  return upscalesOf(entries.find((e) => e.id === job.entryId)).some(isRecordOf(job.id));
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
 * Whether a write holding the job failed and none holding it has reached disk since (the user was
 * told of it then). Otherwise the job is on disk, or a write is taking it there.
 */
const writeFailed = (id: string) => usePendingJobsStore.getState().unwrittenTold.includes(id);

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
    const later = writeFailed(id) ? "" : " Orvix records it at the next start.";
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
  // Only a job on disk is fetched at the next start; one whose write failed is tried again meanwhile.
  store.addNote(
    writeFailed(id)
      ? `The service still holds the video of ${jobLabel(job)}, but Orvix could not write the job down yet. ` +
          "Keep Orvix open: it keeps trying, and fetches the video at the next start only once the job is written down."
      : `The service still holds the video of ${jobLabel(job)}; Orvix fetches it at the next start.`,
  );
}
