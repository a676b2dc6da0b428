import { describe, expect, it } from "vitest";
import { rail, ready, signedIn, useBrowser } from "./harness";
import { emitEvent, release, screenshot, sentCalls } from "./support";

const { open } = useBrowser();

describe("start-up gate", () => {
  it("walks from checking through installing and a failure to the open application", async () => {
    const { page } = await open({
      answers: { check_ffmpeg_status: [{ hold: true }], install_ffmpeg: [{ hold: true }] },
    });
    await page.getByText("Starting up...").waitFor();
    await screenshot(page, "gate-checking");

    await release(page, "check_ffmpeg_status", { value: "missing" });
    await page.getByText("Setting up for first use").waitFor();
    await page.getByText("Downloading video tools. This only happens once.").waitFor();
    await screenshot(page, "gate-installing");

    await release(page, "install_ffmpeg", { error: "Failed to download ffmpeg: 503 Service Unavailable" });
    await page.getByText("Setup failed").waitFor();
    await page.getByText("Failed to download ffmpeg: 503 Service Unavailable").waitFor();
    expect(await rail(page).count()).toBe(0);
    await screenshot(page, "gate-error");

    await page.getByRole("button", { name: "Retry" }).click();
    await page.getByText("Setting up for first use").waitFor();
    await release(page, "install_ffmpeg", { value: "ffmpeg version 6.1" });
    await rail(page).waitFor();
    await screenshot(page, "gate-opened");

    const cmds = (await sentCalls(page)).map((c) => c.cmd);
    expect(cmds.filter((c) => c === "check_ffmpeg_status")).toHaveLength(1);
    expect(cmds.filter((c) => c === "install_ffmpeg")).toHaveLength(2);
    expect(cmds).toEqual(expect.arrayContaining(["load_credentials", "load_history", "event.listen"]));
  });
});

describe("navigation rail", () => {
  it("switches views and shows no credits button when signed out", async () => {
    const { page } = await open({ answers: ready });
    await rail(page).waitFor();
    for (const [label, heading] of [["History", "History"], ["Settings", "Settings"], ["New", "New Transition"]]) {
      await rail(page).getByRole("button", { name: label, exact: true }).click();
      await page.getByRole("heading", { name: heading, exact: true }).waitFor();
      expect(await rail(page).getByRole("button", { name: label, exact: true }).getAttribute("aria-current")).toBe("page");
    }
    expect(await page.getByRole("button", { name: /credits — click to purchase more/ }).count()).toBe(0);
    await screenshot(page, "rail-signed-out");
  });

  it("shows the balance once the user record has arrived and opens Credits", async () => {
    const { page } = await open({ answers: signedIn });
    const credits = page.getByRole("button", { name: "12 credits — click to purchase more" });
    await credits.waitFor();
    expect(await credits.innerText()).toContain("12");
    await credits.click();
    await page.getByRole("heading", { name: "Credits", exact: true }).waitFor();
    await screenshot(page, "rail-signed-in-credits");
    const box = await rail(page).boundingBox();
    expect(box?.width).toBe(64);
  });

  it("opens every view at its top, however far the last one was scrolled", async () => {
    // Enough runs that the History list scrolls too.
    const entries = Array.from({ length: 10 }, (_, i) => ({
      id: `e${i}`,
      timestamp: `2026-03-0${1 + (i % 9)}T09:15:30.000Z`,
      clipA: `/clips/a${i}.mov`,
      clipB: `/clips/b${i}.mov`,
      models: ["balanced"],
      prompt: "",
      duration: "5",
      outputDir: `/clips/gen_${i}`,
      results: [],
      upscaled: [],
    }));
    const { page } = await open({
      answers: { ...signedIn, load_history: [{ value: entries }] },
      viewport: { width: 900, height: 600 },
      storage: { orvix_onboarding_seen: "true" },
    });
    const credits = page.getByRole("button", { name: "12 credits — click to purchase more" });
    await credits.waitFor();
    const main = page.locator("main");
    const railButton = (name: string) => rail(page).getByRole("button", { name, exact: true });
    const views = [
      ["Settings", railButton("Settings")],
      ["Credits", credits],
      ["History", railButton("History")],
      ["New Transition", railButton("New")],
    ] as const;
    for (const [heading, button] of views) {
      const scrolled = await main.evaluate((m) => {
        m.scrollTo({ top: m.scrollHeight });
        return m.scrollTop;
      });
      expect(scrolled, `the view before ${heading} scrolls`).toBeGreaterThan(0);
      await button.click();
      const title = page.getByRole("heading", { name: heading, exact: true });
      await title.waitFor();
      expect(await main.evaluate((m) => m.scrollTop), heading).toBe(0);
      const [top, box] = [await main.boundingBox(), await title.boundingBox()];
      expect(box!.y, heading).toBeGreaterThanOrEqual(top!.y);
    }
  });

  it("never shows the credits button when the stored sign-in is refused", async () => {
    const { page } = await open({ answers: { ...signedIn, server_get_me: [{ error: "Unauthorized" }] } });
    await rail(page).waitFor();
    await expect.poll(async () => (await sentCalls(page)).some((c) => c.cmd === "save_credentials")).toBe(true);
    expect(await page.getByRole("button", { name: /credits — click/ }).count()).toBe(0);
    const save = (await sentCalls(page)).find((c) => c.cmd === "save_credentials");
    expect(save?.args).toEqual({ authToken: null, falKey: null });
  });

  it("keeps the stored sign-in through a start without the service and signs in once it answers", async () => {
    const offline = "Request failed: Failed to connect to 127.0.0.1 port 8787 after 0 ms: Couldn't connect to server";
    const { page } = await open({ answers: { ...signedIn, server_get_me: [{ error: offline }, { value: { id: "u1", email: "me@example.org", credits: 12 } }] }, clock: true });
    await rail(page).waitFor();
    const asked = async () => (await sentCalls(page)).filter((c) => c.cmd === "server_get_me").length;
    await expect.poll(asked).toBe(1);
    expect(await page.getByRole("button", { name: /credits — click/ }).count()).toBe(0);
    await page.clock.runFor(10_000);
    await page.getByRole("button", { name: "12 credits — click to purchase more" }).waitFor();
    expect(await asked()).toBe(2);
    expect((await sentCalls(page)).filter((c) => c.cmd === "save_credentials")).toEqual([]);
  });
});

