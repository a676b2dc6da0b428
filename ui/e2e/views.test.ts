import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { rail, signedIn, useBrowser } from "./harness";
import { emitEvent, fixtureBase64, release, screenshot, sentCalls, type Scenario } from "./support";

const { open } = useBrowser();

const SIZES = [
  { width: 1200, height: 800 },
  { width: 900, height: 600 },
];
const THEMES = ["dark", "light"] as const;
const RUN = "/Users/me/clips/gen_transition_2026-03-01T0915";

const entries = [
  {
    id: "e1",
    timestamp: "2026-03-01T09:15:30.123Z",
    clipA: "/Users/me/clips/harbour.jpg",
    clipB: "/Users/me/clips/street.jpg",
    models: ["cinematic-pro"],
    prompt: "Slow dolly forward",
    duration: "10",
    outputDir: RUN,
    results: [{ model: "cinematic-pro", videoPath: `${RUN}/transition_cinematic_pro.mp4`, videoUrl: "https://cdn.test/v1.mp4", elapsedSeconds: 96.4, sizeMb: 18.2 }],
    upscaled: [{ model: "cinematic-pro", videoPath: `${RUN}/transition_upscaled_topaz.mp4`, upscaler: "topaz", target: "2k" }],
  },
  {
    id: "e2",
    timestamp: "2026-02-27T18:02:11.000Z",
    clipA: "/Users/me/stills/harbour.jpg",
    clipB: "/Users/me/stills/street.jpg",
    models: ["kling-o3"],
    prompt: "",
    duration: "5",
    outputDir: "/Users/me/stills/gen_transition_2026-02-27T1802",
    results: [{ model: "kling-o3", elapsedSeconds: 70, sizeMb: 9.1 }],
    upscaled: [],
  },
  {
    id: "e3",
    timestamp: "2026-02-20T08:00:00.000Z",
    clipA: "/Volumes/old/a.mov",
    clipB: "/Volumes/old/b.mov",
    models: ["kling"],
    prompt: "Crane up reveal over the rooftops at dusk, then settle on the bell tower",
    duration: "5",
    outputDir: "/Volumes/old/gen",
    results: [{ model: "kling", videoPath: "/Volumes/old/gen/moved-away.mp4", elapsedSeconds: 50, sizeMb: 7 }],
    upscaled: [],
  },
];

const withHistory: Scenario["answers"] = { ...signedIn, load_history: [{ value: entries }], "app.version": [{ value: "1.0.2" }] };

const heading = (page: Page, name: string) => page.getByRole("heading", { name, exact: true });
const calledWith = async (page: Page, cmd: string) => (await sentCalls(page)).filter((c) => c.cmd === cmd).map((c) => c.args);
// save_history keeps two lists: the history, and with `pendingJobs` the paid jobs not yet home.
const historySaves = async (page: Page) => (await calledWith(page, "save_history")).filter((a) => a.pendingJobs !== true);
const jobSaves = async (page: Page) => (await calledWith(page, "save_history")).filter((a) => a.pendingJobs === true);

/** Drops files the way the shell reports them: window coordinates of the webview. */
async function dropOnto(page: Page, zone: string, paths: string[]) {
  const box = await page.locator(`[data-zone="${zone}"]`).boundingBox();
  if (!box) throw new Error(`zone ${zone} is not shown`);
  await emitEvent(page, "drag-drop", { paths, position: { x: box.x + box.width / 2, y: box.y + box.height / 2 } });
}

async function noSideways(page: Page) {
  const overflow = await page.evaluate(() => {
    const main = document.querySelector("main")!;
    return main.scrollWidth - main.clientWidth;
  });
  expect(overflow).toBeLessThanOrEqual(0);
}

