import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { callsOf, resetShell, respond } from "../../test/fake-shell";
import { storedUpscale } from "../../test/paid-jobs";
import { resetStores } from "../../test/stores";
import { resumePendingJobs } from "../../lib/generation/resume-jobs";
import { useAuthStore } from "../../stores/auth-store";
import { useHistoryStore } from "../../stores/history-store";
import { usePendingJobsStore } from "../../stores/pending-jobs-store";
import { readEntry } from "./entry";
import { upscaleFromHistory } from "./history-actions";
import { HistoryScreen } from "./history-screen";

vi.mock("../../lib/shell", () => import("../../test/fake-shell"));

const FOLDER = "/clips/gen_transition_2026-03-01T0915";
// Only what the detail and its upscale read.
const entry = {
  id: "e1",
  timestamp: "2026-03-01T09:15:30.123Z",
  models: ["balanced"],
  outputDir: FOLDER,
  results: [{ model: "balanced", videoPath: `${FOLDER}/transition_balanced.mp4`, videoUrl: "https://v/gen.mp4", elapsedSeconds: 61, sizeMb: 4.2 }],
  upscaled: [],
};

/** A 4K upscale of the entry that an earlier start left, being finished now. */
const resumed = storedUpscale({
  id: "job-0",
  entryTime: entry.timestamp,
  statusUrl: "https://q/s0",
  responseUrl: "https://q/r0",
  videoPath: `${FOLDER}/transition_upscaled_topaz.mp4`,
  model: "balanced",
});

const panel = () => screen.getByRole("region", { name: "Upscale Result" });

beforeEach(() => {
  resetShell();
  resetStores();
  vi.useFakeTimers();
  useAuthStore.setState({ authToken: "tok", user: { id: "u1" }, credits: 5 });
  useHistoryStore.setState({ entries: [entry], selectedEntry: entry, loaded: true });
  usePendingJobsStore.setState({ loaded: true });
  // The service keeps every upscale running.
  respond((name) => {
    if (name === "server_submit_upscale") return { status_url: "https://q/s", response_url: "https://q/r" };
    if (name === "server_poll_upscale") return { status: "processing" };
    return null;
  });
});

afterEach(() => vi.useRealTimers());

describe("an upscale under way, when the entry is shown again", () => {
  it.each<[string, () => Promise<void>]>([
    [
      "started in an earlier visit of the view",
      async () => {
        const { unmount } = render(<HistoryScreen />);
        fireEvent.click(within(panel()).getByRole("button", { name: "Upscale (1 credit)" }));
        await act(() => vi.advanceTimersByTimeAsync(6000));
        // Off to the New view, and back.
        unmount();
      },
    ],
    [
      "being finished from an earlier start",
      async () => {
        usePendingJobsStore.setState({ jobs: [resumed], resuming: ["job-0"] });
      },
    ],
  ])("%s shows as under way and is not paid for again", async (_how, startUpscale) => {
    await startUpscale();
    const submitted = callsOf("server_submit_upscale").length;
    render(<HistoryScreen />);
    const button = within(panel()).getByRole("button", { name: "Upscaling..." });
    expect(button).toHaveProperty("disabled", true);
    expect(within(panel()).getAllByText("Upscaling...")).toHaveLength(2);
    expect(within(panel()).getByRole("combobox")).toHaveProperty("value", "4k");

    // Whatever starts it, the same upscale is not submitted a second time.
    fireEvent.click(button);
    await act(() => upscaleFromHistory(readEntry(entry), "https://v/gen.mp4", "4k"));
    expect(callsOf("server_submit_upscale")).toHaveLength(submitted);

    // Another target stays open.
    fireEvent.change(within(panel()).getByRole("combobox"), { target: { value: "2k" } });
    const other = within(panel()).getByRole("button", { name: "Upscale (1 credit)" });
    expect(other).toHaveProperty("disabled", false);
    fireEvent.click(other);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(callsOf("server_submit_upscale").at(-1)?.args).toMatchObject({ target: "2k" });
    expect(callsOf("server_submit_upscale")).toHaveLength(submitted + 1);
  });
});

describe("an upscale kept for a later start, its video not home", () => {
  it.each<[string, () => Promise<void>]>([
    [
      "started in this view, its download failed",
      async () => {
        respond((name) => {
          if (name === "server_submit_upscale") return { status_url: "https://q/s", response_url: "https://q/r" };
          if (name === "server_poll_upscale") return { status: "completed", video_url: "https://v/up.mp4" };
          if (name === "download_video") throw "Failed to write file";
          return null;
        });
        render(<HistoryScreen />);
        fireEvent.click(within(panel()).getByRole("button", { name: "Upscale (1 credit)" }));
        await act(() => vi.runAllTimersAsync());
        expect(within(panel()).getByText("Failed to write file")).toBeTruthy();
      },
    ],
    [
      "finished from an earlier start until its polls ran out",
      async () => {
        usePendingJobsStore.setState({ jobs: [resumed], storedIds: [resumed.id] });
        await act(async () => {
          const done = resumePendingJobs();
          await vi.runAllTimersAsync();
          await done;
        });
        expect(usePendingJobsStore.getState().resuming).toEqual([]);
        render(<HistoryScreen />);
      },
    ],
  ])("%s is not paid for again, and another target stays open", async (_how, keep) => {
    await keep();
    expect(usePendingJobsStore.getState().jobs).toEqual([expect.objectContaining({ kind: "upscale", entryId: "e1", target: "4k" })]);
    const submitted = callsOf("server_submit_upscale").length;
    void upscaleFromHistory(readEntry(entry), "https://v/gen.mp4", "4k");
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(callsOf("server_submit_upscale")).toHaveLength(submitted);
    const button = within(panel()).getByRole("button", { name: "Upscaling..." });
    expect(button).toHaveProperty("disabled", true);
    // Nothing is under way for it now: only the button says why it is closed.
    expect(within(panel()).getAllByText("Upscaling...")).toHaveLength(1);
    fireEvent.click(button);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(callsOf("server_submit_upscale")).toHaveLength(submitted);

    fireEvent.change(within(panel()).getByRole("combobox"), { target: { value: "2k" } });
    fireEvent.click(within(panel()).getByRole("button", { name: "Upscale (1 credit)" }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(callsOf("server_submit_upscale").at(-1)?.args).toMatchObject({ target: "2k" });
    expect(callsOf("server_submit_upscale")).toHaveLength(submitted + 1);
  });
});
