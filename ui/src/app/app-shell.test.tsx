import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { calls, emit, names, resetShell, respond } from "../test/fake-shell";
import { resetStores, settle } from "../test/stores";
import { useAuthStore } from "../stores/auth-store";
import { useGenerationStore, type Step } from "../stores/generation-store";
import { useViewStore } from "../stores/view-store";
import { AppShell } from "./app-shell";

vi.mock("../lib/shell", () => import("../test/fake-shell"));

type Script = Record<string, Array<unknown | Error>>;

/** Answers each command from its own queue; an Error entry rejects with its message as a string. */
function script(table: Script) {
  respond((name) => {
    const queue = table[name];
    if (!queue || queue.length === 0) return name === "load_history" ? [] : null;
    const next = queue.length > 1 ? queue.shift() : queue[0];
    if (next instanceof Error) throw next.message;
    return next;
  });
}

async function mount() {
  render(<AppShell />);
  await act(() => settle(20));
}

describe("AppShell start-up gate", () => {
  beforeEach(() => {
    resetShell();
    resetStores();
  });

  it("opens at once when FFmpeg is ready, after starting the loads behind it", async () => {
    script({ check_ffmpeg_status: ["ready"], load_credentials: [{}] });
    await mount();
    expect(screen.getByRole("navigation", { name: "Main" })).toBeTruthy();
    expect(names()).toEqual(expect.arrayContaining(["check_ffmpeg_status", "load_credentials", "load_history"]));
    expect(names()).not.toContain("install_ffmpeg");
  });

  it("installs when the status is anything but ready", async () => {
    let finish!: (v: string) => void;
    respond((name) => {
      if (name === "check_ffmpeg_status") return "missing";
      if (name === "install_ffmpeg") return new Promise((r) => (finish = r));
      return name === "load_history" ? [] : {};
    });
    await mount();
    expect(screen.getByText("Setting up for first use")).toBeTruthy();
    expect(screen.getByText("Downloading video tools. This only happens once.")).toBeTruthy();
    await act(async () => {
      finish("ffmpeg version 6.1");
      await settle();
    });
    expect(screen.getByRole("navigation", { name: "Main" })).toBeTruthy();
  });

  it("shows a failed check and retries with the installation alone", async () => {
    script({
      check_ffmpeg_status: [new Error("Failed to inspect ffmpeg: permission denied")],
      install_ffmpeg: [new Error("Download failed: 503 Service Unavailable"), "FFmpeg installed"],
    });
    await mount();
    expect(screen.getByText("Setup failed")).toBeTruthy();
    expect(screen.getByText("Failed to inspect ffmpeg: permission denied")).toBeTruthy();

    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Retry" }));
      await settle();
    });
    expect(screen.getByText("Download failed: 503 Service Unavailable")).toBeTruthy();

    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Retry" }));
      await settle();
    });
    expect(screen.getByRole("navigation", { name: "Main" })).toBeTruthy();
    expect(names().filter((n) => n === "check_ffmpeg_status")).toHaveLength(1);
    expect(names().filter((n) => n === "install_ffmpeg")).toHaveLength(2);
  });

  it("signs in from a deep link that arrives while the gate is shown", async () => {
    script({
      check_ffmpeg_status: [new Promise(() => {})],
      load_credentials: [{}],
      server_verify: [{ token: "svc", user: { id: "u", credits: 9 } }],
    });
    await mount();
    await act(async () => {
      emit("deep-link", ["orvix://app/payment-cancel", "orvix://app/auth/verify?token=abc"]);
      await settle();
    });
    expect(useAuthStore.getState()).toMatchObject({ authToken: null });
    await act(async () => {
      emit("deep-link", ["orvix://app/auth/verify?token=abc"]);
      await settle();
    });
    expect(calls.find((c) => c.name === "server_verify")?.args).toEqual({ token: "abc" });
    expect(useAuthStore.getState()).toMatchObject({ authToken: "svc", credits: 9 });
  });
});

describe("navigation rail", () => {
  beforeEach(async () => {
    resetShell();
    resetStores();
    script({ check_ffmpeg_status: ["ready"], load_credentials: [{}] });
  });

  it("shows the credits button only with a user record", async () => {
    await mount();
    expect(screen.queryByRole("button", { name: /credits — click to purchase more/ })).toBeNull();
    act(() => useAuthStore.setState({ user: { id: "u", credits: 12 }, credits: 12 }));
    fireEvent.click(screen.getByRole("button", { name: "12 credits — click to purchase more" }));
    expect(useViewStore.getState().view).toBe("credits");
    expect(screen.getByRole("heading", { name: "Credits" })).toBeTruthy();
  });

  it.each([
    ["History", "history"],
    ["Settings", "settings"],
  ] as const)("%s switches the view", async (label, view) => {
    await mount();
    fireEvent.click(screen.getByRole("button", { name: label }));
    expect(useViewStore.getState().view).toBe(view);
    expect(screen.getByRole("button", { name: label }).getAttribute("aria-current")).toBe("page");
  });

  it.each<[Step, boolean]>([
    ["idle", true],
    ["complete", true],
    ["failed", true],
    ["extracting", false],
    ["generating", false],
    ["downloading", false],
    ["upscaling", false],
  ])("New during step %s resets the run: %s", async (step, resets) => {
    await mount();
    act(() => {
      useViewStore.setState({ view: "history" });
      useGenerationStore.setState({ step, clipA: "/a.mp4", model: "fast", sessionResults: [{} as never] });
    });
    fireEvent.click(screen.getByRole("button", { name: "New" }));
    expect(useViewStore.getState().view).toBe("generate");
    expect(useGenerationStore.getState()).toMatchObject(
      resets ? { step: "idle", clipA: null, model: "balanced", sessionResults: [] } : { step, clipA: "/a.mp4", model: "fast" },
    );
  });
});
