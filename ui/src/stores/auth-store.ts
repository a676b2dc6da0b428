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
  /** A stored sign-in waits for the service to answer about it: the page is signed out meanwhile. */
  awaitingService: boolean;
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

/**
 * Whether a failure text says that the service refused the token ("Unauthorized", exactly this
 * case); only that ends a sign-in. Any other failure says nothing about the token.
 */
export const isRefusedSignIn = (text: string) => text.includes("Unauthorized");

/** How long the page waits before it asks the service again about the stored sign-in. */
export const STORED_SIGN_IN_RETRY_MS = 10_000;

// Every start, sign-in and sign-out opens a new round. An answer about the stored sign-in that
// arrives in a later round is stale: acting on it would overwrite the newer sign-in or sign-out.
let round = 0;
let retry: ReturnType<typeof setTimeout> | null = null;

function newRound(): number {
  if (retry !== null) clearTimeout(retry);
  retry = null;
  return ++round;
}

/**
 * Asks the service about the stored token. Only a refusal ends the stored sign-in; when no usable
 * answer came, the credentials stay stored and the page, signed out meanwhile, asks again later.
 * The next question is asked only once this one has been answered.
 */
async function checkStoredSignIn(token: string, mine: number): Promise<void> {
  const set = useAuthStore.setState;
  try {
    const user = await serverGetMe(token);
    if (mine !== round) return;
    set({ authToken: token, user, awaitingService: false, ...balanceIn(user.credits) });
  } catch (failure) {
    if (mine !== round) return;
    set({ authToken: null });
    if (isRefusedSignIn(String(failure))) {
      set({ awaitingService: false });
      await saveCredentials(null, null).catch(() => {});
    } else {
      retry = setTimeout(() => {
        retry = null;
        void checkStoredSignIn(token, mine);
      }, STORED_SIGN_IN_RETRY_MS);
    }
  }
}

export const useAuthStore = create<AuthStore>()((set, get) => ({
  authToken: null,
  user: null,
  credits: 0,
  loginState: "idle",
  loginError: null,
  hasSeenOnboarding: readKey(ONBOARDING_KEY) === "true",
  awaitingService: false,

  loadSettings: async () => {
    const mine = newRound();
    try {
      const stored = await loadCredentials();
      if (mine !== round) return;
      // An empty stored token is no sign-in at all.
      const token = stored?.auth_token || null;
      set({ authToken: token, awaitingService: token !== null });
      if (token) await checkStoredSignIn(token, mine);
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
      newRound();
      set({ authToken: reply.token, user, ...balanceIn(user.credits), loginState: "idle", awaitingService: false });
      await saveCredentials(reply.token, null);
    } catch (error) {
      set({ loginState: "error", loginError: messageOr(error, "Verification failed") });
    }
  },

  resetLogin: () => set({ loginState: "idle", loginError: null }),

  logout: async () => {
    newRound();
    set({ authToken: null, user: null, credits: 0, loginState: "idle", awaitingService: false });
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
