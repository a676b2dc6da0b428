import { CircleArrowUp } from "lucide-react";
import { SelectField } from "../../components/select-field";
import { UPSCALE_TARGET_OPTIONS } from "../../lib/upscale-targets";
import type { PanelState } from "./use-upscale-panel";

type Props = {
  panel: PanelState;
  canUpscale: boolean;
  hasRemoteUrl: boolean;
  onTarget: (target: string) => void;
  onUpscale: () => void;
};

export function UpscalePanel({ panel, canUpscale, hasRemoteUrl, onTarget, onUpscale }: Props) {
  return (
    <section aria-label="Upscale Result" className="flex flex-col gap-3 rounded-xl border border-border bg-surface p-5">
      <h2 className="flex items-center gap-2 text-sm font-semibold text-text">
        <CircleArrowUp aria-hidden size={16} className="text-accent" />
        Upscale Result
      </h2>
      <div className="w-40">
        <SelectField label="Target" value={panel.target} options={UPSCALE_TARGET_OPTIONS} onChange={onTarget} />
      </div>
      {panel.status && <p className="text-sm text-accent">{panel.status}</p>}
      {panel.error && <p className="text-sm break-words text-error">{panel.error}</p>}
      {!hasRemoteUrl && (
        <p className="text-xs text-text-muted">Remote URL not available for older entries. Regenerate first to enable upscaling.</p>
      )}
      <button
        type="button"
        disabled={!canUpscale}
        onClick={onUpscale}
        className="inline-flex items-center justify-center gap-2 self-start rounded-lg bg-accent px-4 py-2 text-sm font-medium text-white transition-colors enabled:hover:bg-accent-hover disabled:cursor-not-allowed disabled:opacity-40"
      >
        <CircleArrowUp aria-hidden size={16} />
        {panel.busy ? "Upscaling..." : "Upscale (1 credit)"}
      </button>
    </section>
  );
}
