// One wrapper per native command of the program. Each passes its arguments under the command's own
// keys and returns the command's promise unchanged: rejections stay the command's error string.
import { invoke } from "./shell";

export type CommandName =
  | "download_video"
  | "extract_frames"
  | "save_credentials"
  | "load_credentials"
  | "save_history"
  | "load_history"
  | "open_folder"
  | "check_ffmpeg_status"
  | "install_ffmpeg"
  | "server_login"
  | "server_verify"
  | "server_get_me"
  | "server_upload_frame"
  | "server_generate"
  | "server_poll"
  | "server_get_credits"
  | "server_create_checkout"
  | "server_submit_upscale"
  | "server_poll_upscale";

function call<T>(name: CommandName, args: Record<string, unknown> = {}): Promise<T> {
  return invoke<T>(name, args);
}

/** The service's user record; the page reads these members, the rest passes through. */
export type UserRecord = { id?: string; email?: string; credits?: unknown; [key: string]: unknown };

export type FrameResult = {
  first_frame_path: string;
  last_frame_path: string;
  first_frame_base64: string;
  last_frame_base64: string;
};

export type StoredCredentials = { auth_token?: string | null; fal_key?: string | null };

export type GenerationRequest = {
  model: string;
  first_frame_base64: string;
  last_frame_base64: string;
  prompt: string;
  duration: string;
  aspect_ratio: string;
  negative_prompt?: string;
  cfg_scale?: number;
};

/** Reply of a generation or upscale job call; any member may be missing. */
export type JobReply = {
  status?: string;
  video_url?: string | null;
  error?: string | null;
  generation_id?: string;
  status_url?: string;
  response_url?: string;
  [key: string]: unknown;
} | null;

export type HistoryEntry = { id: string; [key: string]: unknown };

/** The answer of `download_video` with `newFile`: the path it wrote and the size text. */
export type WrittenFile = { path: string; size: string };

/**
 * With `newFile` the command never replaces a file: it writes to `outputPath` when that is free,
 * else to the first free "<stem>-2<ext>", "<stem>-3<ext>", ..., and answers where it wrote.
 */
export function downloadVideo(url: string, outputPath: string): Promise<string>;
export function downloadVideo(url: string, outputPath: string, options: { newFile: true }): Promise<WrittenFile>;
export function downloadVideo(url: string, outputPath: string, options: { newFile?: boolean } = {}) {
  return call<string | WrittenFile>("download_video", { url, outputPath, ...options });
}

/**
 * With `newFolder` the command creates the folder itself, `outputDir` or else the first free
 * "<outputDir>-2", "-3", ...; the answer's frame paths lie in the folder it created.
 */
export const extractFrames = (clipA: string, clipB: string, outputDir: string, options: { newFolder?: boolean } = {}) =>
  call<FrameResult>("extract_frames", { clipA, clipB, outputDir, ...options });

export const saveCredentials = (authToken: string | null, falKey: string | null) =>
  call<null>("save_credentials", { authToken, falKey });

export const loadCredentials = () => call<StoredCredentials>("load_credentials");

export const saveHistory = (entries: HistoryEntry[]) => call<null>("save_history", { entries });

export const loadHistory = () => call<HistoryEntry[]>("load_history");

/**
 * The paid jobs not yet brought home live in a list of their own beside the history, kept by the
 * same commands: `pendingJobs` selects it. A save that replaced a file the page could not read
 * (it did not parse, or held no list) answers where it kept that file.
 */
export const savePendingJobs = (jobs: unknown[]) =>
  call<{ keptAs: string } | null>("save_history", { entries: jobs, pendingJobs: true });

export const loadPendingJobs = () => call<unknown>("load_history", { pendingJobs: true });

export const openFolder = (path: string) => call<null>("open_folder", { path });

export const checkFfmpegStatus = () => call<string>("check_ffmpeg_status");

export const installFfmpeg = () => call<string>("install_ffmpeg");

export const serverLogin = (email: string) => call<unknown>("server_login", { email });

export const serverVerify = (token: string) =>
  call<{ token: string; user?: UserRecord }>("server_verify", { token });

export const serverGetMe = (authToken: string) => call<UserRecord>("server_get_me", { authToken });

export const serverUploadFrame = (authToken: string, frameBase64: string) =>
  call<string>("server_upload_frame", { authToken, frameBase64 });

export const serverGenerate = (authToken: string, request: GenerationRequest) =>
  call<JobReply>("server_generate", { authToken, request });

export const serverPoll = (authToken: string, generationId: string | undefined) =>
  call<JobReply>("server_poll", { authToken, generationId });

export const serverGetCredits = (authToken: string) =>
  call<{ credits?: unknown } | null>("server_get_credits", { authToken });

export const serverCreateCheckout = (authToken: string, pack: string) =>
  call<{ checkout_url: string }>("server_create_checkout", { authToken, pack });

export const serverSubmitUpscale = (authToken: string, videoUrl: string, upscaler: string, target: string) =>
  call<JobReply>("server_submit_upscale", { authToken, videoUrl, upscaler, target });

export const serverPollUpscale = (authToken: string, statusUrl: string | undefined, responseUrl: string | undefined) =>
  call<JobReply>("server_poll_upscale", { authToken, statusUrl, responseUrl });
