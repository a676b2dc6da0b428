import { forwardRef } from "react";
import { VideoCard } from "../../components/video-card";
import { openRunFolderHandler } from "../../lib/open-run-folder";
import type { SessionResult } from "../../stores/generation-store";

function Caption({ result, number }: { result: SessionResult; number: number }) {
  return (
    <p className="mb-2 truncate text-xs text-text-muted">
      #{number} · <span className="capitalize">{result.model}</span> · {result.duration}s
      {result.prompt !== "" && ` · “${result.prompt}”`}
    </p>
  );
}

export const SessionResults = forwardRef<HTMLElement, { results: SessionResult[] }>(function SessionResults({ results }, ref) {
  const n = results.length;
  return (
    <section ref={ref} aria-label="Results" className="flex scroll-mt-4 flex-col gap-4">
      <h2 className="text-lg font-semibold text-text">{n === 1 ? "Result" : `Results (${n})`}</h2>
      {results.map((result, i) => {
        const open = openRunFolderHandler(result.outputDir);
        const up = result.upscale;
        return (
          <article key={result.id} className="flex flex-col gap-3">
            <div>
              {n > 1 && <Caption result={result} number={n - i} />}
              <VideoCard
                videoPath={result.videoPath}
                model={result.model}
                elapsedSeconds={result.elapsedSeconds}
                sizeMb={result.sizeMb}
                onOpenFolder={open}
              />
            </div>
            {up && (
              <VideoCard
                videoPath={up.videoPath}
                model={`${up.model} · ${up.target.toUpperCase()} ${up.upscaler}`}
                elapsedSeconds={up.elapsedSeconds}
                onOpenFolder={open}
              />
            )}
          </article>
        );
      })}
    </section>
  );
});
