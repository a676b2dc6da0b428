import { Coins } from "lucide-react";
import { computeCost } from "../../lib/cost";

/** "1 credit", else "{n} credits". */
export const formatCredits = (n: number) => `${n} ${n === 1 ? "credit" : "credits"}`;

type Props = { model: string; duration: string; upscaler?: string | null; balance?: number | null };

export function CostBadge({ model, duration, upscaler, balance }: Props) {
  const cost = computeCost(model, duration, upscaler);
  return (
    <div
      aria-label="Cost"
      className="inline-flex shrink-0 items-center gap-2 rounded-full border border-border bg-surface px-3 py-1.5 text-sm whitespace-nowrap"
    >
      <Coins aria-hidden size={16} className="text-accent" />
      <span className="text-text-muted">Cost</span>
      <span className="font-semibold text-text tabular-nums">{formatCredits(cost)}</span>
      {balance != null &&
        (balance < cost ? (
          <span className="text-error tabular-nums">/ {balance} available</span>
        ) : (
          <span className="text-text-muted tabular-nums">· {balance - cost} after</span>
        ))}
    </div>
  );
}
