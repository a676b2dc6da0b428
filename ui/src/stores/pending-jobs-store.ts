import { create } from "zustand";
import { loadPendingJobs, savePendingJobs } from "../lib/commands";
import { isPendingJob, type JobWait, type PendingJob } from "../lib/generation/pending-job";
import { listSaver } from "../lib/saved-list";
import { randomUuid } from "../lib/uuid";

/** A line the page shows about interrupted work until the user dismisses it. */
export type JobNote = { id: string; text: string };

export type PendingJobsStore = {
  /** Every paid job not yet brought home, as stored. */
  jobs: PendingJob[];
  /** Whether the stored list has been read: only then is the file written, so that nothing stored is lost. */
  loaded: boolean;
  /** The ids of the jobs that were stored when the page started: those are the ones to resume. */
  storedIds: string[];
  /** The stored jobs this page has taken up to finish: each is taken once, by one sign-in. */
  taken: string[];
  /** The ids of the jobs being finished now. */
  resuming: string[];
  notes: JobNote[];
  /** What the user no longer wants to be told that a stored job waits for. */
  dismissedWaits: { id: string; wait: JobWait }[];
  loadJobs: () => Promise<void>;
  addJob: (job: PendingJob) => void;
  updateJob: (id: string, changes: Partial<PendingJob>) => PendingJob | undefined;
  removeJob: (id: string) => void;
  take: (ids: string[]) => void;
  setResuming: (id: string, on: boolean) => void;
  addNote: (text: string) => void;
  dismissNote: (id: string) => void;
  dismissWait: (id: string, wait: JobWait) => void;
};

const persist = listSaver(savePendingJobs, "pending jobs");

export const usePendingJobsStore = create<PendingJobsStore>()((set, get) => {
  const save = () => {
    if (get().loaded) persist(get().jobs);
  };
  return {
    jobs: [],
    loaded: false,
    storedIds: [],
    taken: [],
    resuming: [],
    notes: [],
    dismissedWaits: [],

    loadJobs: async () => {
      let stored: PendingJob[] = [];
      try {
        const value = await loadPendingJobs();
        if (Array.isArray(value)) stored = value.filter(isPendingJob);
      } catch (error) {
        // An unreadable file is kept aside by the next save; nothing can be resumed from it.
        console.error("Failed to load pending jobs:", error);
      }
      const ids = new Set(stored.map((job) => job.id));
      // Jobs accepted while the list was being read join the stored ones.
      const added = get().jobs.filter((job) => !ids.has(job.id));
      set({ jobs: [...stored, ...added], storedIds: [...ids], loaded: true });
      if (added.length > 0) save();
    },

    addJob: (job) => {
      set((s) => ({ jobs: [...s.jobs, job] }));
      save();
    },

    updateJob: (id, changes) => {
      set((s) => ({ jobs: s.jobs.map((job) => (job.id === id ? ({ ...job, ...changes } as PendingJob) : job)) }));
      save();
      return get().jobs.find((job) => job.id === id);
    },

    removeJob: (id) => {
      if (!get().jobs.some((job) => job.id === id)) return;
      set((s) => ({ jobs: s.jobs.filter((job) => job.id !== id) }));
      save();
    },

    take: (ids) => set((s) => ({ taken: [...s.taken, ...ids] })),

    setResuming: (id, on) =>
      set((s) => ({ resuming: on ? [...s.resuming.filter((x) => x !== id), id] : s.resuming.filter((x) => x !== id) })),

    addNote: (text) => set((s) => ({ notes: [...s.notes, { id: randomUuid(), text }] })),

    dismissNote: (id) => set((s) => ({ notes: s.notes.filter((note) => note.id !== id) })),

    dismissWait: (id, wait) => set((s) => ({ dismissedWaits: [...s.dismissedWaits, { id, wait }] })),
  };
});
