import { describe, expect, it } from "vitest";
import { computeCost } from "./cost";

describe("computeCost", () => {
  it.each([
    ["balanced", "5", undefined, 3],
    ["balanced", "5", "topaz", 4],
    ["cinematic-pro", "10", "topaz", 11],
    ["fast", "10", null, 4],
    ["cinematic", "5", "crystal", 5],
    ["unknown-tier", "5", "topaz", 1],
    ["unknown-tier", "10", undefined, 0],
    ["balanced", "7", undefined, 3],
    ["balanced", "10", "no-such-upscaler", 5],
    ["toString", "5", "constructor", 0],
  ])("%s for %s s with upscaler %s costs %i", (model, duration, upscaler, cost) => {
    expect(computeCost(model, duration, upscaler)).toBe(cost);
  });
});
