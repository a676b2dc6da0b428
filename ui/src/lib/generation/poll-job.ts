import type { JobReply } from "../commands";

export const POLL_INTERVAL_MS = 5000;
export const MAX_POLLS = 120;

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// How the poll commands say that no answer of the service came: the request could not be made or
// was cut off, or a gateway answered for the service. The job itself may well still be running.
const UNREACHABLE_PREFIXES = ["Poll request failed: ", "Upscale poll failed: ", "Failed to read response body: "];
const GATEWAY_PAGE = /^Server error \(HTTP \d+\): Cloudflare returned an error page\. The request may have timed out\.$/;

/**
 * The service reported the job failed: nothing of it is left to fetch. Its text form, like that of
 * the page's other own failures, reads "Error: ...".
 */
export class JobFailedError extends Error {
  override name = "Error";
}

/** The service does not know the job (its data was reset, or this is another service): nothing of it will come. */
export class JobUnknownError extends Error {
  override name = "Error";
}

/** The polls ran out while the job was still running: the service may still finish it. */
export class JobTimedOutError extends Error {
  override name = "Error";
}

/** Whether a poll's rejection means the service was not reached, rather than a fault of the call. */
export function isUnreachable(failure: unknown): boolean {
  if (typeof failure !== "string") return false;
  return UNREACHABLE_PREFIXES.some((prefix) => failure.startsWith(prefix)) || GATEWAY_PAGE.test(failure);
}

/**
 * How a poll names its job's texts: the failure without the service's own words, the time-out, and
 * the service's exact words for a job it does not know.
 */
export type PollTexts = { failed: string; timedOut: string; unknown: string };

/**
 * Polls a job until it reports a video URL. Each poll waits first; a reply without a usable status
 * (for example an error reply from the service) and a poll that could not reach the service count
 * as still running, so a paid job outlives a service restart. Only the service's answer that it does
 * not know the job ends the polls at once. Failures are the page's own, so they are Error objects
 * whose text form reads "Error: ...".
 */
export async function pollJob(poll: () => Promise<JobReply>, texts: PollTexts): Promise<string> {
  for (let i = 0; i < MAX_POLLS; i++) {
    await wait(POLL_INTERVAL_MS);
    let reply: JobReply;
    try {
      reply = await poll();
    } catch (failure) {
      if (isUnreachable(failure)) continue;
      throw failure;
    }
    const url = completedUrl(reply);
    if (url) return url;
    if (reply?.status === "failed") {
      throw new JobFailedError(typeof reply.error === "string" && reply.error !== "" ? reply.error : texts.failed);
    }
    // The poll commands pass the service's refusal on as a reply; its 404 reads exactly so.
    if (typeof reply?.status !== "string" && reply?.error === texts.unknown) throw new JobUnknownError(texts.unknown);
  }
  throw new JobTimedOutError(texts.timedOut);
}

/** The video URL of a reply that reports "completed" with a non-empty URL, else null. */
export function completedUrl(reply: JobReply): string | null {
  if (reply?.status !== "completed") return null;
  return typeof reply.video_url === "string" && reply.video_url !== "" ? reply.video_url : null;
}
