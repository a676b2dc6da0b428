import type { ResultRecord } from "../../stores/generation-store";
import { fileName } from "../paths";
import type { UpscaleJobUrls } from "./upscale-job";

/**
 * A paid job that the page has not yet brought home. It is stored as soon as the service accepts
 * the job, with everything needed to finish it without the run that started it: the page may be
 * closed at any moment, and the job then finishes at the next start. Sign-in tokens are never
 * stored here; a job is finished with the sign-in of the start that resumes it.
 */
export type PendingJob = PendingRun | PendingUpscale;

type Accepted = {
  /** For a run, also the id of the History entry it becomes. */
  id: string;
  /** The account that paid for it (see `accountOf`): another account's sign-in cannot finish it. */
  userId: string | null;
  /** The e-mail that account was signed in with, to name it to the user; older jobs lack it. */
  email?: string | null;
  /** When the service accepted it (ISO 8601). */
  submittedAt: string;
};

/** The inputs of a run, as its History entry holds them. */
export type RunInputs = {
  clipA: string;
  clipB: string;
  models: string[];
  prompt: string;
  duration: string;
  outputDir: string;
};

export type UpscaleJobRef = UpscaleJobUrls & { startedAt: number };

/** A generation run: its video, then, when asked for, its upscale. */
export type PendingRun = Accepted & {
  kind: "run";
  /** Milliseconds since the epoch just before the frames went up; the result's time counts from it. */
  startedAt: number;
  generationId: string | null;
  /** Known once the service reported the video. */
  videoUrl: string | null;
  /** Where the run puts its video. */
  videoPath: string;
  entry: RunInputs;
  /** The upscale that follows the video, or none. */
  upscale: { upscaler: string; target: string } | null;
  /** The video once it is home. */
  result: ResultRecord | null;
  /** The upscale job once the service accepted it. */
  upscaleJob: UpscaleJobRef | null;
};

/** An upscale of a stored run, started from History. */
export type PendingUpscale = Accepted & UpscaleJobUrls & {
  kind: "upscale";
  entryId: string;
  /** The entry's own time, to name it to the user. */
  entryTime: string;
  /** Where the upscaled video goes (a free name next to it when that one is taken). */
  videoPath: string;
  model: string;
  upscaler: string;
  target: string;
};

/**
 * The account of a user record, as text: the service names accounts by number, and another
 * service may use strings. Jobs stored with the number itself read the same.
 */
export function accountOf(user: { id?: unknown } | null | undefined): string | null {
  const id = user?.id;
  return typeof id === "string" || typeof id === "number" ? String(id) : null;
}

/** What keeps a stored job from being finished now: a sign-in, the service's answer, or its own account. */
export type JobWait = "sign-in" | "service" | "account";

/** The e-mail of a user record, when it holds one. */
export function emailOf(user: { email?: unknown } | null | undefined): string | null {
  const email = user?.email;
  return typeof email === "string" && email !== "" ? email : null;
}

/**
 * Whether a job was paid for by another account than the one signed in (`account`, as `accountOf`
 * gives it): the service knows it only under its own account, so it waits for that one. A job or a
 * sign-in whose account the page does not know is taken as the same.
 */
export function belongsToAnother(job: PendingJob, account: string | null): boolean {
  const owner = accountOf({ id: job.userId });
  return owner !== null && account !== null && owner !== account;
}

const localTime = (iso: string) => new Date(iso).toLocaleString();

/** How the page names a job to the user. */
export function jobLabel(job: PendingJob): string {
  if (job.kind === "run") {
    return `the run ${fileName(job.entry.clipA)} → ${fileName(job.entry.clipB)} of ${localTime(job.submittedAt)}`;
  }
  return `the ${job.target.toUpperCase()} upscale of the run of ${localTime(job.entryTime)}`;
}

/** Whether a stored value is a job this page can finish; anything else is left alone. */
export function isPendingJob(value: unknown): value is PendingJob {
  if (typeof value !== "object" || value === null) return false;
  const job = value as Record<string, unknown>;
  if (typeof job.id !== "string" || typeof job.videoPath !== "string") return false;
  if (job.kind === "run") return typeof job.entry === "object" && job.entry !== null;
  return job.kind === "upscale" && typeof job.entryId === "string";
}
