import { describe, expect, it } from "vitest";
import { signedIn, useBrowser } from "./harness";
import { release, sentCalls } from "./support";

const { open } = useBrowser();

const dialogCalls = async (page: Parameters<typeof sentCalls>[0]) => (await sentCalls(page)).filter((c) => c.cmd === "dialog.open").length;

describe("the clip drop zones' file dialog", () => {
  it("opens once for a double click, and again for a click once it has answered", async () => {
    const { page } = await open({
      answers: { ...signedIn, "dialog.open": [{ hold: true }, { value: "/Users/me/clips/street.mov" }] },
    });
    // By their ids, which stay while their names change with the file they hold.
    const zoneA = page.locator('[data-zone="clip-a"]');
    const zoneB = page.locator('[data-zone="clip-b"]');
    await zoneA.dblclick();
    await zoneB.click();
    await zoneB.press("Enter");
    expect(await dialogCalls(page)).toBe(1);

    await release(page, "dialog.open", { value: "/Users/me/clips/harbour.mov" });
    await page.getByRole("button", { name: "Clip A: harbour.mov" }).waitFor();
    await zoneB.click();
    await page.getByRole("button", { name: "Clip B: street.mov" }).waitFor();
    expect(await dialogCalls(page)).toBe(2);
  });
});
