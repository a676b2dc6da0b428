import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { resetShell, respond } from "../test/fake-shell";
import { resetStores } from "../test/stores";
import { usePendingJobsStore } from "../stores/pending-jobs-store";
import type { PendingRun } from "../lib/generation/pending-job";
// eslint-disable-next-line import-x/no-restricted-paths -- the notice is checked where the views show it
import { GenerateScreen } from "../views/generate/generate-screen";
// eslint-disable-next-line import-x/no-restricted-paths -- as above
import { HistoryScreen } from "../views/history/history-screen";
import { InterruptedWork } from "./interrupted-work";

vi.mock("../lib/shell", () => import("../test/fake-shell"));

const run: PendingRun = {
  kind: "run",
  id: "j1",
  userId: "u1",
  submittedAt: "2026-03-01T09:15:40.000Z",
  startedAt: 0,
  generationId: "g1",
  videoUrl: null,
  videoPath: "/clips/gen/transition_fast.mp4",
  entry: { clipA: "/clips/harbour.mp4", clipB: "/clips/lights.png", models: ["fast"], prompt: "", duration: "5", outputDir: "/clips/gen" },
  upscale: null,
  result: null,
  upscaleJob: null,
};

beforeEach(() => {
  resetShell();
  resetStores();
  respond(() => null);
});

describe("interrupted work", () => {
  it.each([
    ["the New view", () => <GenerateScreen />],
    ["History", () => <HistoryScreen />],
  ])("%s says which run is being finished, and shows nothing otherwise", (_view, view) => {
    usePendingJobsStore.setState({ jobs: [run] });
    render(view());
    expect(screen.queryByRole("region", { name: "Interrupted runs" })).toBeNull();
    act(() => usePendingJobsStore.getState().setResuming("j1", true));
    expect(screen.getByRole("status").textContent).toBe(
      `Finishing the run harbour.mp4 → lights.png of ${new Date(run.submittedAt).toLocaleString()}...`,
    );
    act(() => usePendingJobsStore.getState().setResuming("j1", false));
    expect(screen.queryByRole("region", { name: "Interrupted runs" })).toBeNull();
  });

  it("keeps a note until it is dismissed", () => {
    usePendingJobsStore.getState().addNote("The service is still making the run; Orvix tries again at the next start.");
    render(<InterruptedWork />);
    expect(screen.getByRole("region", { name: "Interrupted runs" }).textContent).toContain("Orvix tries again at the next start.");
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("region", { name: "Interrupted runs" })).toBeNull();
  });
});
