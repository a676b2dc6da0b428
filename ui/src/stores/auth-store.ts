import { create } from "zustand";
import {
  loadCredentials,
  saveCredentials,
  serverGetCredits,
  serverGetMe,
  serverLogin,
  serverVerify,
  type UserRecord,
} from "../lib/commands";
import { readKey, writeKey } from "../lib/local-storage";

export type LoginState = "idle" | "sending" | "awaiting" | "verifying" | "error";

export const ONBOARDING_KEY = "orvix_onboarding_seen";

export type AuthStore = {
  authToken: string | null;
  user: UserRecord | null;
  credits: number;
  loginState: LoginState;
  loginError: string | null;
  hasSeenOnboarding: boolean;
  loadSettings: () => Promise<void>;
  sendMagicLink: (email: string) => Promise<void>;
  verifyMagicLink: (token: string) => Promise<void>;
  resetLogin: () => void;
  logout: () => Promise<void>;
  refreshCredits: () => Promise<void>;
  deductCredits: (amount: number) => void;
  dismissOnboarding: () => void;
};

/**
 * A reply's balance, when it is one. The service's commands pass any JSON through, so an expired
 * session answers `{"error": ...}` as if it had succeeded; such a reply leaves the balance alone.
 */
function balanceIn(value: unknown): { credits: number } | Record<string, never> {
  return typeof value === "number" && Number.isFinite(value) ? { credits: value } : {};
}

/** Commands reject with plain strings; only the page's own errors carry a message worth showing. */
function messageOr(error: unknown, fallback: string): string {
  return error instanceof Error ? error.message : fallback;
}

export const useAuthStore = create<AuthStore>()((set, get) => ({
  authToken: null,
  user: null,
  credits: 0,
  loginState: "idle",
  loginError: null,
  hasSeenOnboarding: readKey(ONBOARDING_KEY) === "true",

  loadSettings: async () => {
    try {
      const stored = await loadCredentials();
      // An empty stored token is no sign-in at all.
      const token = stored?.auth_token || null;
      set({ authToken: token });
      if (!token) return;
      try {
        const user = await serverGetMe(token);
        set({ user, ...balanceIn(user.credits) });
      } catch {
        set({ authToken: null });
        await saveCredentials(null, null);
      }
    } catch {
      // Without stored credentials the page simply starts signed out.
    }
  },

  sendMagicLink: async (email) => {
    set({ loginState: "sending", loginError: null });
    try {
      await serverLogin(email);
      set({ loginState: "awaiting" });
    } catch (error) {
      set({ loginState: "error", loginError: messageOr(error, "Failed to send magic link") });
    }
  },

  verifyMagicLink: async (token) => {
    set({ loginState: "verifying", loginError: null });
    try {
      const reply = await serverVerify(token);
      const user = reply?.user;
      if (!user) throw new Error("The sign-in reply holds no user record");
      set({ authToken: reply.token, user, ...balanceIn(user.credits), loginState: "idle" });
      await saveCredentials(reply.token, null);
    } catch (error) {
      set({ loginState: "error", loginError: messageOr(error, "Verification failed") });
    }
  },

  resetLogin: () => set({ loginState: "idle", loginError: null }),

  logout: async () => {
    set({ authToken: null, user: null, credits: 0, loginState: "idle" });
    await saveCredentials(null, null);
  },

  refreshCredits: async () => {
    const token = get().authToken;
    if (!token) return;
    try {
      const reply = await serverGetCredits(token);
      set(balanceIn(reply?.credits));
    } catch {
      // A background refresh keeps the balance it had.
    }
  },

  deductCredits: (amount) => set((s) => ({ credits: Math.max(0, s.credits - amount) })),

  dismissOnboarding: () => {
    writeKey(ONBOARDING_KEY, "true");
    set({ hasSeenOnboarding: true });
  },
}));
