import { downloadVideo, serverSubmitUpscale } from "../commands";
import { when } from "../when";
import { useAuthStore } from "../../stores/auth-store";
import type { ResultRecord } from "../../stores/generation-store";
import { useHistoryStore } from "../../stores/history-store";
import { usePendingJobsStore } from "../../stores/pending-jobs-store";
import { addEntryOnce, appendUpscale, isRecorded } from "./paid-jobs";
import {
  accountOf,
  belongsToAnother,
  jobLabel,
  type PendingJob,
  type PendingRun,
  type PendingUpscale,
  type UpscaleJobRef,
} from "./pending-job";
import { isUnreachable, JobFailedError, JobTimedOutError, JobUnknownError } from "./poll-job";
import { modelFileStem } from "./run-folder";
import { runEntry, secondsSince, type HistoryUpscale } from "./run-generation";
import { pollGeneration } from "./submit-and-poll";
import { pollUpscaleJob, upscaleJobUrls } from "./upscale-job";

const pending = () => usePendingJobsStore.getState();

/** The service refused to start an upscale; one that it did not hear of is tried again later. */
class UpscaleNotStarted extends Error {}

/** The sign-in that took a job up has ended: signed out, or another sign-in took its place. */
class SignInEnded extends Error {}

type SignInCheck = () => void;

/**
 * Throws once the page's sign-in is no longer the one a job was taken up with: nothing more is
 * sent for the job under it, and the job waits for its account's next sign-in.
 */
const signedInWith = (token: string): SignInCheck => () => {
  if (useAuthStore.getState().authToken !== token) throw new SignInEnded();
};

const notReached = (failure: unknown) =>
  isUnreachable(failure) || (typeof failure === "string" && failure.startsWith("Upscale request failed: "));

/**
 * Resumes the paid jobs that an earlier start left unfinished, whenever someone signs in: each job
 * once its own account is signed in, and once the stored jobs and history have been read. Answers a
 * function that stops watching the sign-ins.
 */
export function resumeWhenSignedIn(): () => void {
  const check = (s: { authToken: string | null; user: unknown }) => {
    if (s.authToken && s.user) void resumePendingJobs();
  };
  check(useAuthStore.getState());
  return useAuthStore.subscribe((s, before) => {
    if (s.authToken !== before.authToken || s.user !== before.user) check(s);
  });
}

/**
 * Finishes, each on its own, the jobs stored when the page started that the account signed in now
 * can finish. A job is taken once: jobs this page accepted itself are its runs' own, and another
 * account's job waits, untouched, for that account to sign in.
 */
export async function resumePendingJobs(): Promise<void> {
  await when(usePendingJobsStore, (s) => s.loaded);
  await when(useHistoryStore, (s) => s.loaded);
  const { authToken, user } = useAuthStore.getState();
  // Signed out meanwhile, or the account not known yet (every job would pass for its own): the
  // sign-in that names it resumes them.
  if (!authToken || !user) return;
  const account = accountOf(user);
  const { jobs, storedIds, taken } = pending();
  const mine = jobs.filter((job) => storedIds.includes(job.id) && !taken.includes(job.id) && !belongsToAnother(job, account));
  if (mine.length === 0) return;
  // Taken before anything is awaited, so that no other sign-in takes them too.
  pending().take(mine.map((job) => job.id));
  await Promise.all(mine.map((job) => resumeJob(job, authToken, account)));
  void useAuthStore.getState().refreshCredits();
}

