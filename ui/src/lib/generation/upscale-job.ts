import { serverPollUpscale, serverSubmitUpscale, type JobReply } from "../commands";
import { pollJob } from "./poll-job";

export type UpscaleJobUrls = { statusUrl: string | undefined; responseUrl: string | undefined };

/**
 * Submits an upscale and polls it until it reports the upscaled video's URL. `onSubmitted` hears of
 * the job as soon as the service has accepted it, before the first poll.
 */
export async function runUpscaleJob(
  authToken: string,
  videoUrl: string,
  upscaler: string,
  target: string,
  onSubmitted: (job: UpscaleJobUrls) => void,
): Promise<string> {
  const reply = await serverSubmitUpscale(authToken, videoUrl, upscaler, target);
  const job = upscaleJobUrls(reply);
  onSubmitted(job);
  return pollUpscaleJob(authToken, job);
}

/** Polls an accepted upscale until it reports the upscaled video's URL; `beforePoll` may stop it by throwing. */
export const pollUpscaleJob = (authToken: string, job: UpscaleJobUrls, beforePoll = () => {}) =>
  pollJob(() => (beforePoll(), serverPollUpscale(authToken, job.statusUrl, job.responseUrl)), {
    failed: "Upscale failed on server",
    timedOut: "Upscale timed out after 10 minutes",
    unknown: "Upscale job not found",
  });

/** Where the service answers for an upscale job it accepted. */
export const upscaleJobUrls = (reply: JobReply): UpscaleJobUrls => ({
  statusUrl: reply?.status_url,
  responseUrl: reply?.response_url,
});
