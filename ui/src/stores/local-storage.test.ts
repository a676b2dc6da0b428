import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// These values are read once when the script loads, so every case loads the stores afresh.
async function freshStores() {
  vi.resetModules();
  const theme = await import("./theme-store");
  const auth = await import("./auth-store");
  return { theme: theme.useThemeStore, auth: auth.useAuthStore };
}

describe("values kept in local storage", () => {
  beforeEach(() => {
    localStorage.clear();
    document.documentElement.removeAttribute("data-theme");
  });
  afterEach(() => vi.resetModules());

  it.each([
    ["light", "light", "light"],
    ["dark", "dark", null],
    ["Light", "dark", null],
    [null, "dark", null],
  ])("orvix.theme %s gives the %s theme, applied before any render", async (stored, theme, attribute) => {
    if (stored !== null) localStorage.setItem("orvix.theme", stored);
    const { theme: store } = await freshStores();
    expect(store.getState().theme).toBe(theme);
    expect(document.documentElement.getAttribute("data-theme")).toBe(attribute);
  });

  it("toggling writes the key and switches the attribute at once", async () => {
    const { theme: store } = await freshStores();
    store.getState().toggle();
    expect([store.getState().theme, localStorage.getItem("orvix.theme"), document.documentElement.dataset.theme]).toEqual([
      "light",
      "light",
      "light",
    ]);
    store.getState().toggle();
    expect([store.getState().theme, localStorage.getItem("orvix.theme"), document.documentElement.dataset.theme]).toEqual([
      "dark",
      "dark",
      undefined,
    ]);
  });

  it.each([
    ["true", true],
    ["TRUE", false],
    ["1", false],
    [null, false],
  ])("orvix_onboarding_seen %s means seen: %s", async (stored, seen) => {
    if (stored !== null) localStorage.setItem("orvix_onboarding_seen", stored);
    const { auth } = await freshStores();
    expect(auth.getState().hasSeenOnboarding).toBe(seen);
  });

  it("dismissing the welcome writes the key", async () => {
    const { auth } = await freshStores();
    auth.getState().dismissOnboarding();
    expect(localStorage.getItem("orvix_onboarding_seen")).toBe("true");
    expect(auth.getState().hasSeenOnboarding).toBe(true);
  });

  it("starts with defaults and still switches the theme when storage is refused", async () => {
    const refuse = () => {
      throw new DOMException("The operation is insecure.", "SecurityError");
    };
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(refuse);
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(refuse);
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { theme, auth } = await freshStores();
    expect([theme.getState().theme, auth.getState().hasSeenOnboarding]).toEqual(["dark", false]);
    theme.getState().setTheme("light");
    auth.getState().dismissOnboarding();
    expect([theme.getState().theme, document.documentElement.dataset.theme, auth.getState().hasSeenOnboarding]).toEqual([
      "light",
      "light",
      true,
    ]);
  });
});
