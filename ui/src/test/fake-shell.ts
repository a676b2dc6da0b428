// Stand-in for lib/shell in unit tests: records every call with its arguments as the bridge would
// carry them (JSON, so undefined members vanish) and rejects a missing required key the way the
// native dispatcher does.
import { vi } from "vitest";

export type Call = { name: string; args: Record<string, unknown> };
type Responder = (name: string, args: Record<string, unknown>) => unknown;

const REQUIRED: Record<string, string[]> = {
  download_video: ["url", "outputPath"],
  extract_frames: ["clipA", "clipB", "outputDir"],
  save_history: ["entries"],
  open_folder: ["path"],
  server_login: ["email"],
  server_verify: ["token"],
  server_get_me: ["authToken"],
  server_upload_frame: ["authToken", "frameBase64"],
  server_generate: ["authToken", "request"],
  server_poll: ["authToken", "generationId"],
  server_get_credits: ["authToken"],
  server_create_checkout: ["authToken", "pack"],
  server_submit_upscale: ["authToken", "videoUrl", "upscaler", "target"],
  server_poll_upscale: ["authToken", "statusUrl", "responseUrl"],
};

export const calls: Call[] = [];
let responder: Responder = (name) => {
  throw `no fake answer for ${name}`;
};

export function respond(fn: Responder): void {
  responder = fn;
}

export function resetShell(): void {
  calls.length = 0;
  respond((name) => {
    throw `no fake answer for ${name}`;
  });
}

export const callsOf = (name: string) => calls.filter((c) => c.name === name);
export const names = () => calls.map((c) => c.name);

export const invoke = vi.fn(async (name: string, args: Record<string, unknown> = {}) => {
  const sent = JSON.parse(JSON.stringify(args)) as Record<string, unknown>;
  calls.push({ name, args: sent });
  for (const key of REQUIRED[name] ?? []) {
    if (!(key in sent)) throw `invalid args \`${key}\` for command \`${name}\`: command ${name} missing required key ${key}`;
  }
  return responder(name, sent);
});

const listeners = new Map<string, Set<(payload: unknown) => void>>();

export const listen = vi.fn(async (event: string, handler: (payload: unknown) => void) => {
  const set = listeners.get(event) ?? new Set();
  listeners.set(event, set);
  set.add(handler);
  return () => set.delete(handler);
});

export function emit(event: string, payload: unknown): void {
  for (const handler of listeners.get(event) ?? []) handler(payload);
}

export const localFileUrl = (path: string) => `orvix-asset://localhost/${encodeURIComponent(path)}`;
export const openMediaDialog = vi.fn();
export const readFileBytes = vi.fn();
export const openUrl = vi.fn();
export const appVersion = vi.fn(async () => "1.0.2");
export const checkForUpdate = vi.fn();
export const downloadAndInstallUpdate = vi.fn();
export const relaunch = vi.fn();
export const setBeforeExit = vi.fn();
