import { useState, type FormEvent } from "react";
import { CircleAlert, Loader2, LogOut, Mail } from "lucide-react";
import { useAuthStore } from "../../stores/auth-store";
import { CARD } from "./section";

function SignedIn({ email }: { email: string }) {
  const logout = useAuthStore((s) => s.logout);
  return (
    <div className={`${CARD} flex items-center justify-between gap-4 p-4`}>
      <div className="min-w-0">
        <p className="truncate text-sm font-medium text-text">{email}</p>
        <p className="text-xs text-text-muted">Signed in via magic link</p>
      </div>
      <button
        type="button"
        onClick={() => void logout().catch(() => {})}
        className="inline-flex shrink-0 items-center gap-1.5 rounded-lg border border-border px-3 py-1.5 text-xs font-medium text-text transition-colors hover:border-error/50 hover:text-error"
      >
        <LogOut aria-hidden size={14} />
        Sign Out
      </button>
    </div>
  );
}

function CheckEmail() {
  const resetLogin = useAuthStore((s) => s.resetLogin);
  return (
    <div className="flex flex-col gap-2 rounded-xl border border-accent bg-accent/5 p-4">
      <p className="flex items-center gap-2 text-sm font-medium text-text">
        <Mail aria-hidden size={16} className="text-accent" />
        Check your email
      </p>
      <p className="text-sm text-text-muted">
        We sent a sign-in link to your email. Click the link to complete sign-in. The link expires in 15 minutes.
      </p>
      <button type="button" onClick={resetLogin} className="self-start text-sm text-accent transition-colors hover:text-accent-hover">
        Try a different email
      </button>
    </div>
  );
}

function SignInForm({ email, setEmail }: { email: string; setEmail: (email: string) => void }) {
  const loginState = useAuthStore((s) => s.loginState);
  const loginError = useAuthStore((s) => s.loginError);
  const sendMagicLink = useAuthStore((s) => s.sendMagicLink);
  const sending = loginState === "sending";
  const trimmed = email.trim();

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (trimmed) await sendMagicLink(trimmed);
  };

  return (
    <div className={`${CARD} flex flex-col gap-3 p-4`}>
      <p className="text-sm text-text-muted">Sign in to start generating transitions. A magic link will be sent to your email.</p>
      <form onSubmit={(event) => void submit(event)} className="flex gap-2">
        <input
          type="email"
          aria-label="Email"
          placeholder="you@example.com"
          value={email}
          disabled={sending}
          onChange={(event) => setEmail(event.target.value)}
          className="min-w-0 flex-1 rounded-lg border border-border bg-bg px-3 py-2 text-sm text-text transition-colors outline-none placeholder:text-text-muted focus:border-border-focus disabled:opacity-50"
        />
        <button
          type="submit"
          disabled={sending || trimmed === ""}
          className="inline-flex shrink-0 items-center gap-2 rounded-lg bg-accent px-4 py-2 text-sm font-medium text-white transition-colors enabled:hover:bg-accent-hover disabled:cursor-not-allowed disabled:opacity-50"
        >
          {sending && <Loader2 aria-hidden size={14} className="animate-spin" />}
          {sending ? "Sending..." : "Sign In"}
        </button>
      </form>
      {loginState === "error" && loginError && (
        <p role="alert" className="flex items-center gap-2 text-sm text-error">
          <CircleAlert aria-hidden size={14} />
          {loginError}
        </p>
      )}
    </div>
  );
}

export function AccountCard() {
  const user = useAuthStore((s) => s.user);
  const loginState = useAuthStore((s) => s.loginState);
  // Kept here so that it survives the switch to the check-your-email card and back.
  const [email, setEmail] = useState("");
  if (user) return <SignedIn email={user.email ?? ""} />;
  if (loginState === "awaiting") return <CheckEmail />;
  return <SignInForm email={email} setEmail={setEmail} />;
}