describe("every view on both themes at both window sizes", () => {
  it.each(THEMES.flatMap((theme) => SIZES.map((size) => [theme, size] as const)))("%s at %o", async (theme, viewport) => {
    const { page } = await open({ answers: withHistory, viewport, storage: { "orvix.theme": theme } });
    const tag = `${theme}-${viewport.width}x${viewport.height}`;
    await page.getByRole("button", { name: "12 credits — click to purchase more" }).waitFor();

    await heading(page, "New Transition").waitFor();
    await noSideways(page);
    await screenshot(page, `new-${tag}`);

    await rail(page).getByRole("button", { name: "History", exact: true }).click();
    await page.getByText("CINEMATIC-PRO · 1 result — \"Slow dolly forward\"").waitFor();
    await noSideways(page);
    await screenshot(page, `history-${tag}`);

    await page.getByRole("button", { name: /Open run of/ }).first().click();
    await heading(page, "Upscaled Versions").waitFor();
    await noSideways(page);
    await screenshot(page, `history-detail-${tag}`);

    await rail(page).getByRole("button", { name: /credits — click/ }).click();
    await heading(page, "Purchase credits").waitFor();
    await noSideways(page);
    await screenshot(page, `credits-${tag}`);

    await rail(page).getByRole("button", { name: "Settings", exact: true }).click();
    await page.getByText("Version 1.0.2").waitFor();
    await noSideways(page);
    await screenshot(page, `settings-${tag}`);
  });

  it("welcomes a visitor who is signed out and never dismissed it", async () => {
    const { page } = await open({ answers: { check_ffmpeg_status: [{ value: "ready" }] }, viewport: SIZES[1] });
    await heading(page, "Welcome to Orvix").waitFor();
    await screenshot(page, "new-welcome-900x600");
    await page.getByRole("button", { name: "Skip for now" }).click();
    expect(await heading(page, "Welcome to Orvix").count()).toBe(0);
    expect(await page.evaluate(() => localStorage.getItem("orvix_onboarding_seen"))).toBe("true");
    await page.getByRole("button", { name: "Sign In to Generate" }).waitFor();
    expect(await page.getByRole("button", { name: "Sign In to Generate" }).isDisabled()).toBe(true);
    expect(await page.getByLabel("Cost").innerText()).toContain("/ 0 available");
    await screenshot(page, "new-signed-out-900x600");
  });
});

