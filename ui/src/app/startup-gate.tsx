import { Download, Loader2 } from "lucide-react";
import { Wordmark } from "../components/wordmark";
import type { GateState } from "./use-ffmpeg-gate";

type Props = { state: Exclude<GateState, "ready">; error: string | null; onRetry: () => void };

export function StartupGate({ state, error, onRetry }: Props) {
  return (
    <main className="flex h-screen items-center justify-center bg-bg">
      <div className="flex w-full max-w-sm flex-col items-center gap-6 px-6 text-center" aria-live="polite">
        <Wordmark height={40} />
        {state === "checking" && (
          <div className="flex flex-col items-center gap-3">
            <Loader2 aria-hidden className="h-5 w-5 animate-spin text-text-muted" />
            <p className="text-sm text-text-muted">Starting up...</p>
          </div>
        )}
        {state === "installing" && (
          <div className="flex flex-col items-center gap-3">
            <Download aria-hidden className="h-8 w-8 animate-pulse text-accent" />
            <p className="font-medium text-accent">Setting up for first use</p>
            <p className="text-sm text-text-muted">Downloading video tools. This only happens once.</p>
            <Loader2 aria-hidden className="h-5 w-5 animate-spin text-accent" />
          </div>
        )}
        {state === "error" && (
          <div className="flex flex-col items-center gap-3">
            <p className="font-medium text-error">Setup failed</p>
            <p className="text-xs break-words text-text-muted">{error}</p>
            <button
              type="button"
              onClick={onRetry}
              className="rounded-lg bg-accent px-5 py-2 text-sm font-medium text-white transition-colors hover:bg-accent-hover"
            >
              Retry
            </button>
          </div>
        )}
      </div>
    </main>
  );
}
