export type ErrorCategory = "credits" | "auth" | "network" | "timeout" | "content" | "unknown";
export type ErrorIcon = "clock" | "coins" | "shield-alert" | "wifi-off" | "circle-alert";
export type ErrorAction = { label: string; kind: "retry" } | { label: string; kind: "link"; href: "credits" | "settings" };

export type ClassifiedError = {
  category: ErrorCategory;
  title: string;
  hint: string;
  icon: ErrorIcon;
  action: ErrorAction;
};

type Rule = ClassifiedError & { needles: readonly string[] };

const retry = (label: string): ErrorAction => ({ label, kind: "retry" });

// Order matters: the first rule with a matching substring decides, so "timeout" is a network
// problem before "timed out" can make it a slow generation, and "balance" beats "insufficient credits".
const RULES: readonly Rule[] = [
  {
    needles: ["service temporarily unavailable", "balance"],
    category: "credits",
    title: "Service temporarily unavailable",
    hint: "Our provider hit a quota limit. Usually resolves within a few minutes.",
    icon: "clock",
    action: retry("Try again"),
  },
  {
    needles: ["insufficient credits"],
    category: "credits",
    title: "Not enough credits",
    hint: "You don't have enough credits for this generation.",
    icon: "coins",
    action: { label: "Buy credits", kind: "link", href: "credits" },
  },
  {
    needles: ["unauthorized", "401"],
    category: "auth",
    title: "Session expired",
    hint: "Please sign in again to continue generating.",
    icon: "shield-alert",
    action: { label: "Go to Settings", kind: "link", href: "settings" },
  },
  {
    needles: ["network", "fetch", "failed to connect", "timeout", "econnrefused"],
    category: "network",
    title: "Connection problem",
    hint: "Couldn't reach the server. Check your internet and try again.",
    icon: "wifi-off",
    action: retry("Retry"),
  },
  {
    needles: ["timed out"],
    category: "timeout",
    title: "Generation took too long",
    hint: "The model took longer than expected. Try again — it's often faster on a second attempt.",
    icon: "clock",
    action: retry("Try again"),
  },
  {
    needles: ["image tail is not supported", "model is not supported", "invalid", "content"],
    category: "content",
    title: "Model couldn't process this",
    hint: "Try different frames, a simpler prompt, or pick a different model tier.",
    icon: "circle-alert",
    action: retry("Try again"),
  },
];

const UNKNOWN: ClassifiedError = {
  category: "unknown",
  title: "Something went wrong",
  hint: "Try again. If it keeps happening, let us know.",
  icon: "circle-alert",
  action: retry("Try again"),
};

/** Sorts a failed run's error text into a friendly category by the words in it. */
export function classifyError(text: string): ClassifiedError {
  const lower = text.toLowerCase();
  const rule = RULES.find((r) => r.needles.some((needle) => lower.includes(needle)));
  if (!rule) return UNKNOWN;
  const { needles: _needles, ...classified } = rule;
  return classified;
}
