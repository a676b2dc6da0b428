import type { ReactNode } from "react";
import { Clock, Coins, Plus, Settings } from "lucide-react";
import { LogoMark } from "../components/logo-mark";
import { useAuthStore } from "../stores/auth-store";
import { isRunning, useGenerationStore } from "../stores/generation-store";
import { useViewStore, type View } from "../stores/view-store";

/** New starts afresh unless a run is under way, which keeps writing to the store it shows. */
export function openNewView(): void {
  const gen = useGenerationStore.getState();
  if (!isRunning(gen.step)) gen.reset();
  useViewStore.getState().setView("generate");
}

type RailButtonProps = { label: string; current: boolean; onClick: () => void; children: ReactNode; tall?: boolean };

function RailButton({ label, current, onClick, children, tall }: RailButtonProps) {
  const look = current
    ? "bg-accent/20 text-accent"
    : "text-text-muted hover:bg-surface-hover hover:text-text";
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      aria-current={current ? "page" : undefined}
      onClick={onClick}
      className={`flex w-10 flex-col items-center justify-center rounded-lg transition-colors ${tall ? "min-h-10 py-1.5" : "h-10"} ${look}`}
    >
      {children}
    </button>
  );
}

export function NavRail() {
  const view = useViewStore((s) => s.view);
  const setView = useViewStore((s) => s.setView);
  const user = useAuthStore((s) => s.user);
  const credits = useAuthStore((s) => s.credits);
  const go = (target: View) => () => setView(target);

  return (
    <nav
      aria-label="Main"
      className="flex w-16 shrink-0 flex-col items-center gap-2 border-r border-border bg-surface py-4"
    >
      <div className="mb-2 flex h-12 w-12 items-center justify-center">
        <LogoMark size={44} />
      </div>
      <RailButton label="New" current={view === "generate"} onClick={openNewView}>
        <Plus aria-hidden size={20} />
      </RailButton>
      <RailButton label="History" current={view === "history"} onClick={go("history")}>
        <Clock aria-hidden size={20} />
      </RailButton>
      <div className="flex-1" />
      {user && (
        <RailButton
          label={`${credits} credits — click to purchase more`}
          current={view === "credits"}
          onClick={go("credits")}
          tall
        >
          <Coins aria-hidden size={16} className="text-accent" />
          <span className="mt-0.5 text-[10px] font-medium tabular-nums">{credits}</span>
        </RailButton>
      )}
      <RailButton label="Settings" current={view === "settings"} onClick={go("settings")}>
        <Settings aria-hidden size={20} />
      </RailButton>
    </nav>
  );
}
