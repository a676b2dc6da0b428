import { useEffect, useRef } from "react";
import { Play, RefreshCw } from "lucide-react";
import { DropZone } from "../../components/drop-zone";
import { ErrorCard } from "../../components/error-card";
import { InterruptedWork } from "../../components/interrupted-work";
import { computeCost } from "../../lib/cost";
import { runGeneration } from "../../lib/generation/run-generation";
import { useAuthStore } from "../../stores/auth-store";
import { useGenerationStore } from "../../stores/generation-store";
import { useViewStore } from "../../stores/view-store";
import { CostBadge } from "./cost-badge";
import { GenerationSettings, UpscaleBox } from "./generation-settings";
import { mainButtonState } from "./main-button-state";
import { ProgressSteps } from "./progress-steps";
import { SessionResults } from "./session-results";
import { WelcomeOverlay } from "./welcome-overlay";

export function GenerateScreen() {
  const g = useGenerationStore();
  const authToken = useAuthStore((s) => s.authToken);
  const credits = useAuthStore((s) => s.credits);
  const hasSeenOnboarding = useAuthStore((s) => s.hasSeenOnboarding);
  const setView = useViewStore((s) => s.setView);
  const results = useRef<HTMLElement>(null);

  const upscaler = g.upscaleEnabled ? g.upscaler : null;
  const cost = computeCost(g.model, g.duration, upscaler);
  const finished = g.step === "complete" || g.step === "failed";
  const button = mainButtonState({
    hasClips: Boolean(g.clipA && g.clipB),
    step: g.step,
    signedIn: Boolean(authToken),
    credits,
    cost,
  });
  const ButtonIcon = button.icon === "refresh" ? RefreshCw : Play;

  // Only a run that finishes while the view is shown brings its result into view; opening the view
  // on a finished run leaves it at its top.
  const lastStep = useRef(g.step);
  useEffect(() => {
    const becameComplete = g.step === "complete" && lastStep.current !== "complete";
    lastStep.current = g.step;
    if (becameComplete && g.result) results.current?.scrollIntoView({ behavior: "smooth", block: "start" });
  }, [g.step, g.result]);

  return (
    <div className="relative min-h-full">
      {!hasSeenOnboarding && !authToken && <WelcomeOverlay />}
      <div className="mx-auto flex max-w-[56rem] flex-col gap-6 p-6">
        <header className="flex items-start justify-between gap-4">
          <div className="min-w-0">
            <h1 className="text-2xl font-bold text-text">New Transition</h1>
            <p className="mt-1 text-sm text-text-muted">Drop two clips or images to generate a transition</p>
          </div>
          <CostBadge model={g.model} duration={g.duration} upscaler={upscaler} balance={credits} />
        </header>

        <InterruptedWork />

        <div className="grid grid-cols-2 gap-4">
          <DropZone
            label="Clip A"
            sublabel="Outgoing clip (last frame)"
            zoneId="clip-a"
            filePath={g.clipA}
            preview={g.clipAPreview}
            onDrop={g.setClipA}
          />
          <DropZone
            label="Clip B"
            sublabel="Incoming clip (first frame)"
            zoneId="clip-b"
            filePath={g.clipB}
            preview={g.clipBPreview}
            onDrop={g.setClipB}
          />
        </div>

        <GenerationSettings />
        <UpscaleBox />

        <button
          type="button"
          disabled={button.disabled}
          onClick={() => void runGeneration()}
          className="inline-flex w-full items-center justify-center gap-2 rounded-xl bg-accent px-6 py-3.5 text-base font-semibold text-white transition-colors enabled:hover:bg-accent-hover disabled:cursor-not-allowed disabled:opacity-40"
        >
          <ButtonIcon aria-hidden size={18} />
          {button.label}
        </button>

        {g.step !== "idle" && (
          <ProgressSteps
            step={g.step}
            error={g.error}
            startTime={g.startTime}
            upscaleEnabled={g.upscaleEnabled}
            modelStatus={g.modelStatus}
            failedAtStep={g.failedAtStep}
          />
        )}

        {g.sessionResults.length > 0 && <SessionResults ref={results} results={g.sessionResults} />}

        {g.step === "failed" && g.error && (
          <ErrorCard error={g.error} onRetry={() => void runGeneration()} onNavigate={setView} />
        )}

        {finished && (
          <button
            type="button"
            onClick={g.reset}
            className="mx-auto rounded-lg border border-border bg-surface px-5 py-2 text-sm font-medium text-text transition-colors hover:bg-surface-hover"
          >
            Start Fresh (New Clips)
          </button>
        )}
      </div>
    </div>
  );
}
