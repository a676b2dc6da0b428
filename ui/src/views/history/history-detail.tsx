import { RefreshCw } from "lucide-react";
import { VideoCard } from "../../components/video-card";
import { localTime } from "../../lib/generation/pending-job";
import { openRunFolderHandler } from "../../lib/open-run-folder";
import { useAuthStore } from "../../stores/auth-store";
import { modelList, type RunEntry } from "./entry";
import { regenerateFromEntry, upscaleFromHistory } from "./history-actions";
import { UpscalePanel } from "./upscale-panel";
import { useUpscalePanel } from "./use-upscale-panel";

type Props = { entry: RunEntry; onBack: () => void; target: string | null; onTarget: (target: string) => void };

export function HistoryDetail({ entry, onBack, target, onTarget }: Props) {
  const signedIn = useAuthStore((s) => Boolean(s.authToken));
  const open = openRunFolderHandler(entry.outputDir);
  const videoUrl = entry.results[0]?.videoUrl;
  const panel = useUpscalePanel(entry.id, target);

  return (
    <div className="flex flex-col gap-6">
      <button
        type="button"
        onClick={onBack}
        className="inline-flex items-center gap-1 self-start text-sm text-text-muted transition-colors hover:text-text"
      >
        ← Back to History
      </button>
      <header className="flex items-start justify-between gap-4">
        <div className="min-w-0">
          <h1 className="text-2xl font-bold text-text">{localTime(entry.timestamp)}</h1>
          <p className="mt-1 text-sm break-words text-text-muted">
            Models: {modelList(entry)} · Duration: {entry.duration}s · Prompt: {entry.prompt || "(default)"}
          </p>
        </div>
        <button
          type="button"
          onClick={() => regenerateFromEntry(entry)}
          className="inline-flex shrink-0 items-center gap-2 rounded-lg bg-accent px-4 py-2 text-sm font-medium text-white transition-colors hover:bg-accent-hover"
        >
          <RefreshCw aria-hidden size={16} />
          Regenerate
        </button>
      </header>

      <div className={`grid gap-4 ${entry.results.length > 1 ? "grid-cols-2" : "grid-cols-1"}`}>
        {entry.results.map((result, i) => (
          <VideoCard
            key={`${result.videoPath ?? ""}-${i}`}
            videoPath={result.videoPath ?? ""}
            model={result.model}
            elapsedSeconds={result.elapsedSeconds}
            sizeMb={result.sizeMb}
            onOpenFolder={open}
          />
        ))}
      </div>

      {entry.upscaled.length > 0 && (
        <section aria-label="Upscaled Versions" className="flex flex-col gap-4">
          <h2 className="text-lg font-semibold text-text">Upscaled Versions</h2>
          {entry.upscaled.map((u, i) => (
            <VideoCard
              key={`${u.videoPath}-${i}`}
              videoPath={u.videoPath}
              model={`${u.model} (${u.target.toUpperCase()} ${u.upscaler})`}
              onOpenFolder={open}
            />
          ))}
        </section>
      )}

      <UpscalePanel
        panel={panel}
        hasRemoteUrl={Boolean(videoUrl)}
        canUpscale={!panel.busy && signedIn && Boolean(videoUrl)}
        onTarget={onTarget}
        onUpscale={() => {
          if (videoUrl) void upscaleFromHistory(entry, videoUrl, panel.target);
        }}
      />
    </div>
  );
}