describe("a generation run", () => {
  const clipA = "/Users/me/clips/harbour.jpg";
  const clipB = "/Users/me/clips/street.jpg";
  const runAnswers = (extra: Scenario["answers"] = {}): Scenario["answers"] => ({
    ...signedIn,
    "fs.read_file": [{ value: fixtureBase64("harbour.jpg") }, { value: fixtureBase64("street.jpg") }],
    extract_frames: [{ value: { first_frame_path: "a", last_frame_path: "b", first_frame_base64: "data:image/jpeg;base64,AA", last_frame_base64: "data:image/jpeg;base64,BB" } }],
    server_upload_frame: [{ value: "https://cdn.test/frame-a.jpg" }, { value: "https://cdn.test/frame-b.jpg" }],
    server_generate: [{ hold: true }],
    download_video: [{ value: "12.3 MB" }],
    server_get_credits: [{ value: { credits: 9 } }],
    ...extra,
  });

  async function dropBothClips(page: Page) {
    await page.getByRole("button", { name: "12 credits — click to purchase more" }).waitFor();
    await expect.poll(async () => (await calledWith(page, "event.listen")).some((a) => a.event === "drag-drop")).toBe(true);
    // Three files onto clip A: only the first counts; a text file is ignored.
    await dropOnto(page, "clip-a", [clipA, "/Users/me/clips/other.mp4", "/Users/me/clips/third.mp4"]);
    await page.getByRole("img", { name: "Clip A" }).waitFor();
    await dropOnto(page, "clip-b", ["/Users/me/notes.txt"]);
    await dropOnto(page, "clip-b", [clipB]);
    await page.getByRole("img", { name: "Clip B" }).waitFor();
    expect(await calledWith(page, "fs.read_file")).toEqual([{ path: clipA }, { path: clipB }]);
  }

  it("goes from two dropped clips to the result and its history entry", async () => {
    const { page } = await open({ answers: runAnswers() });
    await dropBothClips(page);
    await page.getByRole("button", { name: "Slow dolly forward" }).click();
    await screenshot(page, "run-clips-dropped");

    await page.getByRole("button", { name: "Generate Transition" }).click();
    await page.getByText("Orvix is generating...").waitFor();
    expect(await page.getByRole("button", { name: "Generating..." }).isDisabled()).toBe(true);
    await page.getByRole("region", { name: "Progress" }).scrollIntoViewIfNeeded();
    await screenshot(page, "run-generating");

    await release(page, "server_generate", { value: { status: "completed", video_url: "https://cdn.test/out.mp4" } });
    await page.getByText("Complete!").waitFor();
    await heading(page, "Result").waitFor();
    expect(await page.locator("figcaption").innerText()).toMatch(/^BALANCED\s/);
    await page.getByText("12.3 MB").waitFor();
    await page.getByRole("button", { name: "Regenerate" }).waitFor();
    await page.getByRole("button", { name: "Start Fresh (New Clips)" }).waitFor();
    await page.getByRole("button", { name: "9 credits — click to purchase more" }).waitFor();
    // The downloaded video plays from the local-file scheme.
    await expect.poll(() => page.locator("video").first().evaluate((v: HTMLVideoElement) => v.readyState)).toBeGreaterThan(0);
    expect(await page.getByText("Failed to load video").count()).toBe(0);
    await screenshot(page, "run-complete");

    const [extract] = await calledWith(page, "extract_frames");
    expect(extract).toMatchObject({ clipA, clipB, outputDir: expect.stringMatching(/^\/Users\/me\/clips\/gen_transition_\d{4}-\d\d-\d\dT\d{4}$/), newFolder: true });
    const [generate] = await calledWith(page, "server_generate");
    expect(generate.request).toMatchObject({ prompt: "Slow dolly forward", first_frame_base64: "https://cdn.test/frame-a.jpg" });
    const [save] = await historySaves(page);
    expect((save.entries as Array<{ clipA: string; prompt: string }>)[0]).toMatchObject({ clipA, prompt: "Slow dolly forward" });
    // The paid job was kept from the service's acceptance until the run was recorded.
    const jobs = await jobSaves(page);
    expect((jobs[0].entries as Array<{ kind: string; entry: { clipA: string } }>)[0]).toMatchObject({ kind: "run", entry: { clipA } });
    expect(jobs.at(-1)).toEqual({ entries: [], pendingJobs: true });

    await page.getByRole("button", { name: "Open" }).click();
    await expect.poll(() => calledWith(page, "open_folder")).toEqual([{ path: extract.outputDir }]);

    await page.getByRole("button", { name: "Start Fresh (New Clips)" }).click();
    await page.getByRole("button", { name: "Clip A: drop or click to browse" }).waitFor();
    expect(await heading(page, "Result").count()).toBe(0);
  });

  it("shows a failure with its card, and the card's retry starts a new run", async () => {
    const { page, reports } = await open({
      answers: runAnswers({ server_generate: [{ error: "Failed to connect to cdn.test port 443: Connection refused" }, { value: { status: "completed", video_url: "https://cdn.test/out.mp4" } }] }),
    });
    await dropBothClips(page);
    await page.getByRole("button", { name: "Generate Transition" }).click();
    const card = page.getByRole("alert", { name: "Connection problem" });
    await card.waitFor();
    await card.getByText("Details").click();
    await card.getByText("Failed to connect to cdn.test port 443: Connection refused").waitFor();
    expect(await page.getByRole("status").innerText()).toBe("Failed to connect to cdn.test port 443: Connection refused");
    await screenshot(page, "run-failed-network");
    await expect.poll(() => reports.map((r) => r.body)).toEqual([
      { message: "Failed to connect to cdn.test port 443: Connection refused", step: "generating", user_id: "u1" },
    ]);

    await card.getByRole("button", { name: "Retry" }).click();
    await page.getByText("Complete!").waitFor();
    expect(await calledWith(page, "extract_frames")).toHaveLength(2);
    expect(await page.getByRole("alert").count()).toBe(0);
  });

  it("sends the user to Credits from a credits failure", async () => {
    const { page } = await open({
      answers: runAnswers({ server_generate: [{ error: "Server error (HTTP 402): Insufficient credits" }] }),
      storage: { "orvix.theme": "light" },
    });
    await dropBothClips(page);
    await page.getByRole("button", { name: "Generate Transition" }).click();
    const card = page.getByRole("alert", { name: "Not enough credits" });
    await card.scrollIntoViewIfNeeded();
    await screenshot(page, "run-failed-credits-light");
    await card.getByRole("button", { name: "Buy credits" }).click();
    await heading(page, "Purchase credits").waitFor();
  });
});