describe("theme", () => {
  it.each([
    ["light", "light", "rgb(247, 247, 249)"],
    ["dark", null, "rgb(10, 10, 15)"],
    ["Light", null, "rgb(10, 10, 15)"],
    [null, null, "rgb(10, 10, 15)"],
  ])("stored %s is applied before the first render", async (stored, attribute, background) => {
    const { page } = await open({ answers: signedIn, storage: stored === null ? {} : { "orvix.theme": stored } });
    await rail(page).waitFor();
    expect(await page.evaluate(() => document.documentElement.getAttribute("data-theme"))).toBe(attribute);
    expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe(background);
    await screenshot(page, `theme-${stored ?? "unset"}`);
  });

  it("draws the gate and the wordmark in the stored theme after a reload", async () => {
    const { page } = await open({ answers: { check_ffmpeg_status: [{ hold: true }] } });
    await page.getByText("Starting up...").waitFor();
    const wordmarkFill = () => page.locator("svg[aria-label=Orvix]").first().getAttribute("fill");
    expect(await wordmarkFill()).toBe("#fff");
    await page.evaluate(() => localStorage.setItem("orvix.theme", "light"));
    await page.reload();
    await page.getByText("Starting up...").waitFor();
    expect(await wordmarkFill()).toBe("#18181b");
    expect(await page.evaluate(() => getComputedStyle(document.body).color)).toBe("rgb(24, 24, 27)");
    await screenshot(page, "gate-checking-light");
  });
});

describe("deep links", () => {
  it("signs in from a delivered link and shows the new balance", async () => {
    const { page } = await open({
      answers: {
        ...ready,
        server_verify: [{ value: { token: "svc-token", user: { id: "u2", email: "new@example.org", credits: 25 } } }],
      },
    });
    await rail(page).waitFor();
    await expect.poll(async () => (await sentCalls(page)).some((c) => c.cmd === "event.listen")).toBe(true);
    await emitEvent(page, "deep-link", ["orvix://app/payment-cancel", "orvix://app/auth/verify?token=abc"]);
    await emitEvent(page, "deep-link", ["orvix://auth/verify?token=ignored", "orvix://app/auth/verify?token=a%2Bb"]);
    await page.getByRole("button", { name: "25 credits — click to purchase more" }).waitFor();
    const calls = await sentCalls(page);
    expect(calls.find((c) => c.cmd === "event.listen")?.args).toEqual({ event: "deep-link" });
    expect(calls.filter((c) => c.cmd === "server_verify").map((c) => c.args)).toEqual([{ token: "a+b" }]);
    expect(calls.filter((c) => c.cmd === "save_credentials").map((c) => c.args)).toEqual([{ authToken: "svc-token", falKey: null }]);
    await screenshot(page, "deep-link-signed-in");
  });
});
