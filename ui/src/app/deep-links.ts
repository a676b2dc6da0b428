import { listen } from "../lib/shell";
import { useAuthStore } from "../stores/auth-store";

export type DeepLink = { type: "auth"; token: string } | { type: "payment-success" } | { type: "payment-cancel" };

/** Reads an orvix:// link; the part after the scheme is a host that is not looked at, the path selects. */
export function parseDeepLink(text: string): DeepLink | null {
  const normalised = text.startsWith("orvix://") ? "https://" + text.slice("orvix://".length) : text;
  let url: URL;
  try {
    url = new URL(normalised);
  } catch {
    return null;
  }
  const path = url.pathname.startsWith("/") ? url.pathname.slice(1) : url.pathname;
  switch (path) {
    case "auth/verify": {
      const token = url.searchParams.get("token");
      return token ? { type: "auth", token } : null;
    }
    case "payment-success":
      return { type: "payment-success" };
    case "payment-cancel":
      return { type: "payment-cancel" };
    default:
      return null;
  }
}

/** Acts on the first recognised link of one delivery; the rest of it is ignored. */
export function deliverDeepLinks(urls: unknown): void {
  if (!Array.isArray(urls)) return;
  for (const text of urls) {
    const link = typeof text === "string" ? parseDeepLink(text) : null;
    if (!link) continue;
    const auth = useAuthStore.getState();
    if (link.type === "auth") void auth.verifyMagicLink(link.token);
    else if (link.type === "payment-success") void auth.refreshCredits();
    return;
  }
}

export function subscribeDeepLinks(): Promise<() => void> {
  return listen<unknown>("deep-link", deliverDeepLinks);
}
