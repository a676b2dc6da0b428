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

/** A stored time in the webview's default local date and time format. */
export const localTime = (iso: string) => new Date(iso).toLocaleString();

/** How the page names a job to the user. */
export function jobLabel(job: PendingJob): string {
  if (job.kind === "run") {
    return `the run ${fileName(job.entry.clipA)} → ${fileName(job.entry.clipB)} of ${localTime(job.submittedAt)}`;
  }
  return `the ${job.target.toUpperCase()} upscale of the run of ${localTime(job.entryTime)}`;
}

type Check = (value: unknown) => boolean;

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);
const text: Check = (value) => typeof value === "string";
const number: Check = (value) => typeof value === "number";
const texts: Check = (value) => Array.isArray(value) && value.every(text);
const orNull =
  (check: Check): Check =>
  (value) =>
    value === null || check(value);
const lacking = (record: Record<string, unknown>, fields: Record<string, Check>) =>
  Object.keys(fields).find((name) => !fields[name](record[name]));
const shaped =
  (fields: Record<string, Check>): Check =>
  (value) =>
    isRecord(value) && lacking(value, fields) === undefined;

/** What the page reads of each kind of job to name it and finish it. */
const FIELDS: Record<PendingJob["kind"], Record<string, Check>> = {
  run: {
    id: text,
    submittedAt: text,
    startedAt: number,
    generationId: orNull(text),
    videoUrl: orNull(text),
    videoPath: text,
    entry: shaped({ clipA: text, clipB: text, models: texts, prompt: text, duration: text, outputDir: text }),
    upscale: orNull(shaped({ upscaler: text, target: text })),
    result: orNull(shaped({ model: text, videoPath: text, videoUrl: text })),
    upscaleJob: orNull(shaped({ startedAt: number })),
  },
  upscale: { id: text, submittedAt: text, entryId: text, entryTime: text, videoPath: text, model: text, upscaler: text, target: text },
};

/**
 * Why a stored value is not a job that this page can finish (another version's kind, a field
 * missing), or null when it is one.
 */
export function unreadableReason(value: unknown): string | null {
  if (!isRecord(value)) return "it is not a job";
  const { kind } = value;
  if (kind !== "run" && kind !== "upscale") {
    return typeof kind === "string" ? `this version does not know its kind "${kind}"` : "it has no kind";
  }
  const field = lacking(value, FIELDS[kind]);
  return field === undefined ? null : `it has no usable "${field}"`;
}

/** Whether a stored value is a job this page can finish; anything else is left alone. */
export const isPendingJob = (value: unknown): value is PendingJob => unreadableReason(value) === null;
