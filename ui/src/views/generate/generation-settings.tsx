import { useGenerationStore } from "../../stores/generation-store";
import { SelectField } from "../../components/select-field";
import { SwitchTrack } from "../../components/switch";
import { UPSCALE_TARGET_OPTIONS } from "../../lib/upscale-targets";
import {
  ASPECT_OPTIONS,
  DURATION_OPTIONS,
  MODEL_DESCRIPTIONS,
  MODEL_OPTIONS,
  PROMPT_PLACEHOLDER,
  PROMPT_PRESETS,
} from "./options";

export function GenerationSettings() {
  const g = useGenerationStore();
  const description = MODEL_DESCRIPTIONS[g.model] ?? "";
  return (
    <div className="grid grid-cols-3 gap-4">
      <div className="col-span-3 flex flex-col gap-1.5">
        <label htmlFor="prompt" className="text-xs font-medium text-text-muted">
          Prompt
        </label>
        <textarea
          id="prompt"
          rows={2}
          value={g.prompt}
          placeholder={PROMPT_PLACEHOLDER}
          onChange={(event) => g.setPrompt(event.target.value)}
          className="max-h-32 w-full resize-none rounded-lg border border-border bg-surface px-3 py-2 text-sm text-text transition-colors outline-none placeholder:text-text-muted focus:border-border-focus"
        />
        <div className="flex flex-wrap gap-2" aria-label="Prompt presets">
          {PROMPT_PRESETS.map((preset) => (
            <button
              key={preset}
              type="button"
              onClick={() => g.setPrompt(preset)}
              className="rounded-full border border-border bg-surface px-3 py-1 text-xs text-text-muted transition-colors hover:border-accent hover:text-text"
            >
              {preset}
            </button>
          ))}
        </div>
      </div>
      <SelectField label="Model" value={g.model} options={MODEL_OPTIONS} onChange={g.setModel} title={description}>
        <span className="text-xs text-text-muted">{description}</span>
      </SelectField>
      <SelectField label="Duration" value={g.duration} options={DURATION_OPTIONS} onChange={g.setDuration} />
      <SelectField label="Aspect Ratio" value={g.aspectRatio} options={ASPECT_OPTIONS} onChange={g.setAspectRatio} />
    </div>
  );
}

export function UpscaleBox() {
  const enabled = useGenerationStore((s) => s.upscaleEnabled);
  const target = useGenerationStore((s) => s.upscaleTarget);
  const setEnabled = useGenerationStore((s) => s.setUpscaleEnabled);
  const setTarget = useGenerationStore((s) => s.setUpscaleTarget);
  return (
    <div className="rounded-xl border border-border bg-surface">
      <button
        type="button"
        role="switch"
        aria-checked={enabled}
        aria-label="Upscale"
        onClick={() => setEnabled(!enabled)}
        className="flex w-full items-center justify-between gap-4 px-4 py-3 text-left"
      >
        <span>
          <span className="block text-sm font-medium text-text">Upscale</span>
          <span className="block text-xs text-text-muted">Enhance resolution after generation (+1 credit)</span>
        </span>
        <SwitchTrack on={enabled} />
      </button>
      {enabled && (
        <div className="border-t border-border px-4 py-3">
          <div className="w-40">
            <SelectField label="Target" value={target} options={UPSCALE_TARGET_OPTIONS} onChange={setTarget} />
          </div>
        </div>
      )}
    </div>
  );
}
