// Files dragged onto the window reach the page only as the shell's drag-and-drop events, so one
// page-wide listener decides which of the shown zones receives a dropped file.
import { isMediaPath } from "./file-kinds";
import { listen, openMediaDialog, type DragDropPayload } from "./shell";

export type ZoneRect = { left: number; right: number; top: number; bottom: number };
export type DropZoneEntry = { getRect: () => ZoneRect; onFile: (path: string) => void };

/** The shown zones by id, in the order they were added: the first one takes drops that miss them all. */
export const dropZoneRegistry = new Map<string, DropZoneEntry>();

let subscribed = false;
let dialogOpen = false;

const contains = (r: ZoneRect, x: number, y: number) => r.left <= x && x <= r.right && r.top <= y && y <= r.bottom;

/** Hands the first dropped media file to the zone under the pointer, or else to the first zone. */
export function handleDrop(payload: Partial<DragDropPayload> | null | undefined): void {
  const path = payload?.paths?.[0];
  if (typeof path !== "string" || !isMediaPath(path)) return;
  const zones = [...dropZoneRegistry.values()];
  const { x, y } = payload?.position ?? { x: Number.NaN, y: Number.NaN };
  const target = zones.find((zone) => contains(zone.getRect(), x, y)) ?? zones[0];
  target?.onFile(path);
}

/** Subscribes the page to the shell's drop event once; the subscription lasts as long as the page. */
export function ensureDropListener(): void {
  if (subscribed) return;
  subscribed = true;
  listen<DragDropPayload>("drag-drop", handleDrop).catch((error) => console.error("File drops are unavailable:", error));
}

/**
 * The file dialog for one media file, unless a zone has one open already: the shell opens a second
 * dialog beside the first, and whichever answered last would set the clip. Resolves with the path,
 * or null when cancelled or when a dialog is open already.
 */
export async function pickMediaFile(): Promise<string | null> {
  if (dialogOpen) return null;
  dialogOpen = true;
  try {
    return await openMediaDialog();
  } finally {
    dialogOpen = false;
  }
}
