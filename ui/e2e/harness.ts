// Hooks shared by the browser test files: one browser and one page server per file, and checks that
// every page ran without script errors and fetched nothing but the served page.
import { afterAll, afterEach, beforeAll, expect } from "vitest";
import type { Page } from "playwright-core";
import { launchBrowser, openPage, serveDist, type OpenedPage, type Scenario } from "./support";

export function useBrowser(): { open: (scenario: Scenario) => Promise<OpenedPage> } {
  let server: Awaited<ReturnType<typeof serveDist>>;
  let browser: Awaited<ReturnType<typeof launchBrowser>>;
  let opened: OpenedPage | null = null;

  beforeAll(async () => {
    server = await serveDist();
    browser = await launchBrowser();
  });

  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  afterEach(async () => {
    if (!opened) return;
    const { page, errors, requests } = opened;
    opened = null;
    // One profile serves every test, so nothing stored may reach the next one.
    await page.evaluate(() => localStorage.clear());
    await page.close();
    expect(errors).toEqual([]);
    expect(requests.filter((url) => !url.startsWith(server.url))).toEqual([]);
  });

  return {
    open: async (scenario) => {
      opened = await openPage(browser.context, server.url, scenario);
      return opened;
    },
  };
}

export const rail = (page: Page) => page.getByRole("navigation", { name: "Main" });

export const ready: Scenario["answers"] = { check_ffmpeg_status: [{ value: "ready" }] };

export const signedIn: Scenario["answers"] = {
  ...ready,
  load_credentials: [{ value: { auth_token: "tok", fal_key: null } }],
  server_get_me: [{ value: { id: "u1", email: "me@example.org", credits: 12 } }],
};
