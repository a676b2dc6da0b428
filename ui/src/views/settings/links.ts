const MAKER_SITE_URL: string = import.meta.env.VITE_MAKER_SITE_URL || "https://orvix.app";
const SUPPORT_EMAIL: string = import.meta.env.VITE_SUPPORT_EMAIL || "support@orvix.app";

/** The outside addresses the Settings view opens, from the build's settings. */
export const EXTERNAL_LINKS = {
  terms: `${MAKER_SITE_URL}/terms`,
  privacy: `${MAKER_SITE_URL}/privacy`,
  support: `${MAKER_SITE_URL}/support`,
  feedback: `mailto:${SUPPORT_EMAIL}?subject=Orvix%20Feedback`,
} as const;

export type ExternalLink = keyof typeof EXTERNAL_LINKS;
