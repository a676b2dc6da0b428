import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ModelStatus, Step } from "../../stores/generation-store";
import { CostBadge } from "./cost-badge";
import { ProgressSteps, formatElapsed } from "./progress-steps";

const states = (container: HTMLElement) => [...container.querySelectorAll("[data-state]")].map((e) => e.getAttribute("data-state"));

function show(step: Step, extra: { failedAtStep?: Step; error?: string; upscaleEnabled?: boolean; modelStatus?: ModelStatus; startTime?: number } = {}) {
  return render(
    <ProgressSteps
      step={step}
      error={extra.error ?? null}
      startTime={extra.startTime ?? null}
      upscaleEnabled={extra.upscaleEnabled ?? false}
      modelStatus={extra.modelStatus ?? null}
      failedAtStep={extra.failedAtStep ?? null}
    />,
  );
}

describe("ProgressSteps", () => {
  afterEach(() => vi.useRealTimers());

  it.each<[string, Step, Parameters<typeof show>[1], string[], string]>([
    ["extracting", "extracting", {}, ["active", "pending", "pending"], "Extracting frames from clips..."],
    ["generating", "generating", {}, ["done", "active", "pending"], "Orvix is generating..."],
    ["downloading", "downloading", {}, ["done", "done", "active"], "Downloading result..."],
    ["upscaling", "upscaling", { upscaleEnabled: true }, ["done", "done", "done", "active"], "Upscaling video..."],
    ["complete", "complete", {}, ["done", "done", "done"], "Complete!"],
    ["complete with upscale", "complete", { upscaleEnabled: true }, ["done", "done", "done", "done"], "Complete!"],
    ["failed while generating", "failed", { failedAtStep: "generating", error: "Failed to upload frame" }, ["pending", "failed", "pending"], "Failed to upload frame"],
    ["failed without a text", "failed", { failedAtStep: "extracting" }, ["failed", "pending", "pending"], "Generation failed"],
    ["failed while upscaling, switch turned off", "failed", { failedAtStep: "upscaling", error: "x" }, ["pending", "pending", "pending"], "x"],
  ])("%s", (_name, step, extra, expected, line) => {
    const { container } = show(step, extra);
    expect(states(container)).toEqual(expected);
    expect(screen.getByRole("status").textContent).toBe(line);
  });

  it.each<[Step, ModelStatus, string | null]>([
    ["generating", { status: "submitting" }, "Submitting..."],
    ["generating", { status: "polling" }, "Generating..."],
    ["downloading", { status: "downloading" }, "Downloading..."],
    ["downloading", { status: "done", elapsed: 83.6 }, "Done84s"],
    ["downloading", { status: "done", elapsed: 0 }, "Done"],
    ["upscaling", { status: "polling" }, null],
    ["complete", { status: "done", elapsed: 12 }, null],
  ])("while %s the model status %o reads %s", (step, modelStatus, text) => {
    const { container } = show(step, { modelStatus, upscaleEnabled: true });
    const row = container.querySelector(".bg-surface-hover");
    expect(row?.textContent ?? null).toBe(text);
  });

  it("ticks the elapsed time every second while running", () => {
    vi.useFakeTimers({ now: 100_000 });
    show("generating", { startTime: 100_000 - 64_400 });
    expect(screen.getByText("1m 4s")).toBeTruthy();
    act(() => vi.advanceTimersByTime(1000));
    expect(screen.getByText("1m 5s")).toBeTruthy();
  });

  it.each([
    [0, "0s"],
    [45, "45s"],
    [60, "1m 0s"],
    [65, "1m 5s"],
    [3601, "60m 1s"],
  ])("formats %i seconds as %s", (seconds, text) => {
    expect(formatElapsed(seconds)).toBe(text);
  });
});

describe("CostBadge", () => {
  it.each<[string, string, string | null, number | null, string]>([
    ["balanced", "5", null, 0, "Cost3 credits/ 0 available"],
    ["balanced", "5", null, 2, "Cost3 credits/ 2 available"],
    ["balanced", "5", "topaz", 10, "Cost4 credits· 6 after"],
    ["cinematic-pro", "10", "topaz", 11, "Cost11 credits· 0 after"],
    ["unknown-tier", "5", "topaz", 1, "Cost1 credit· 0 after"],
    ["fast", "5", null, null, "Cost2 credits"],
  ])("%s for %s s with upscaler %s and balance %s", (model, duration, upscaler, balance, text) => {
    render(<CostBadge model={model} duration={duration} upscaler={upscaler} balance={balance} />);
    expect(screen.getByLabelText("Cost").textContent).toBe(text);
  });

  it("draws a short balance in the error colour", () => {
    render(<CostBadge model="balanced" duration="5" balance={2} />);
    expect(screen.getByText("/ 2 available").className).toContain("text-error");
  });
});