async function resumeJob(job: PendingJob, token: string, account: string | null): Promise<void> {
  const label = jobLabel(job);
  const owner = accountOf({ id: job.userId });
  const check = signedInWith(token);
  let signInEnded = false;
  pending().setResuming(job.id, true);
  try {
    // A start that recorded the job but ended before forgetting it left nothing to fetch.
    if (!isRecorded(job)) await (job.kind === "run" ? finishRun(job, token, check) : finishUpscale(job, token, check));
    pending().removeJob(job.id);
  } catch (failure) {
    if (failure instanceof SignInEnded) {
      // What came home so far is written down in the job; the rest waits for its account.
      signInEnded = true;
      pending().release(job.id);
    } else if (failure instanceof JobFailedError) {
      pending().removeJob(job.id);
      pending().addNote(`The service reports that ${label} failed: ${failure.message}`);
    } else if (failure instanceof JobUnknownError && owner !== null && owner === account) {
      pending().removeJob(job.id);
      pending().addNote(`Orvix dropped ${label}: the service answered "${failure.message}".`);
    } else if (failure instanceof JobUnknownError) {
      // The page cannot tell whose job it is: the service may know it under another account.
      pending().addNote(`The service answered "${failure.message}" for ${label} under the account signed in now; Orvix tries again at the next start.`);
    } else if (failure instanceof JobTimedOutError) {
      pending().addNote(`The service is still making ${label}; Orvix tries again at the next start.`);
    } else {
      pending().addNote(`Orvix could not finish ${label}: ${String(failure)}. It tries again at the next start.`);
    }
  } finally {
    pending().setResuming(job.id, false);
  }
  // The sign-in that ended it may already have been followed by one of the job's own account.
  if (signInEnded) void resumePendingJobs();
}

/**
 * A run's video, then its upscale when one was asked for, then its History entry: each step is
 * written down as it ends, so that a start cut off midway picks up where it stopped.
 */
async function finishRun(job: PendingRun, token: string, check: SignInCheck): Promise<void> {
  let current = job;
  if (!current.result) {
    const videoUrl = current.videoUrl ?? (await pollGeneration(token, current.generationId ?? undefined, check));
    current = pending().updateJob(job.id, { videoUrl }) as PendingRun;
    check();
    // Never over a file already there, whoever wrote it.
    const written = await downloadVideo(videoUrl, current.videoPath, { newFile: true });
    const result: ResultRecord = {
      model: current.entry.models[0] ?? "",
      videoPath: written.path,
      videoUrl,
      elapsedSeconds: secondsSince(current.startedAt),
      sizeMb: parseFloat(written.size),
    };
    current = pending().updateJob(job.id, { result }) as PendingRun;
  }
  const result = current.result as ResultRecord;
  let upscaled: HistoryUpscale | null = null;
  if (current.upscale) {
    try {
      upscaled = await finishRunUpscale(current, result, token, check);
    } catch (failure) {
      const comesNot = failure instanceof UpscaleNotStarted || failure instanceof JobFailedError || failure instanceof JobUnknownError;
      if (!comesNot) throw failure;
      // The video itself is home and paid for: the run is recorded without the upscale.
      pending().addNote(`The upscale of ${jobLabel(current)} did not come: ${failure.message}`);
    }
  }
  await addEntryOnce(runEntry(current.id, current.entry, result, upscaled));
}

async function finishRunUpscale(job: PendingRun, result: ResultRecord, token: string, check: SignInCheck): Promise<HistoryUpscale> {
  const { upscaler, target } = job.upscale as { upscaler: string; target: string };
  let upscaleJob: UpscaleJobRef | null = job.upscaleJob;
  if (!upscaleJob) {
    const startedAt = Date.now();
    let reply;
    check();
    try {
      reply = await serverSubmitUpscale(token, result.videoUrl, upscaler, target);
    } catch (failure) {
      if (notReached(failure)) throw failure;
      throw new UpscaleNotStarted(String(failure));
    }
    upscaleJob = { ...upscaleJobUrls(reply), startedAt };
    pending().updateJob(job.id, { upscaleJob });
  }
  const url = await pollUpscaleJob(token, upscaleJob, check);
  check();
  const stem = modelFileStem(result.model);
  const written = await downloadVideo(url, `${job.entry.outputDir}/${stem}_upscaled_${upscaler}.mp4`, { newFile: true });
  return { model: result.model, videoPath: written.path, upscaler, target, elapsedSeconds: secondsSince(upscaleJob.startedAt) };
}

async function finishUpscale(job: PendingUpscale, token: string, check: SignInCheck): Promise<void> {
  const url = await pollUpscaleJob(token, job, check);
  check();
  const written = await downloadVideo(url, job.videoPath, { newFile: true });
  await appendUpscale(job.entryId, { model: job.model, videoPath: written.path, upscaler: job.upscaler, target: job.target, jobId: job.id });
}
