import type { ReactNode } from "react";
import { Loader2 } from "lucide-react";
import { packSaving, pricePerCredit, type CreditPack } from "./packs";

type CardProps = { pack: CreditPack; pending: string | null; onBuy: (id: string) => void };

function Saving({ pack }: { pack: CreditPack }) {
  const saving = packSaving(pack);
  return saving > 0 ? <span className="text-sm font-medium text-success">Save {saving}%</span> : null;
}

type ButtonProps = CardProps & { className: string; badge?: ReactNode; children: ReactNode };

/** A pack's button; while its checkout is prepared a loader takes the place of its content, at the same size. */
function PackButton({ pack, pending, onBuy, className, badge, children }: ButtonProps) {
  const busy = pending === pack.id;
  return (
    <button
      type="button"
      aria-label={`Buy ${pack.label}: ${pack.credits} credits for $${pack.price}`}
      aria-busy={busy}
      disabled={pending !== null}
      onClick={() => onBuy(pack.id)}
      className={`relative rounded-xl border transition-colors enabled:hover:border-accent disabled:cursor-not-allowed disabled:opacity-50 ${className}`}
    >
      {badge}
      <span className={`block w-full ${busy ? "invisible" : ""}`}>{children}</span>
      {busy && (
        <span className="absolute inset-0 flex items-center justify-center">
          <Loader2 aria-hidden size={22} className="animate-spin text-accent" />
        </span>
      )}
    </button>
  );
}

export function SmallPackCard(props: CardProps) {
  const { pack } = props;
  return (
    <PackButton {...props} className="flex flex-col justify-start border-border bg-surface px-4 py-5 text-center">
      <span className="flex flex-col items-center gap-1">
        <span className="text-xs font-medium tracking-wider text-text-muted uppercase">{pack.label}</span>
        <span className="text-3xl font-bold text-text">${pack.price}</span>
        <span className="text-sm text-text">{pack.credits} credits</span>
        <Saving pack={pack} />
      </span>
    </PackButton>
  );
}

export function WidePackCard(props: CardProps & { popular?: boolean }) {
  const { pack, popular } = props;
  return (
    <PackButton
      {...props}
      className={`w-full px-6 ${popular ? "mt-2 border-accent bg-accent/5 py-6" : "border-border bg-surface py-4"}`}
      badge={
        popular && (
          <span className="absolute top-0 left-1/2 -translate-x-1/2 -translate-y-1/2 rounded-full bg-accent px-3 py-0.5 text-[10px] font-semibold tracking-wider text-white uppercase">
            Most Popular
          </span>
        )
      }
    >
      <span className="flex items-center justify-between gap-4 text-left">
        <span className="flex items-baseline gap-3">
          <span className={`font-bold text-text ${popular ? "text-4xl" : "text-2xl"}`}>${pack.price}</span>
          <span className={`text-text ${popular ? "text-base" : "text-sm"}`}>
            {pack.credits} credits · <span className="text-xs tracking-wider text-text-muted uppercase">{pack.label}</span>
          </span>
        </span>
        <span className="flex flex-col items-end gap-0.5">
          <span className={`font-semibold text-accent ${popular ? "text-base" : "text-sm"}`}>${pricePerCredit(pack)}/cr</span>
          <Saving pack={pack} />
        </span>
      </span>
    </PackButton>
  );
}
