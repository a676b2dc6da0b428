import { serverPollUpscale, serverSubmitUpscale } from "../commands";
import { pollJob } from "./poll-job";

/** Submits an upscale and polls it until it reports the upscaled video's URL. */
export async function runUpscaleJob(
  authToken: string,
  videoUrl: string,
  upscaler: string,
  target: string,
  onSubmitted: () => void,
): Promise<string> {
  const job = await serverSubmitUpscale(authToken, videoUrl, upscaler, target);
  onSubmitted();
  return pollJob(
    () => serverPollUpscale(authToken, job?.status_url, job?.response_url),
    "Upscale failed on server",
    "Upscale timed out after 10 minutes",
  );
}