describe("history", () => {
  it("opens an entry, upscales it, and deletes entries down to the empty list", async () => {
    const { page } = await open({
      answers: {
        ...withHistory,
        server_submit_upscale: [{ value: { status_url: "https://q/s", response_url: "https://q/r" } }],
        server_poll_upscale: [{ value: { status: "completed", video_url: "https://cdn.test/up.mp4" } }],
        download_video: [{ hold: true }],
      },
      clock: true,
    });
    await rail(page).getByRole("button", { name: "History", exact: true }).click();
    const rows = page.getByRole("button", { name: /Open run of/ });
    await expect.poll(() => rows.count()).toBe(3);
    await page.getByText("KLING-O3 · 1 result", { exact: true }).waitFor();

    // The entry without a remote URL cannot be upscaled.
    await rows.nth(1).click();
    await page.getByText("Remote URL not available for older entries. Regenerate first to enable upscaling.").waitFor();
    expect(await page.getByRole("button", { name: "Upscale (1 credit)" }).isDisabled()).toBe(true);
    await page.getByText("Models: KLING-O3 · Duration: 5s · Prompt: (default)").waitFor();
    await page.getByRole("button", { name: "← Back to History" }).click();

    // The moved video shows the card's load failure.
    await rows.nth(2).click();
    await page.getByText("Failed to load video").waitFor();
    await page.getByText("moved-away.mp4").waitFor();
    await screenshot(page, "history-detail-missing-video");
    await page.getByRole("button", { name: "← Back to History" }).click();

    await rows.nth(0).click();
    await page.getByText("CINEMATIC-PRO (2K TOPAZ)").waitFor();
    await page.getByRole("combobox").selectOption("4k");
    await page.getByRole("button", { name: "Upscale (1 credit)" }).click();
    await page.getByText("Upscaling...", { exact: true }).first().waitFor();
    await page.clock.runFor(5000);
    await page.getByText("Downloading upscaled video...").waitFor();
    await screenshot(page, "history-upscaling");
    // Off to the New view and back: the upscale is still shown under way, and not offered again.
    await rail(page).getByRole("button", { name: "New", exact: true }).click();
    await heading(page, "New Transition").waitFor();
    await rail(page).getByRole("button", { name: "History", exact: true }).click();
    await page.getByText("Downloading upscaled video...").waitFor();
    expect(await page.getByRole("button", { name: "Upscaling..." }).isDisabled()).toBe(true);
    // Another target stays open.
    expect(await page.getByRole("combobox").isDisabled()).toBe(false);
    // The entry's 2K video holds the name already, so the 4K one gets the next free name.
    await release(page, "download_video", { value: { path: `${RUN}/transition_upscaled_topaz-2.mp4`, size: "30.0 MB" } });
    await page.getByText("CINEMATIC-PRO (4K TOPAZ)").waitFor();
    expect(await calledWith(page, "server_submit_upscale")).toEqual([{ authToken: "tok", videoUrl: "https://cdn.test/v1.mp4", upscaler: "topaz", target: "4k" }]);
    expect(await calledWith(page, "download_video")).toEqual([{ url: "https://cdn.test/up.mp4", outputPath: `${RUN}/transition_upscaled_topaz.mp4`, newFile: true }]);
    const [saved] = await historySaves(page);
    expect((saved.entries as Array<{ upscaled: Array<{ videoPath: string }> }>)[0].upscaled.map((u) => u.videoPath)).toEqual([
      `${RUN}/transition_upscaled_topaz.mp4`,
      `${RUN}/transition_upscaled_topaz-2.mp4`,
    ]);
    await screenshot(page, "history-upscaled");

    await page.getByRole("button", { name: "← Back to History" }).click();
    for (let left = 3; left > 0; left--) {
      await page.getByRole("button", { name: "Delete" }).first().click();
      await expect.poll(() => rows.count()).toBe(left - 1);
    }
    await page.getByText("No generations yet").waitFor();
    await page.getByText("Your generation history will appear here").waitFor();
    await expect.poll(async () => (await historySaves(page)).at(-1)).toEqual({ entries: [] });
    await screenshot(page, "history-empty");
  });

  it("regenerates an entry into the New view", async () => {
    const { page } = await open({ answers: withHistory });
    await rail(page).getByRole("button", { name: "History", exact: true }).click();
    await page.getByRole("button", { name: /Open run of/ }).nth(1).click();
    await page.getByRole("button", { name: "Regenerate" }).click();
    await heading(page, "New Transition").waitFor();
    expect(await page.getByRole("combobox").nth(0).inputValue()).toBe("balanced");
    expect(await page.getByRole("combobox").nth(1).inputValue()).toBe("5");
    await page.getByText("harbour.jpg").waitFor();
    await page.getByRole("img", { name: "Clip A" }).waitFor();
    await screenshot(page, "history-regenerated");
  });
});

