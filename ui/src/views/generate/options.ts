export const PROMPT_PRESETS = [
  "Slow dolly forward",
  "Cinematic zoom out",
  "Pan left to right",
  "Crane up reveal",
  "Tilt down to subject",
  "Rack focus pull",
] as const;

export const PROMPT_PLACEHOLDER =
  "Describe camera motion and subject action — not what's in the frames. E.g. 'Camera slowly dollies forward as the subject turns toward the window, then tilts up to reveal the sky.'";

export const MODEL_OPTIONS = [
  { value: "fast", label: "Fast" },
  { value: "balanced", label: "Balanced" },
  { value: "cinematic", label: "Cinematic" },
  { value: "cinematic-pro", label: "Cinematic Pro" },
] as const;

export const MODEL_DESCRIPTIONS: Record<string, string> = {
  fast: "~1 min render · best for quick iterations & simple clips",
  balanced: "~2 min render · best all-around default",
  cinematic: "~3-4 min render · best for complex scenes & people",
  "cinematic-pro": "~2 min render · premium model · handles surreal pairings",
};

export const DURATION_OPTIONS = [
  { value: "5", label: "5 seconds" },
  { value: "10", label: "10 seconds" },
] as const;

export const ASPECT_OPTIONS = [
  { value: "16:9", label: "16:9" },
  { value: "9:16", label: "9:16" },
  { value: "1:1", label: "1:1" },
] as const;
