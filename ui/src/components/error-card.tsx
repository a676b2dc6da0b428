import { Clock, CircleAlert, Coins, RefreshCw, ShieldAlert, WifiOff, type LucideIcon } from "lucide-react";
import { classifyError, type ErrorIcon } from "../lib/classify-error";
import type { View } from "../stores/view-store";

const ICONS: Record<ErrorIcon, LucideIcon> = {
  clock: Clock,
  coins: Coins,
  "shield-alert": ShieldAlert,
  "wifi-off": WifiOff,
  "circle-alert": CircleAlert,
};

type Props = { error: string; onRetry: () => void; onNavigate: (view: View) => void };

export function ErrorCard({ error, onRetry, onNavigate }: Props) {
  const { title, hint, icon, action } = classifyError(error);
  const Icon = ICONS[icon];
  const act = () => (action.kind === "retry" ? onRetry() : onNavigate(action.href));
  return (
    <section role="alert" aria-label={title} className="flex items-start gap-3 rounded-xl border border-error/30 bg-error/5 p-4">
      <Icon aria-hidden size={20} className="mt-0.5 shrink-0 text-error" />
      <div className="min-w-0 flex-1">
        <h3 className="text-sm font-semibold text-text">{title}</h3>
        <p className="mt-1 text-sm text-text-muted">{hint}</p>
        <details className="mt-2 text-xs text-text-muted">
          <summary className="cursor-pointer select-none">Details</summary>
          <pre className="mt-2 font-mono break-all whitespace-pre-wrap">{error}</pre>
        </details>
      </div>
      <button
        type="button"
        onClick={act}
        className="inline-flex shrink-0 items-center gap-1.5 rounded-lg border border-border bg-surface px-3 py-1.5 text-xs font-medium text-text transition-colors hover:bg-surface-hover"
      >
        {action.kind === "retry" && <RefreshCw aria-hidden size={12} />}
        {action.label}
      </button>
    </section>
  );
}