describe("credits", () => {
  it("opens the checkout page of the clicked pack and refreshes the balance", async () => {
    const { page } = await open({
      answers: { ...signedIn, server_create_checkout: [{ hold: true }], server_get_credits: [{ value: { credits: 40 } }] },
    });
    await rail(page).getByRole("button", { name: /credits — click/ }).click();
    const pro = page.getByRole("button", { name: "Buy Pro: 80 credits for $50" });
    await pro.getByText("$0.63/cr").waitFor();
    await pro.click();
    await expect.poll(() => calledWith(page, "server_create_checkout")).toEqual([{ authToken: "tok", pack: "pro" }]);
    for (const name of ["Starter", "Creator", "Editor", "Pro", "Studio"]) {
      expect(await page.getByRole("button", { name: new RegExp(`^Buy ${name}:`) }).isDisabled()).toBe(true);
    }
    await screenshot(page, "credits-checkout-pending");
    await release(page, "server_create_checkout", { value: { checkout_url: "https://checkout.test/c/pro" } });
    await expect.poll(() => calledWith(page, "opener.open_url")).toEqual([{ url: "https://checkout.test/c/pro" }]);
    await expect.poll(() => pro.isDisabled()).toBe(false);

    await page.getByRole("button", { name: "Refresh" }).click();
    await page.getByText("40", { exact: true }).first().waitFor();
    await page.getByRole("button", { name: "Refresh" }).waitFor();
  });
});

describe("settings", () => {
  it("walks the update panel through its states and restarts", async () => {
    const { page } = await open({
      answers: {
        ...withHistory,
        "updater.check": [{ hold: true }],
        "updater.download_and_install": [{ hold: true }],
      },
    });
    await rail(page).getByRole("button", { name: "Settings", exact: true }).click();
    const panel = page.getByRole("group", { name: "Updates" });
    const check = panel.getByRole("button", { name: "Check for Updates" });

    await check.click();
    await panel.getByText("Checking for updates...").waitFor();
    expect(await check.count()).toBe(0);
    await release(page, "updater.check", { value: null });
    await panel.getByText("You're on the latest version.").waitFor();
    expect(await panel.getByText("You're on the latest version.").evaluate((e) => getComputedStyle(e).color)).toBe("oklch(0.792 0.209 151.711)");
    await screenshot(page, "settings-update-latest");

    await check.click();
    await release(page, "updater.check", { error: "network unreachable" });
    await panel.getByText("network unreachable").waitFor();
    await screenshot(page, "settings-update-error");

    await check.click();
    await release(page, "updater.check", { value: { version: "1.1.0" } });
    await panel.getByText("Downloading 1.1.0...").waitFor();
    await screenshot(page, "settings-update-downloading");
    await release(page, "updater.download_and_install", { value: null });
    await panel.getByText("Update 1.1.0 installed. Restart to apply.").waitFor();
    await screenshot(page, "settings-update-ready");
    await panel.getByRole("button", { name: "Restart Now" }).click();
    await expect.poll(async () => (await sentCalls(page)).some((c) => c.cmd === "process.restart")).toBe(true);
  });

  it("signs in with a trimmed address, opens the links and signs out", async () => {
    const { page } = await open({
      answers: { check_ffmpeg_status: [{ value: "ready" }], server_login: [{ value: null }] },
      storage: { orvix_onboarding_seen: "true", "orvix.theme": "light" },
    });
    await rail(page).getByRole("button", { name: "Settings", exact: true }).click();
    const email = page.getByRole("textbox", { name: "Email" });
    const signIn = page.getByRole("button", { name: "Sign In" });
    await email.fill("   ");
    expect(await signIn.isDisabled()).toBe(true);
    await email.fill("  me@example.org ");
    await signIn.click();
    await page.getByText("Check your email").waitFor();
    expect(await calledWith(page, "server_login")).toEqual([{ email: "me@example.org" }]);
    await screenshot(page, "settings-check-email-light");
    await page.getByRole("button", { name: "Try a different email" }).click();
    // The e-mail field itself drops the blanks around the address.
    expect(await email.inputValue()).toBe("me@example.org");

    for (const text of ["Send feedback or report a bug", "Help & support", "Terms of Service", "Privacy Policy"]) {
      await page.getByRole("button", { name: text }).click();
    }
    await expect.poll(async () => (await calledWith(page, "opener.open_url")).map((a) => a.url)).toEqual([
      "mailto:support@orvix.app?subject=Orvix%20Feedback",
      "https://orvix.app/support",
      "https://orvix.app/terms",
      "https://orvix.app/privacy",
    ]);

    const theme = page.getByRole("switch", { name: "Theme" });
    expect(await theme.getAttribute("aria-checked")).toBe("true");
    await theme.click();
    expect(await page.evaluate(() => document.documentElement.getAttribute("data-theme"))).toBeNull();
    await page.getByText("Dark mode").waitFor();
  });
});
