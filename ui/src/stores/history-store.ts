import { create } from "zustand";
import { loadHistory, saveHistory, type HistoryEntry } from "../lib/commands";

export type HistoryStore = {
  entries: HistoryEntry[];
  selectedEntry: HistoryEntry | null;
  addEntry: (entry: HistoryEntry) => void;
  updateEntry: (id: string, changes: Partial<HistoryEntry>) => void;
  selectEntry: (entry: HistoryEntry | null) => void;
  removeEntry: (id: string) => void;
  loadEntries: () => Promise<void>;
};

// Saves run in parallel on the native side and may finish in any order, so at most one is in
// flight: a change made meanwhile is saved once it ends, and the file ends with the latest list.
let saving = false;
let pending: HistoryEntry[] | null = null;

function persist(entries: HistoryEntry[]): void {
  if (saving) {
    pending = entries;
    return;
  }
  saving = true;
  saveHistory(entries)
    .catch((error) => console.error("Failed to persist history:", error))
    .finally(() => {
      saving = false;
      const next = pending;
      pending = null;
      if (next) persist(next);
    });
}

export const useHistoryStore = create<HistoryStore>()((set, get) => ({
  entries: [],
  selectedEntry: null,
  addEntry: (entry) => {
    set({ entries: [entry, ...get().entries] });
    persist(get().entries);
  },
  updateEntry: (id, changes) => {
    const { entries, selectedEntry } = get();
    set({
      entries: entries.map((e) => (e.id === id ? { ...e, ...changes } : e)),
      selectedEntry: selectedEntry?.id === id ? { ...selectedEntry, ...changes } : selectedEntry,
    });
    persist(get().entries);
  },
  selectEntry: (selectedEntry) => set({ selectedEntry }),
  removeEntry: (id) => {
    const { entries, selectedEntry } = get();
    set({
      entries: entries.filter((e) => e.id !== id),
      selectedEntry: selectedEntry?.id === id ? null : selectedEntry,
    });
    persist(get().entries);
  },
  loadEntries: async () => {
    try {
      const entries = await loadHistory();
      if (Array.isArray(entries)) set({ entries });
    } catch {
      // The list stays empty; the History view shows no entries.
    }
  },
}));
