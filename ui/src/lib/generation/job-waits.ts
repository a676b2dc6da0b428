import type { UserRecord } from "../commands";
import { accountOf, belongsToAnother, jobLabel, type JobWait, type PendingJob } from "./pending-job";

/** The stored jobs as the pending-jobs store holds them. */
type Stored = { storedIds: string[]; taken: string[] };

/** The sign-in as the sign-in store holds it. */
type SignIn = { authToken: string | null; user: UserRecord | null; awaitingService: boolean };

/**
 * What keeps a job that an earlier start left from being finished now, or null when nothing does:
 * it is being finished, was taken up already, or is the page's own.
 */
export function jobWait(job: PendingJob, stored: Stored, signIn: SignIn): JobWait | null {
  if (!stored.storedIds.includes(job.id) || stored.taken.includes(job.id)) return null;
  if (!signIn.authToken || !signIn.user) return signIn.awaitingService ? "service" : "sign-in";
  return belongsToAnother(job, accountOf(signIn.user)) ? "account" : null;
}

/** How the page tells the user what a stored job waits for. */
export function jobWaitText(job: PendingJob, wait: JobWait): string {
  const label = jobLabel(job);
  const named = label.charAt(0).toUpperCase() + label.slice(1);
  switch (wait) {
    case "sign-in":
      return `${named} waits for a sign-in.`;
    case "service":
      return `${named} waits for the service to answer.`;
    case "account": {
      const account = job.email ? ` (${job.email})` : "";
      return `${named} waits for the account it was paid with${account}: Orvix finishes it when that account signs in.`;
    }
  }
}
