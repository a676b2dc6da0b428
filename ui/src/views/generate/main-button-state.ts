import { isRunning, type Step } from "../../stores/generation-store";

export type MainButtonInput = {
  hasClips: boolean;
  step: Step;
  signedIn: boolean;
  credits: number;
  cost: number;
};

export type MainButtonState = { label: string; icon: "play" | "refresh"; disabled: boolean };

/** Label, icon and availability of the New view's main button. */
export function mainButtonState({ hasClips, step, signedIn, credits, cost }: MainButtonInput): MainButtonState {
  const running = isRunning(step);
  const finished = step === "complete" || step === "failed";
  const enough = credits >= cost;
  let label: string;
  if (running) label = "Generating...";
  else if (!signedIn) label = "Sign In to Generate";
  else if (!enough) label = `Need ${cost} Credits`;
  else label = finished ? "Regenerate" : "Generate Transition";
  return {
    label,
    icon: finished ? "refresh" : "play",
    disabled: !hasClips || running || !signedIn || !enough,
  };
}
