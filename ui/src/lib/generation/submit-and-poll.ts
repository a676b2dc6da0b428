import { serverGenerate, serverPoll, serverUploadFrame, type GenerationRequest } from "../commands";
import type { GenerationStore } from "../../stores/generation-store";
import { completedUrl, pollJob } from "./poll-job";

/** Uploads both frames, starts the generation job and waits for its video URL. */
export async function submitAndPoll(
  authToken: string,
  request: GenerationRequest,
  store: Pick<GenerationStore, "setModelStatus">,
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
  const immediate = completedUrl(reply);
  if (immediate) return immediate;
  store.setModelStatus("polling");
  return pollJob(
    () => serverPoll(authToken, reply?.generation_id),
    "Generation failed on server",
    "Generation timed out after 10 minutes",
  );
}
