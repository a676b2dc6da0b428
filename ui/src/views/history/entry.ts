import type { HistoryEntry } from "../../lib/commands";
import type { EntryUpscaleRecord } from "../../lib/generation/paid-jobs";
import type { RunInputs } from "../../lib/generation/pending-job";

export type EntryResult = {
  model: string;
  videoPath?: string;
  videoUrl?: string;
  elapsedSeconds?: number;
  sizeMb?: number;
};

export type EntryUpscale = EntryUpscaleRecord;

/** The members of a stored run that this view reads. */
export type RunEntry = HistoryEntry &
  RunInputs & {
    timestamp: string;
    results: EntryResult[];
    upscaled: EntryUpscale[];
  };

// Entries written by this program always hold the lists; anything else stored reads as empty ones.
const list = <T,>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);
const text = (value: unknown): string => (typeof value === "string" ? value : "");

export function readEntry(entry: HistoryEntry): RunEntry {
  return {
    ...entry,
    timestamp: text(entry.timestamp),
    clipA: text(entry.clipA),
    clipB: text(entry.clipB),
    models: list<string>(entry.models),
    prompt: text(entry.prompt),
    duration: text(entry.duration),
    outputDir: text(entry.outputDir),
    results: list<EntryResult>(entry.results),
    upscaled: list<EntryUpscale>(entry.upscaled),
  };
}

export const modelList = (entry: RunEntry) => entry.models.join(", ").toUpperCase();
