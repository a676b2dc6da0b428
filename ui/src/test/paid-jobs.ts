import type { PendingRun, PendingUpscale } from "../lib/generation/pending-job";

const FOLDER = "/clips/gen_transition_2026-03-01T0915";

/** A generation run that the service accepted, as the page stores it, its video not yet reported. */
export const storedRun = (changes: Partial<PendingRun> = {}): PendingRun => ({
  kind: "run",
  id: "job-1",
  userId: "u1",
  submittedAt: "2026-03-01T09:15:40.000Z",
  startedAt: Date.parse("2026-03-01T09:15:10.000Z"),
  generationId: "g1",
  videoUrl: null,
  videoPath: `${FOLDER}/transition_balanced.mp4`,
  entry: { clipA: "/clips/a.mp4", clipB: "/clips/b.png", models: ["balanced"], prompt: "", duration: "5", outputDir: FOLDER },
  upscale: null,
  result: null,
  upscaleJob: null,
  ...changes,
});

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
