import { describe, expect, it } from "vitest";
import type { Step } from "../../stores/generation-store";
import { mainButtonState } from "./main-button-state";

type Case = [string, { hasClips: boolean; step: Step; signedIn: boolean; credits: number }, string, "play" | "refresh", boolean];

describe("the main button", () => {
  it.each<Case>([
    ["ready to go", { hasClips: true, step: "idle", signedIn: true, credits: 3 }, "Generate Transition", "play", false],
    ["no clips yet", { hasClips: false, step: "idle", signedIn: true, credits: 3 }, "Generate Transition", "play", true],
    ["signed out", { hasClips: true, step: "idle", signedIn: false, credits: 0 }, "Sign In to Generate", "play", true],
    ["too few credits", { hasClips: true, step: "idle", signedIn: true, credits: 2 }, "Need 3 Credits", "play", true],
    ["running", { hasClips: true, step: "generating", signedIn: true, credits: 3 }, "Generating...", "play", true],
    ["running after a sign-out", { hasClips: true, step: "upscaling", signedIn: false, credits: 0 }, "Generating...", "play", true],
    ["complete", { hasClips: true, step: "complete", signedIn: true, credits: 3 }, "Regenerate", "refresh", false],
    ["failed", { hasClips: true, step: "failed", signedIn: true, credits: 5 }, "Regenerate", "refresh", false],
    ["failed, now short", { hasClips: true, step: "failed", signedIn: true, credits: 0 }, "Need 3 Credits", "refresh", true],
    ["complete, signed out", { hasClips: true, step: "complete", signedIn: false, credits: 0 }, "Sign In to Generate", "refresh", true],
  ])("%s", (_name, input, label, icon, disabled) => {
    expect(mainButtonState({ ...input, cost: 3 })).toEqual({ label, icon, disabled });
  });

  it("always says Credits in the plural", () => {
    expect(mainButtonState({ hasClips: true, step: "idle", signedIn: true, credits: 0, cost: 1 }).label).toBe("Need 1 Credits");
  });
});
