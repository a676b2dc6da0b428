import { useEffect, useState } from "react";
import { Check, Loader2, X } from "lucide-react";
import { isRunning, type ModelStatus, type Step } from "../../stores/generation-store";

const STEPS = [
  { key: "extracting", label: "Extract Frames" },
  { key: "generating", label: "Generate" },
  { key: "downloading", label: "Download" },
] as const;
const UPSCALE_STEP = { key: "upscaling", label: "Upscale" } as const;

export const STEP_INDEX: Record<string, number> = {
  idle: -1,
  extracting: 0,
  generating: 1,
  downloading: 2,
  upscaling: 3,
  complete: 4,
  failed: -1,
};

const MODEL_STATUS_LABELS: Record<string, string> = {
  submitting: "Submitting...",
  polling: "Generating...",
  downloading: "Downloading...",
  done: "Done",
};

const STATUS_LINES: Partial<Record<Step, string>> = {
  extracting: "Extracting frames from clips...",
  generating: "Orvix is generating...",
  downloading: "Downloading result...",
  upscaling: "Upscaling video...",
  complete: "Complete!",
};

const indexOf = (step: string | null | undefined) => (step ? (STEP_INDEX[step] ?? -1) : -1);

/** 45s, 1m 5s. */
export const formatElapsed = (seconds: number) =>
  seconds >= 60 ? `${Math.floor(seconds / 60)}m ${seconds % 60}s` : `${seconds}s`;

function useElapsedSeconds(running: boolean, startTime: number | null): number {
  const [elapsed, setElapsed] = useState(0);
  useEffect(() => {
    if (!running || startTime === null) {
      // eslint-disable-next-line react-hooks/set-state-in-effect -- the clock drops back to zero when the run stops
      setElapsed(0);
      return;
    }
    const tick = () => setElapsed(Math.max(0, Math.floor((Date.now() - startTime) / 1000)));
    tick();
    const timer = setInterval(tick, 1000);
    return () => clearInterval(timer);
  }, [running, startTime]);
  return elapsed;
}

type Props = {
  step: Step;
  error: string | null;
  startTime: number | null;
  upscaleEnabled: boolean;
  modelStatus: ModelStatus | null;
  failedAtStep: Step | null;
};

export function ProgressSteps({ step, error, startTime, upscaleEnabled, modelStatus, failedAtStep }: Props) {
  const running = isRunning(step);
  const elapsed = useElapsedSeconds(running, startTime);
  const steps = upscaleEnabled ? [...STEPS, UPSCALE_STEP] : STEPS;
  const current = indexOf(step);
  const failedIndex = indexOf(failedAtStep);
  const failed = step === "failed";
  const statusLine = failed ? error || "Generation failed" : (STATUS_LINES[step] ?? "");
  const showModelStatus = modelStatus !== null && (step === "generating" || step === "downloading");

  return (
    <section aria-label="Progress" className="rounded-xl border border-border bg-surface p-5">
      <ol className="flex items-center">
        {steps.map((s, index) => {
          const done = !failed && (index < current || step === "complete");
          const active = index === current && !failed;
          const isFailed = failed && index === failedIndex;
          return (
            <li key={s.key} className={`flex items-center ${index < steps.length - 1 ? "flex-1" : ""}`}>
              <div className="flex items-center gap-2" data-state={done ? "done" : active ? "active" : isFailed ? "failed" : "pending"}>
                <span
                  className={`flex h-8 w-8 shrink-0 items-center justify-center rounded-full border-2 text-xs font-semibold ${
                    done ? "border-success" : active ? "border-accent" : isFailed ? "border-error" : "border-border text-text-muted"
                  }`}
                >
                  {done ? (
                    <Check aria-hidden size={16} className="text-success" />
                  ) : active ? (
                    <Loader2 aria-hidden size={16} className="animate-spin text-accent" />
                  ) : isFailed ? (
                    <X aria-hidden size={16} className="text-error" />
                  ) : (
                    index + 1
                  )}
                </span>
                <span className={`text-sm whitespace-nowrap ${done ? "text-success" : active ? "text-accent" : "text-text-muted"}`}>
                  {s.label}
                </span>
              </div>
              {index < steps.length - 1 && (
                <span aria-hidden className={`mx-3 h-0.5 min-w-4 flex-1 rounded ${done ? "bg-success/40" : "bg-border"}`} />
              )}
            </li>
          );
        })}
      </ol>
      {showModelStatus && (
        <div className="mt-4 flex items-center gap-2 rounded-lg bg-surface-hover px-3 py-2 text-sm">
          {modelStatus.status === "done" ? (
            <Check aria-hidden size={14} className="text-success" />
          ) : (
            <Loader2 aria-hidden size={14} className="animate-spin text-accent" />
          )}
          <span className="text-text">{MODEL_STATUS_LABELS[modelStatus.status] ?? modelStatus.status}</span>
          {modelStatus.status === "done" && modelStatus.elapsed ? (
            <span className="ml-auto text-success tabular-nums">{Math.round(modelStatus.elapsed)}s</span>
          ) : null}
        </div>
      )}
      <div className="mt-4 flex items-start justify-between gap-4 text-sm">
        <p role="status" className={`min-w-0 break-words ${failed ? "text-error" : step === "complete" ? "text-success" : "text-text-muted"}`}>
          {statusLine}
        </p>
        {running && <span className="shrink-0 text-text-muted tabular-nums">{formatElapsed(elapsed)}</span>}
      </div>
    </section>
  );
}
