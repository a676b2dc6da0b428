import { create } from "zustand";
import type { PendingJob } from "../lib/generation/pending-job";
import { usePendingJobsStore } from "./pending-jobs-store";

/** An upscale started from History: under way, or ended with the failure its panel shows. */
export type LiveUpscale = { running: boolean; status: string | null; error: string | null };

/** What an upscale under way tells its panel. */
export type UpscaleReport = Partial<Pick<LiveUpscale, "status" | "error">>;

/** An entry's upscales, by target. */
type EntryUpscales = Record<string, LiveUpscale>;

export type HistoryUpscalesStore = {
  /** By entry id, then target. They outlive the view, as the upscales themselves do. */
  upscales: Record<string, EntryUpscales>;
  /** Marks an upscale of the entry to the target as under way; refused while one is (answers false). */
  start: (entryId: string, target: string) => boolean;
  report: (entryId: string, target: string, changes: UpscaleReport) => void;
  end: (entryId: string, target: string) => void;
  /** Forgets the failures shown for an entry's upscales. */
  clearErrors: (entryId: string) => void;
};

/** The paid jobs an earlier start left and this one is finishing, as the pending-jobs store holds them. */
type ResumedJobs = { jobs: PendingJob[]; resuming: string[] };

/** The targets of the upscales of an entry being finished from an earlier start. */
export function resumedUpscaleTargets({ jobs, resuming }: ResumedJobs, entryId: string): string[] {
  return jobs.flatMap((job) => (job.kind === "upscale" && job.entryId === entryId && resuming.includes(job.id) ? [job.target] : []));
}

/**
 * Whether an upscale of the entry to the target has not ended: started from History by this page,
 * or stored as a paid job, being finished or kept for later (its video not fetched yet). A second
 * one would be paid for again.
 */
export function upscaleUnderWay(upscales: HistoryUpscalesStore["upscales"], jobs: PendingJob[], entryId: string, target: string): boolean {
  return (
    Boolean(upscales[entryId]?.[target]?.running) ||
    jobs.some((job) => job.kind === "upscale" && job.entryId === entryId && job.target === target)
  );
}

export const useHistoryUpscalesStore = create<HistoryUpscalesStore>()((set, get) => {
  const change = (entryId: string, target: string, changes: Partial<LiveUpscale>) =>
    set((s) => {
      const entry = s.upscales[entryId] ?? {};
      const now = entry[target] ?? { running: false, status: null, error: null };
      return { upscales: { ...s.upscales, [entryId]: { ...entry, [target]: { ...now, ...changes } } } };
    });
  return {
    upscales: {},

    start: (entryId, target) => {
      if (upscaleUnderWay(get().upscales, usePendingJobsStore.getState().jobs, entryId, target)) return false;
      change(entryId, target, { running: true, status: null, error: null });
      return true;
    },

    report: (entryId, target, changes) => change(entryId, target, changes),

    end: (entryId, target) => change(entryId, target, { running: false }),

    clearErrors: (entryId) =>
      set((s) => {
        const entry = s.upscales[entryId];
        if (!entry) return {};
        const cleared = Object.fromEntries(Object.entries(entry).map(([target, u]) => [target, { ...u, error: null }]));
        return { upscales: { ...s.upscales, [entryId]: cleared } };
      }),
  };
});
