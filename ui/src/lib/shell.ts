// The one module that talks to the native shell. Everything else reaches the shell through the
// functions exported here, so tests replace this module alone.
import type { CommandName } from "./commands";
import { MEDIA_EXTENSIONS, base64ToBytes } from "./file-kinds";

/** The shell's own and its plug-ins' commands that the page calls. */
export type ShellCommand =
  | "dialog.open"
  | "fs.read_file"
  | "opener.open_url"
  | "app.version"
  | "updater.check"
  | "updater.download_and_install"
  | "process.restart"
  | "event.listen"
  | "event.unlisten";

type Envelope = { ok: true; value: unknown } | { ok: false; error: unknown };

type Bridge = {
  emit: (event: string, payload: unknown) => void;
  assetBase?: string;
  /** Called by the shell before the program ends; it waits (a few seconds at most) for the promise. */
  beforeExit?: () => Promise<void>;
};

declare global {
  interface Window {
    webkit?: { messageHandlers?: { invoke?: { postMessage(message: unknown): Promise<Envelope> } } };
    __ORVIX__?: Partial<Bridge>;
  }
}

/** Calls a shell, plug-in or program command; resolves with its value, rejects with its error. */
export async function invoke<T>(name: ShellCommand | CommandName, args: Record<string, unknown> = {}): Promise<T> {
  const handler = window.webkit?.messageHandlers?.invoke;
  if (!handler) {
    throw `The native shell is not available, so "${name}" cannot be called`;
  }
  const envelope = await handler.postMessage({ cmd: name, args });
  if (envelope && typeof envelope === "object" && "ok" in envelope) {
    if (envelope.ok) return envelope.value as T;
    throw envelope.error;
  }
  throw `The native shell answered "${name}" with an unreadable reply`;
}

export type ShellEvent = "deep-link" | "drag-enter" | "drag-over" | "drag-drop" | "drag-leave";
export type DragDropPayload = { paths: string[]; position: { x: number; y: number } };
type Handler = (payload: unknown) => void;

const handlers = new Map<string, Set<Handler>>();

function bridge(): Partial<Bridge> {
  const existing = window.__ORVIX__ ?? (window.__ORVIX__ = {});
  existing.emit = emit;
  return existing;
}

// Present from the start, so that the shell can deliver an event at any time without checking.
bridge();

function emit(event: string, payload: unknown): void {
  for (const handler of [...(handlers.get(event) ?? [])]) {
    try {
      handler(payload);
    } catch (error) {
      // One faulty listener must not keep the event from the others.
      console.error(`Listener of "${event}" failed:`, error);
    }
  }
}

/** Work the shell lets finish before the program ends: the window closed, or a signal to stop. */
export function setBeforeExit(work: () => Promise<void>): void {
  bridge().beforeExit = work;
}

/** Registers a handler for a native event; resolves with the function that removes it again. */
export async function listen<P>(event: ShellEvent, handler: (payload: P) => void): Promise<() => void> {
  bridge();
  const own: Handler = (payload) => handler(payload as P);
  const set = handlers.get(event) ?? new Set<Handler>();
  handlers.set(event, set);
  set.add(own);
  try {
    await invoke("event.listen", { event });
  } catch (error) {
    removeHandler(event, own);
    throw error;
  }
  let removed = false;
  return () => {
    if (removed) return;
    removed = true;
    if (removeHandler(event, own)) {
      invoke("event.unlisten", { event }).catch((error) => console.error(`Unlisten of "${event}" failed:`, error));
    }
  };
}

/** Removes a handler; answers whether it was the last one for that event. */
function removeHandler(event: string, handler: Handler): boolean {
  const set = handlers.get(event);
  if (!set) return false;
  set.delete(handler);
  if (set.size > 0) return false;
  handlers.delete(event);
  return true;
}

/** The file dialog for one media file; resolves with its path, or null when cancelled. */
export function openMediaDialog(): Promise<string | null> {
  return invoke<string | null>("dialog.open", {
    multiple: false,
    directory: false,
    filters: [{ name: "Media", extensions: [...MEDIA_EXTENSIONS] }],
  });
}

export async function readFileBytes(path: string): Promise<Uint8Array> {
  return base64ToBytes(await invoke<string>("fs.read_file", { path }));
}

export function openUrl(url: string): Promise<void> {
  return invoke<void>("opener.open_url", { url });
}

export function appVersion(): Promise<string> {
  return invoke<string>("app.version");
}

export type UpdateInfo = { version: string; notes?: string | null; pub_date?: string | null };

export function checkForUpdate(): Promise<UpdateInfo | null> {
  return invoke<UpdateInfo | null>("updater.check");
}

export function downloadAndInstallUpdate(): Promise<void> {
  return invoke<void>("updater.download_and_install");
}

export function relaunch(): Promise<void> {
  return invoke<void>("process.restart");
}

/** URL through which the page shows a local file (videos, images) from the shell's file scheme. */
export function localFileUrl(path: string): string {
  return (window.__ORVIX__?.assetBase ?? "orvix-asset://localhost/") + encodeURIComponent(path);
}
