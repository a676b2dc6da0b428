export const MODEL_COSTS: Record<string, Record<string, number>> = {
  fast: { "5": 2, "10": 4 },
  balanced: { "5": 3, "10": 5 },
  cinematic: { "5": 4, "10": 6 },
  "cinematic-pro": { "5": 6, "10": 10 },
};

export const UPSCALE_COSTS: Record<string, number> = { topaz: 1, crystal: 1, bytedance: 1, realesrgan: 1 };

/** Credits a run costs; a duration the model lacks costs as "5", an unknown model costs nothing. */
export function computeCost(model: string, duration: string, upscaler?: string | null): number {
  let cost = 0;
  const row = Object.hasOwn(MODEL_COSTS, model) ? MODEL_COSTS[model] : undefined;
  if (row) cost += Object.hasOwn(row, duration) ? row[duration] : row["5"];
  if (upscaler && Object.hasOwn(UPSCALE_COSTS, upscaler)) cost += UPSCALE_COSTS[upscaler];
  return cost;
}
