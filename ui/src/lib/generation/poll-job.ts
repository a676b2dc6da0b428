import type { JobReply } from "../commands";

export const POLL_INTERVAL_MS = 5000;
export const MAX_POLLS = 120;

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * Polls a job until it reports a video URL. Each poll waits first; a reply without a usable status
 * (for example an error reply from the service) counts as still running. Failures are the page's
 * own, so they are Error objects whose text form reads "Error: ...".
 */
export async function pollJob(
  poll: () => Promise<JobReply>,
  failedText: string,
  timeoutText: string,
): Promise<string> {
  for (let i = 0; i < MAX_POLLS; i++) {
    await wait(POLL_INTERVAL_MS);
    const reply = await poll();
    const url = completedUrl(reply);
    if (url) return url;
    if (reply?.status === "failed") {
      throw new Error(typeof reply.error === "string" && reply.error !== "" ? reply.error : failedText);
    }
  }
  throw new Error(timeoutText);
}

/** The video URL of a reply that reports "completed" with a non-empty URL, else null. */
export function completedUrl(reply: JobReply): string | null {
  if (reply?.status !== "completed") return null;
  return typeof reply.video_url === "string" && reply.video_url !== "" ? reply.video_url : null;
}
