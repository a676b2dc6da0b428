import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetShell, respond } from "../test/fake-shell";
import { storedRun } from "../test/paid-jobs";
import { resetStores } from "../test/stores";
import { useAuthStore } from "../stores/auth-store";
import { usePendingJobsStore } from "../stores/pending-jobs-store";
// eslint-disable-next-line import-x/no-restricted-paths -- the notice is checked where the views show it
import { GenerateScreen } from "../views/generate/generate-screen";
// eslint-disable-next-line import-x/no-restricted-paths -- as above
import { HistoryScreen } from "../views/history/history-screen";
import { InterruptedWork } from "./interrupted-work";

vi.mock("../lib/shell", () => import("../test/fake-shell"));

const run = storedRun({
  id: "j1",
  startedAt: 0,
  videoPath: "/clips/gen/transition_fast.mp4",
  entry: { clipA: "/clips/harbour.mp4", clipB: "/clips/lights.png", models: ["fast"], prompt: "", duration: "5", outputDir: "/clips/gen" },
});

beforeEach(() => {
  resetShell();
  resetStores();
  respond(() => null);
});

afterEach(() => vi.useRealTimers());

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

  // A start that cannot resume the stored run yet says so, in the New view as in History.
  it.each<[string, Record<string, unknown>, () => void, string]>([
    ["signed out", { load_credentials: {} }, () => {}, "waits for a sign-in."],
    ["the service away", { load_credentials: { auth_token: "tok" }, server_get_me: "Failed to connect to 127.0.0.1 port 8787 after 0 ms: Couldn't connect to server" }, () => {}, "waits for the service to answer."],
    [
      "another account signed in",
      { load_credentials: { auth_token: "tok" }, server_get_me: { id: "u2", email: "bob@example.org", credits: 3 } },
      () => usePendingJobsStore.setState({ jobs: [{ ...run, email: "ann@example.org" }] }),
      "waits for the account it was paid with (ann@example.org): Orvix finishes it when that account signs in.",
    ],
  ])("the New view started with %s says that the stored run waits, and what for", async (_state, answers, setUp, waits) => {
    // The sign-in is asked for again later while the service is away.
    vi.useFakeTimers();
    usePendingJobsStore.setState({ jobs: [run], storedIds: ["j1"], loaded: true });
    setUp();
    respond((name) => {
      const value = answers[name];
      if (typeof value === "string") throw value;
      return value ?? null;
    });
    render(<GenerateScreen />);
    await act(() => useAuthStore.getState().loadSettings());
    const card = screen.getByRole("region", { name: "Interrupted runs" });
    expect(card.textContent).toBe(`The run harbour.mp4 → lights.png of ${new Date(run.submittedAt).toLocaleString()} ${waits}`);
    // The job stays stored when the line is dismissed.
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("region", { name: "Interrupted runs" })).toBeNull();
    expect(usePendingJobsStore.getState().jobs.map((j) => j.id)).toEqual(["j1"]);
  });

  it("keeps a note until it is dismissed", () => {
    usePendingJobsStore.getState().addNote("The service is still making the run; Orvix tries again at the next start.");
    render(<InterruptedWork />);
    expect(screen.getByRole("region", { name: "Interrupted runs" }).textContent).toContain("Orvix tries again at the next start.");
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("region", { name: "Interrupted runs" })).toBeNull();
  });
});
