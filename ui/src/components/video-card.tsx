import { useState } from "react";
import { Clock, FolderOpen, HardDrive, TriangleAlert } from "lucide-react";
import { fileName } from "../lib/paths";
import { localFileUrl } from "../lib/shell";

type Props = {
  videoPath: string;
  model: string;
  elapsedSeconds?: number | null;
  sizeMb?: number | null;
  onOpenFolder?: () => void;
};

export function VideoCard({ videoPath, model, elapsedSeconds, sizeMb, onOpenFolder }: Props) {
  const [failed, setFailed] = useState(false);
  return (
    <figure className="m-0 overflow-hidden rounded-xl border border-border bg-surface">
      {failed ? (
        <div className="flex aspect-video w-full flex-col items-center justify-center gap-2 bg-black px-4 text-center">
          <TriangleAlert aria-hidden size={28} className="text-text-muted" />
          <p className="text-sm text-zinc-300">Failed to load video</p>
          <p className="max-w-[200px] truncate text-xs text-text-muted" title={videoPath}>
            {fileName(videoPath)}
          </p>
        </div>
      ) : (
        <video
          src={localFileUrl(videoPath)}
          controls
          loop
          preload="metadata"
          onError={() => setFailed(true)}
          className="block aspect-video w-full bg-black"
        />
      )}
      <figcaption className="flex items-center gap-3 px-4 py-3 text-xs">
        <span className="min-w-0 flex-1 truncate font-semibold tracking-wide text-accent uppercase">{model}</span>
        {elapsedSeconds != null && (
          <span className="inline-flex items-center gap-1 text-text-muted tabular-nums">
            <Clock aria-hidden size={12} />
            {Math.round(elapsedSeconds)}s
          </span>
        )}
        {sizeMb != null && (
          <span className="inline-flex items-center gap-1 text-text-muted tabular-nums">
            <HardDrive aria-hidden size={12} />
            {sizeMb.toFixed(1)} MB
          </span>
        )}
        {onOpenFolder && (
          <button
            type="button"
            onClick={onOpenFolder}
            className="inline-flex items-center gap-1 rounded-md border border-border px-2 py-1 text-text transition-colors hover:bg-surface-hover"
          >
            <FolderOpen aria-hidden size={12} />
            Open
          </button>
        )}
      </figcaption>
    </figure>
  );
}
