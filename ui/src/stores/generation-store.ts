import { create } from "zustand";
import { randomUuid } from "../lib/uuid";

export type Step = "idle" | "extracting" | "generating" | "downloading" | "upscaling" | "complete" | "failed";
export type ModelStatusValue = "submitting" | "polling" | "downloading" | "done";
export type ModelStatus = { status: ModelStatusValue; elapsed?: number };

export type ResultRecord = {
  model: string;
  videoPath: string;
  videoUrl: string;
  elapsedSeconds: number;
  sizeMb: number;
};

export type UpscaleRecord = {
  model: string;
  videoPath: string;
  videoUrl: string;
  upscaler: string;
  target: string;
  elapsedSeconds: number;
};

export type SessionResult = ResultRecord & {
  id: string;
  outputDir: string;
  prompt: string;
  duration: string;
  upscale?: UpscaleRecord;
};

type Fields = {
  clipA: string | null;
  clipB: string | null;
  clipAPreview: string | null;
  clipBPreview: string | null;
  model: string;
  prompt: string;
  duration: string;
  aspectRatio: string;
  upscaleEnabled: boolean;
  upscaleTarget: string;
  upscaler: string;
  step: Step;
  failedAtStep: Step | null;
  error: string | null;
  startTime: number | null;
  modelStatus: ModelStatus | null;
  result: ResultRecord | null;
  sessionResults: SessionResult[];
  outputDir: string | null;
};

type Actions = {
  setClipA: (path: string | null, preview: string | null) => void;
  setClipB: (path: string | null, preview: string | null) => void;
  setModel: (model: string) => void;
  setPrompt: (prompt: string) => void;
  setDuration: (duration: string) => void;
  setAspectRatio: (aspectRatio: string) => void;
  setUpscaleEnabled: (enabled: boolean) => void;
  setUpscaleTarget: (target: string) => void;
  setStep: (step: Step) => void;
  setError: (text: string) => void;
  setResult: (result: ResultRecord, outputDir?: string) => void;
  setUpscaleResult: (upscale: UpscaleRecord) => void;
  setModelStatus: (status: ModelStatusValue, elapsed?: number) => void;
  setOutputDir: (folder: string) => void;
  clearProgress: () => void;
  resetInputs: () => void;
  reset: () => void;
};

export type GenerationStore = Fields & Actions;

// What one run leaves behind; clearProgress empties exactly this before the next run.
const progressDefaults = {
  step: "idle",
  failedAtStep: null,
  error: null,
  startTime: null,
  modelStatus: null,
  result: null,
  outputDir: null,
} satisfies Partial<Fields>;

// The New view's clips and settings, which a run reads once when it starts.
const inputDefaults = {
  clipA: null,
  clipB: null,
  clipAPreview: null,
  clipBPreview: null,
  model: "balanced",
  prompt: "",
  duration: "5",
  aspectRatio: "16:9",
  upscaleEnabled: false,
  upscaleTarget: "4k",
  upscaler: "topaz",
} satisfies Partial<Fields>;

const defaults: Fields = {
  ...inputDefaults,
  sessionResults: [],
  ...progressDefaults,
};

export const RUNNING_STEPS: readonly Step[] = ["extracting", "generating", "downloading", "upscaling"];

export const isRunning = (step: Step) => RUNNING_STEPS.includes(step);

export const useGenerationStore = create<GenerationStore>()((set) => ({
  ...defaults,
  setClipA: (clipA, clipAPreview) => set({ clipA, clipAPreview }),
  setClipB: (clipB, clipBPreview) => set({ clipB, clipBPreview }),
  setModel: (model) => set({ model }),
  setPrompt: (prompt) => set({ prompt }),
  setDuration: (duration) => set({ duration }),
  setAspectRatio: (aspectRatio) => set({ aspectRatio }),
  setUpscaleEnabled: (upscaleEnabled) => set({ upscaleEnabled }),
  setUpscaleTarget: (upscaleTarget) => set({ upscaleTarget }),
  setStep: (step) => set(step === "extracting" ? { step, startTime: Date.now() } : { step }),
  setError: (error) => set((s) => ({ step: "failed", failedAtStep: s.step, error })),
  setResult: (result, outputDir) =>
    set((s) => ({
      result,
      sessionResults: [
        { ...result, id: randomUuid(), outputDir: outputDir ?? s.outputDir ?? "", prompt: s.prompt, duration: s.duration },
        ...s.sessionResults,
      ],
    })),
  setUpscaleResult: (upscale) =>
    set((s) => {
      if (s.sessionResults.length === 0) return {};
      const [newest, ...rest] = s.sessionResults;
      return { sessionResults: [{ ...newest, upscale }, ...rest] };
    }),
  setModelStatus: (status, elapsed) => set({ modelStatus: elapsed === undefined ? { status } : { status, elapsed } }),
  setOutputDir: (outputDir) => set({ outputDir }),
  clearProgress: () => set({ ...progressDefaults }),
  resetInputs: () => set({ ...inputDefaults }),
  reset: () => set({ ...defaults }),
}));
