import { fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { callsOf, resetShell, respond } from "../../test/fake-shell";
import type { SessionResult } from "../../stores/generation-store";
import { SessionResults } from "./session-results";

vi.mock("../../lib/shell", () => import("../../test/fake-shell"));

const result = (n: number, changes: Partial<SessionResult> = {}): SessionResult => ({
  id: `r${n}`,
  model: "cinematic-pro",
  videoPath: `/runs/${n}/transition_cinematic_pro.mp4`,
  videoUrl: `https://v/${n}.mp4`,
  elapsedSeconds: 61.4,
  sizeMb: 0,
  outputDir: `/runs/${n}`,
  prompt: "",
  duration: "10",
  ...changes,
});

beforeEach(() => {
  resetShell();
  respond(() => null);
});

describe("session results", () => {
  it("shows one result under Result without a caption", () => {
    render(<SessionResults results={[result(1)]} />);
    expect(screen.getByRole("heading").textContent).toBe("Result");
    expect(screen.queryByText(/^#/)).toBeNull();
    expect(screen.getByText("0.0 MB")).toBeTruthy();
    expect(screen.getByText("61s")).toBeTruthy();
  });

  it("numbers several results with the newest highest, and labels the upscale", () => {
    const upscale = { model: "balanced", videoPath: "/runs/2/up.mp4", videoUrl: "u", upscaler: "topaz", target: "4k", elapsedSeconds: 20 };
    render(<SessionResults results={[result(2, { model: "balanced", duration: "5", prompt: "Crane up reveal", upscale }), result(1)]} />);
    expect(screen.getByRole("heading").textContent).toBe("Results (2)");
    const articles = screen.getAllByRole("article");
    expect(articles[0].querySelector("p")?.textContent).toBe("#2 · balanced · 5s · “Crane up reveal”");
    expect(articles[1].querySelector("p")?.textContent).toBe("#1 · cinematic-pro · 10s");
    expect(within(articles[0]).getByText("balanced · 4K topaz")).toBeTruthy();
    // The upscaled card has a run time and no size.
    expect(within(articles[0]).getAllByText(/ MB$/)).toHaveLength(1);
  });

  it.each([
    ["/runs/1", [{ path: "/runs/1" }]],
    ["", []],
  ])("Open with the folder %j opens %j", (outputDir, opened) => {
    render(<SessionResults results={[result(1, { outputDir })]} />);
    fireEvent.click(screen.getByRole("button", { name: "Open" }));
    expect(callsOf("open_folder").map((c) => c.args)).toEqual(opened);
  });

  it("ignores a failing Open", async () => {
    respond(() => {
      throw "Failed to open folder: not found";
    });
    render(<SessionResults results={[result(1)]} />);
    fireEvent.click(screen.getByRole("button", { name: "Open" }));
    await Promise.resolve();
    expect(callsOf("open_folder")).toHaveLength(1);
  });
});
