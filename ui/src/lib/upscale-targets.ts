/** The resolutions an upscale can aim at, for both the New view's upscale box and a History entry's panel. */
export const UPSCALE_TARGET_OPTIONS = [
  { value: "2k", label: "2K" },
  { value: "4k", label: "4K" },
] as const;
