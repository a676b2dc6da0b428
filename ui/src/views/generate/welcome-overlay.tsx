import { ArrowRight } from "lucide-react";
import { useAuthStore } from "../../stores/auth-store";
import { useViewStore } from "../../stores/view-store";

export function WelcomeOverlay() {
  const dismiss = useAuthStore((s) => s.dismissOnboarding);
  const setView = useViewStore((s) => s.setView);
  return (
    <div
      role="dialog"
      aria-modal="true"
      aria-labelledby="welcome-heading"
      className="fixed inset-y-0 right-0 left-16 z-20 flex items-center justify-center bg-bg/80 p-6 backdrop-blur-md"
    >
      <div className="flex max-w-md flex-col items-center gap-3 rounded-2xl border border-border bg-surface px-8 py-10 text-center shadow-2xl">
        <h2 id="welcome-heading" className="text-2xl font-bold text-text">
          Welcome to Orvix
        </h2>
        <p className="text-sm text-text-muted">Create AI-powered video transitions in seconds.</p>
        <p className="text-sm text-text-muted">Drop two clips or images, write a prompt, and generate.</p>
        <p className="text-sm text-text">
          Sign in to get <span className="font-semibold text-accent">5 free credits</span> to start.
        </p>
        <button
          type="button"
          onClick={() => {
            dismiss();
            setView("settings");
          }}
          className="mt-4 inline-flex items-center gap-2 rounded-lg bg-accent px-6 py-2.5 text-sm font-medium text-white transition-colors hover:bg-accent-hover"
        >
          Get Started <ArrowRight aria-hidden size={16} />
        </button>
        <button type="button" onClick={dismiss} className="text-sm text-text-muted transition-colors hover:text-text">
          Skip for now
        </button>
      </div>
    </div>
  );
}
