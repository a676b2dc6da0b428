import type { FrameResult } from "../commands";

/**
 * The name the run asks for: a folder beside clip A named after the UTC minute (date, hours and
 * minutes). A second run in the same minute gets the next free name from `extract_frames`, which
 * creates the folder; `createdFolder` reads which one it made.
 */
export function runFolder(clipA: string, now: Date): string {
  const stamp = now.toISOString().replace(/[:.]/g, "").slice(0, 15);
  const slash = clipA.lastIndexOf("/");
  const parent = slash < 0 ? "." : clipA.slice(0, slash);
  return `${parent}/gen_transition_${stamp}`;
}

/** The folder `extract_frames` created: the one its frames lie in, else the folder asked for. */
export function createdFolder(frames: FrameResult, requested: string): string {
  const path = frames.first_frame_path;
  const slash = path.lastIndexOf("/");
  return slash > 0 ? path.slice(0, slash) : requested;
}

/** File stem of a model's video: the first "-" of the id becomes "_" (cinematic-pro -> cinematic_pro). */
export function modelFileStem(model: string): string {
  return `transition_${model.replace("-", "_")}`;
}
