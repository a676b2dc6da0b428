import { create } from "zustand";
import { readKey, writeKey } from "../lib/local-storage";

export type Theme = "light" | "dark";

export const THEME_KEY = "orvix.theme";

export type ThemeStore = { theme: Theme; setTheme: (theme: Theme) => void; toggle: () => void };

/** The light theme overrides the dark defaults through the attribute on the document element. */
export function applyTheme(theme: string): void {
  if (theme === "light") document.documentElement.setAttribute("data-theme", "light");
  else document.documentElement.removeAttribute("data-theme");
}

export function storedTheme(): Theme {
  return readKey(THEME_KEY) === "light" ? "light" : "dark";
}

export const useThemeStore = create<ThemeStore>()((set, get) => {
  const theme = storedTheme();
  applyTheme(theme);
  return {
    theme,
    setTheme: (next) => {
      writeKey(THEME_KEY, next);
      applyTheme(next);
      set({ theme: next });
    },
    toggle: () => get().setTheme(get().theme === "light" ? "dark" : "light"),
  };
});
