import type { PendingUpscale } from "../lib/generation/pending-job";

/** An upscale started from History that the service accepted, as the page stores it. */
export const storedUpscale = (changes: Partial<PendingUpscale> = {}): PendingUpscale => ({
  kind: "upscale",
  id: "u-job",
  userId: "u1",
  submittedAt: "2026-03-01T10:00:00.000Z",
  entryId: "e1",
  entryTime: "2026-03-01T09:00:00.000Z",
  statusUrl: "https://q/s",
  responseUrl: "https://q/r",
  videoPath: "/runs/transition_upscaled_topaz.mp4",
  model: "fast",
  upscaler: "topaz",
  target: "4k",
  ...changes,
});
