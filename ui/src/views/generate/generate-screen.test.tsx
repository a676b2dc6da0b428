import { StrictMode } from "react";
import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetShell, respond } from "../../test/fake-shell";
import { resetStores } from "../../test/stores";
import { useGenerationStore, type ResultRecord, type Step } from "../../stores/generation-store";
import { GenerateScreen } from "./generate-screen";

vi.mock("../../lib/shell", () => import("../../test/fake-shell"));

const result: ResultRecord = { model: "balanced", videoPath: "/run/transition_balanced.mp4", videoUrl: "https://v/1.mp4", elapsedSeconds: 61, sizeMb: 4 };
const finishedRun = {
  clipA: "/clips/a.mp4",
  clipB: "/clips/b.mp4",
  outputDir: "/run",
  result,
  sessionResults: [{ ...result, id: "r1", outputDir: "/run", prompt: "", duration: "5" }],
};

// jsdom lays nothing out and has no scrollIntoView of its own.
const scrollIntoView = vi.fn();

beforeEach(() => {
  resetShell();
  resetStores();
  respond(() => null);
  scrollIntoView.mockReset();
  Element.prototype.scrollIntoView = scrollIntoView;
});

afterEach(() => {
  delete (Element.prototype as Partial<Element>).scrollIntoView;
});

describe("bringing the results into view", () => {
  it.each<[string, Step, Step[], number]>([
    ["opening the view on a finished run does not scroll", "complete", [], 0],
    ["a run finishing its download scrolls", "downloading", ["complete"], 1],
    ["a run finishing its upscale scrolls", "upscaling", ["complete"], 1],
    ["a run that fails does not scroll", "generating", ["failed"], 0],
    ["a finished run scrolls once, not again on later changes", "downloading", ["complete", "complete"], 1],
  ])("%s", (_name, mountedAt, steps, scrolls) => {
    useGenerationStore.setState({ ...finishedRun, step: mountedAt });
    // Strict mode runs the mount effects twice, as the page does in development.
    render(<GenerateScreen />, { wrapper: StrictMode });
    for (const step of steps) act(() => useGenerationStore.setState({ step, prompt: `${step} later` }));
    expect(scrollIntoView).toHaveBeenCalledTimes(scrolls);
    if (scrolls === 0) return;
    expect(scrollIntoView).toHaveBeenCalledWith({ behavior: "smooth", block: "start" });
    expect((scrollIntoView.mock.contexts[0] as Element).getAttribute("aria-label")).toBe("Results");
  });
});
