import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { openUrl, resetShell, respond } from "../../test/fake-shell";
import { resetStores, settle } from "../../test/stores";
import { useAuthStore } from "../../stores/auth-store";
import { CreditsScreen } from "./credits-screen";

vi.mock("../../lib/shell", () => import("../../test/fake-shell"));

beforeEach(() => {
  resetShell();
  resetStores();
  useAuthStore.setState({ authToken: "tok", user: { id: "u", credits: 3 }, credits: 3 });
});

afterEach(() => vi.useRealTimers());

describe("CreditsScreen", () => {
  it("shows Updating... until 600 ms after the refresh has finished, even when it failed", async () => {
    vi.useFakeTimers();
    respond(() => {
      throw "offline";
    });
    render(<CreditsScreen />);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
      await settle();
    });
    const button = screen.getByTitle("Refresh credit balance") as HTMLButtonElement;
    expect(button.textContent).toBe("Updating...");
    expect(button.disabled).toBe(true);
    act(() => vi.advanceTimersByTime(599));
    expect(button.textContent).toBe("Updating...");
    act(() => vi.advanceTimersByTime(1));
    expect(button.textContent).toBe("Refresh");
    expect(screen.getByText("3")).toBeTruthy();
  });

  it("writes a failed checkout to the console and makes the packs usable again", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    respond(() => {
      throw "Server error (HTTP 500): boom";
    });
    render(<CreditsScreen />);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: /^Buy Studio/ }));
      await settle();
    });
    expect(log).toHaveBeenCalledWith("Checkout failed:", "Server error (HTTP 500): boom");
    expect(openUrl).not.toHaveBeenCalled();
    expect((screen.getByRole("button", { name: /^Buy Studio/ }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("turns into the signed-out card at once on a sign-out", () => {
    render(<CreditsScreen />);
    expect(screen.getByText("Purchase credits")).toBeTruthy();
    act(() => useAuthStore.setState({ authToken: null, user: null, credits: 0 }));
    expect(screen.getByText("Sign in to view credits and purchase packs.")).toBeTruthy();
    expect(screen.queryByText("Purchase credits")).toBeNull();
  });

  it.each([
    ["Starter", ["Starter", "$5", "5 credits"], null],
    ["Creator", ["$10", "12 credits"], "Save 17%"],
    ["Editor", ["$20", "28 credits"], "Save 29%"],
    ["Pro", ["$50", "$0.63/cr", "Most Popular"], "Save 38%"],
    ["Studio", ["$100", "$0.59/cr"], "Save 41%"],
  ])("the %s card", (label, parts, saving) => {
    render(<CreditsScreen />);
    const card = screen.getByRole("button", { name: new RegExp(`^Buy ${label}:`) });
    for (const part of parts) expect(card.textContent).toContain(part);
    if (saving) expect(card.textContent).toContain(saving);
    else expect(card.textContent).not.toContain("Save");
  });
});
