import { create } from "zustand";
import { loadPendingJobs, savePendingJobs } from "../lib/commands";
import { isPendingJob, jobLabel, localTime, unreadableReason, type JobWait, type PendingJob } from "../lib/generation/pending-job";
import { listSaver } from "../lib/saved-list";
import { randomUuid } from "../lib/uuid";

/** A line the page shows about interrupted work until the user dismisses it. */
export type JobNote = { id: string; text: string };

export type PendingJobsStore = {
  /** Every paid job not yet brought home, as stored. */
  jobs: PendingJob[];
  /**
   * Stored entries that this page cannot finish (another version's kind, a field missing): never
   * resumed, and written back as they were read, so that nothing stored is lost.
   */
  unread: unknown[];
  /** Whether the stored list has been read: only then is the file written, so that nothing stored is lost. */
  loaded: boolean;
  /** The ids of the jobs that were stored when the page started: those are the ones to resume. */
  storedIds: string[];
  /** The ids of the jobs the file holds: as read at the start, then as the last write that succeeded left it. */
  writtenIds: string[];
  /** The jobs whose failed write the user has been told of: told once, until a write holds them. */
  unwrittenTold: string[];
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
  /** Gives a taken job back, for the next sign-in of its account to take. */
  release: (id: string) => void;
  setResuming: (id: string, on: boolean) => void;
  addNote: (text: string) => void;
  dismissNote: (id: string) => void;
  dismissWait: (id: string, wait: JobWait) => void;
};

const jobIds = (list: unknown[]) => list.filter(isPendingJob).map((job) => job.id);

function unreadNote(value: unknown): string {
  const time = (value as { submittedAt?: unknown } | null)?.submittedAt;
  const when = typeof time === "string" && !Number.isNaN(Date.parse(time)) ? ` (of ${localTime(time)})` : "";
  return `Orvix cannot finish an entry of its stored paid jobs${when}: ${unreadableReason(value)}. The entry stays stored as it is.`;
}

export const usePendingJobsStore = create<PendingJobsStore>()((set, get) => {
  const write = async (list: unknown[]) => {
    let answer;
    try {
      answer = await savePendingJobs(list);
    } catch (error) {
      // Said at once, once per job: a window closed now would lose the job, the service keeps it paid.
      const { writtenIds, unwrittenTold, addNote } = get();
      const unwritten = list.filter(isPendingJob).filter((job) => !writtenIds.includes(job.id) && !unwrittenTold.includes(job.id));
      for (const job of unwritten) {
        addNote(`Orvix could not write down the paid job for ${jobLabel(job)}: ${String(error)}. Keep Orvix open until its video is home.`);
      }
      set((s) => ({ unwrittenTold: [...s.unwrittenTold, ...unwritten.map((job) => job.id)] }));
      throw error;
    }
    const ids = jobIds(list);
    set((s) => ({ writtenIds: ids, unwrittenTold: s.unwrittenTold.filter((id) => !ids.includes(id)) }));
    if (answer?.keptAs) {
      get().addNote(`Orvix could not read its stored list of paid jobs, so it kept that file as ${answer.keptAs}.`);
    }
  };
  const persist = listSaver(write, "pending jobs");
  const save = () => {
    if (get().loaded) void persist([...get().jobs, ...get().unread]);
  };
  return {
    jobs: [],
    unread: [],
    loaded: false,
    storedIds: [],
    writtenIds: [],
    unwrittenTold: [],
    taken: [],
    resuming: [],
    notes: [],
    dismissedWaits: [],

    loadJobs: async () => {
      let stored: unknown[] = [];
      try {
        const value = await loadPendingJobs();
        // A file that holds no list is kept aside by the next save, which says where.
        if (Array.isArray(value)) stored = value;
      } catch (error) {
        // An unreadable file is kept aside by the next save; nothing can be resumed from it.
        console.error("Failed to load pending jobs:", error);
      }
      const readable = stored.filter(isPendingJob);
      const unread = stored.filter((value) => !isPendingJob(value));
      for (const value of unread) get().addNote(unreadNote(value));
      const ids = new Set(readable.map((job) => job.id));
      // Jobs accepted while the list was being read join the stored ones.
      const added = get().jobs.filter((job) => !ids.has(job.id));
      set({ jobs: [...readable, ...added], unread, storedIds: [...ids], writtenIds: [...ids], loaded: true });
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

    release: (id) => set((s) => ({ taken: s.taken.filter((x) => x !== id) })),

    setResuming: (id, on) =>
      set((s) => ({ resuming: on ? [...s.resuming.filter((x) => x !== id), id] : s.resuming.filter((x) => x !== id) })),

    addNote: (text) => set((s) => ({ notes: [...s.notes, { id: randomUuid(), text }] })),

    dismissNote: (id) => set((s) => ({ notes: s.notes.filter((note) => note.id !== id) })),

    dismissWait: (id, wait) => set((s) => ({ dismissedWaits: [...s.dismissedWaits, { id, wait }] })),
  };
});
