import { useState } from "react";
import { Coins, LogIn, RefreshCw } from "lucide-react";
import { Wordmark } from "../../components/wordmark";
import { serverCreateCheckout } from "../../lib/commands";
import { openUrl } from "../../lib/shell";
import { useAuthStore } from "../../stores/auth-store";
import { useViewStore } from "../../stores/view-store";
import { SmallPackCard, WidePackCard } from "./pack-cards";
import { CREDIT_PACKS } from "./packs";

const REFRESH_LINGER_MS = 600;

function SignedOutCard() {
  const setView = useViewStore((s) => s.setView);
  return (
    <div className="flex flex-col items-center gap-4 rounded-xl border border-border bg-surface px-6 py-12 text-center">
      <Coins aria-hidden size={40} className="text-accent opacity-70" />
      <p className="text-text">Sign in to view credits and purchase packs.</p>
      <button
        type="button"
        onClick={() => setView("settings")}
        className="inline-flex items-center gap-2 rounded-lg bg-accent px-4 py-2 text-sm font-medium text-white transition-colors hover:bg-accent-hover"
      >
        <LogIn aria-hidden size={16} />
        Go to Settings
      </button>
    </div>
  );
}

function BalanceCard() {
  const credits = useAuthStore((s) => s.credits);
  const refreshCredits = useAuthStore((s) => s.refreshCredits);
  const [refreshing, setRefreshing] = useState(false);
  const refresh = async () => {
    setRefreshing(true);
    try {
      await refreshCredits();
    } finally {
      setTimeout(() => setRefreshing(false), REFRESH_LINGER_MS);
    }
  };
  return (
    <section aria-label="Balance" className="flex items-center gap-5 rounded-xl border border-border bg-surface px-6 py-5">
      <Coins aria-hidden size={56} className="shrink-0 text-accent" />
      <div className="flex min-w-0 flex-1 items-baseline gap-3">
        <span className="text-7xl leading-none font-bold text-text tabular-nums">{credits}</span>
        <span className="text-xs tracking-widest text-text-muted uppercase">credits</span>
      </div>
      <button
        type="button"
        title="Refresh credit balance"
        disabled={refreshing}
        onClick={() => void refresh()}
        className="inline-flex shrink-0 items-center gap-2 rounded-lg border border-border px-3 py-1.5 text-sm text-text transition-colors enabled:hover:bg-surface-hover disabled:opacity-60"
      >
        <RefreshCw aria-hidden size={14} className={refreshing ? "animate-spin" : ""} />
        {refreshing ? "Updating..." : "Refresh"}
      </button>
    </section>
  );
}

export function CreditsScreen() {
  const authToken = useAuthStore((s) => s.authToken);
  const [pending, setPending] = useState<string | null>(null);

  const buy = async (pack: string) => {
    const token = useAuthStore.getState().authToken;
    if (!token || pending !== null) return;
    setPending(pack);
    try {
      const reply = await serverCreateCheckout(token, pack);
      await openUrl(reply.checkout_url);
    } catch (error) {
      console.error("Checkout failed:", error);
    } finally {
      setPending(null);
    }
  };

  const [starter, creator, editor, pro, studio] = CREDIT_PACKS;
  const card = { pending, onBuy: (id: string) => void buy(id) };

  return (
    <div className="mx-auto flex max-w-[56rem] flex-col gap-6 p-6">
      <h1 className="text-2xl font-bold text-text">Credits</h1>
      {!authToken ? (
        <SignedOutCard />
      ) : (
        <>
          <BalanceCard />
          <h2 className="text-lg font-semibold text-text">Purchase credits</h2>
          <div className="grid grid-cols-3 gap-4">
            {[starter, creator, editor].map((pack) => (
              <SmallPackCard key={pack.id} pack={pack} {...card} />
            ))}
          </div>
          <WidePackCard pack={pro} popular {...card} />
          <WidePackCard pack={studio} {...card} />
          <p className="text-center text-xs text-text-muted">Payments processed securely by Stripe. Credits never expire.</p>
          <div className="flex justify-center opacity-40">
            <Wordmark height={32} />
          </div>
        </>
      )}
    </div>
  );
}
