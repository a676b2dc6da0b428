import { useState } from "react";
import { Clock, Film, Trash2 } from "lucide-react";
import { isImagePath } from "../../lib/file-kinds";
import { localTime } from "../../lib/generation/pending-job";
import { localFileUrl } from "../../lib/shell";
import { useHistoryStore } from "../../stores/history-store";
import { modelList, type RunEntry } from "./entry";

function Thumbnail({ entry }: { entry: RunEntry }) {
  const videoPath = entry.results[0]?.videoPath;
  // A moved or deleted video would leave an empty box; the row then shows what it shows without one.
  const [missing, setMissing] = useState(false);
  let content;
  if (videoPath && !missing) {
    content = (
      <video
        src={localFileUrl(videoPath)}
        muted
        playsInline
        preload="metadata"
        onLoadedMetadata={(event) => {
          event.currentTarget.currentTime = 0.1;
        }}
        onError={() => setMissing(true)}
        className="h-full w-full object-cover"
      />
    );
  } else if (isImagePath(entry.clipA)) {
    content = <img src={localFileUrl(entry.clipA)} alt="" className="h-full w-full object-cover" />;
  } else {
    content = <Clock aria-hidden size={20} className="text-text-muted" />;
  }
  return <div className="flex h-14 w-24 shrink-0 items-center justify-center overflow-hidden rounded-md bg-black/80">{content}</div>;
}

function secondLine(entry: RunEntry): string {
  const n = entry.results.length;
  const prompt = entry.prompt ? ` — "${entry.prompt}"` : "";
  return `${modelList(entry)} · ${n} result${n === 1 ? "" : "s"}${prompt}`;
}

export function HistoryList({ entries }: { entries: RunEntry[] }) {
  const selectEntry = useHistoryStore((s) => s.selectEntry);
  const removeEntry = useHistoryStore((s) => s.removeEntry);

  if (entries.length === 0) {
    return (
      <div className="flex flex-col items-center gap-2 rounded-xl border border-dashed border-border px-6 py-16 text-center">
        <Film aria-hidden size={36} className="text-text-muted" />
        <p className="font-medium text-text">No generations yet</p>
        <p className="text-sm text-text-muted">Your generation history will appear here</p>
      </div>
    );
  }
  return (
    <ul aria-label="Generations" className="flex flex-col gap-2">
      {entries.map((entry) => (
        <li key={entry.id}>
          <div
            role="button"
            tabIndex={0}
            aria-label={`Open run of ${localTime(entry.timestamp)}`}
            onClick={() => selectEntry(entry)}
            onKeyDown={(event) => {
              if (event.key === "Enter") selectEntry(entry);
            }}
            className="flex cursor-pointer items-center gap-4 rounded-xl border border-border bg-surface p-3 transition-colors hover:bg-surface-hover"
          >
            <Thumbnail entry={entry} />
            <div className="min-w-0 flex-1">
              <p className="truncate text-sm font-medium text-text">{localTime(entry.timestamp)}</p>
              <p className="truncate text-xs text-text-muted">{secondLine(entry)}</p>
            </div>
            <button
              type="button"
              aria-label="Delete"
              title="Delete"
              onClick={(event) => {
                event.stopPropagation();
                removeEntry(entry.id);
              }}
              className="rounded-lg p-2 text-text-muted transition-colors hover:bg-error/10 hover:text-error"
            >
              <Trash2 aria-hidden size={16} />
            </button>
          </div>
        </li>
      ))}
    </ul>
  );
}
