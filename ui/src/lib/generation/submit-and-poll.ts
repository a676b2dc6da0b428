import { serverGenerate, serverPoll, serverUploadFrame, type GenerationRequest, type JobReply } from "../commands";
import type { GenerationStore } from "../../stores/generation-store";
import { completedUrl, pollJob } from "./poll-job";

/**
 * Uploads both frames, starts the generation job and waits for its video URL. `onAccepted` hears of
 * the job as soon as the service has accepted it (and charged for it), before any poll.
 */
export async function submitAndPoll(
  authToken: string,
  request: GenerationRequest,
  store: Pick<GenerationStore, "setModelStatus">,
  onAccepted: (reply: JobReply) => void = () => {},
): Promise<string> {
  store.setModelStatus("submitting");
  const [firstUrl, lastUrl] = await Promise.all([
    serverUploadFrame(authToken, request.first_frame_base64),
    serverUploadFrame(authToken, request.last_frame_base64),
  ]);
  const reply = await serverGenerate(authToken, {
    ...request,
    first_frame_base64: firstUrl,
    last_frame_base64: lastUrl,
  });
  onAccepted(reply);
  const immediate = completedUrl(reply);
  if (immediate) return immediate;
  store.setModelStatus("polling");
  return pollGeneration(authToken, reply?.generation_id);
}

/** Polls an accepted generation job until it reports its video URL; `beforePoll` may stop it by throwing. */
export const pollGeneration = (authToken: string, generationId: string | undefined, beforePoll = () => {}) =>
  pollJob(() => (beforePoll(), serverPoll(authToken, generationId)), {
    failed: "Generation failed on server",
    timedOut: "Generation timed out after 10 minutes",
    unknown: "Generation not found",
  });
