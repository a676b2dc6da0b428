import { create } from "zustand";
import { loadHistory, saveHistory, type HistoryEntry } from "../lib/commands";
import { listSaver } from "../lib/saved-list";

export type HistoryStore = {
  entries: HistoryEntry[];
  selectedEntry: HistoryEntry | null;
  /** Whether the stored list has been read (or failed to read): only then may an addition be saved over it. */
  loaded: boolean;
  /**
   * These two resolve once the change is on disk and reject when its write failed, so that a paid
   * job is forgotten only after the record of its video is stored.
   */
  addEntry: (entry: HistoryEntry) => Promise<void>;
  updateEntry: (id: string, changes: Partial<HistoryEntry>) => Promise<void>;
  selectEntry: (entry: HistoryEntry | null) => void;
  removeEntry: (id: string) => void;
  loadEntries: () => Promise<void>;
};

const persist = listSaver(saveHistory, "history");

export const useHistoryStore = create<HistoryStore>()((set, get) => ({
  entries: [],
  selectedEntry: null,
  loaded: false,
  addEntry: (entry) => {
    set({ entries: [entry, ...get().entries] });
    return persist(get().entries);
  },
  updateEntry: (id, changes) => {
    const { entries, selectedEntry } = get();
    set({
      entries: entries.map((e) => (e.id === id ? { ...e, ...changes } : e)),
      selectedEntry: selectedEntry?.id === id ? { ...selectedEntry, ...changes } : selectedEntry,
    });
    return persist(get().entries);
  },
  selectEntry: (selectedEntry) => set({ selectedEntry }),
  removeEntry: (id) => {
    const { entries, selectedEntry } = get();
    set({
      entries: entries.filter((e) => e.id !== id),
      selectedEntry: selectedEntry?.id === id ? null : selectedEntry,
    });
    void persist(get().entries);
  },
  loadEntries: async () => {
    try {
      const entries = await loadHistory();
      if (Array.isArray(entries)) set({ entries });
    } catch {
      // The list stays empty; the History view shows no entries.
    }
    set({ loaded: true });
  },
}));
