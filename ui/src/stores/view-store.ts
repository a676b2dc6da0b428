import { create } from "zustand";

export type View = "generate" | "history" | "credits" | "settings";

export type ViewStore = { view: View; setView: (view: View) => void };

export const useViewStore = create<ViewStore>()((set) => ({
  view: "generate",
  setView: (view) => set({ view }),
}));
