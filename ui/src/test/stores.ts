import { useAuthStore } from "../stores/auth-store";
import { useGenerationStore } from "../stores/generation-store";
import { useHistoryStore } from "../stores/history-store";
import { useHistoryUpscalesStore } from "../stores/history-upscales-store";
import { usePendingJobsStore } from "../stores/pending-jobs-store";
import { useThemeStore } from "../stores/theme-store";
import { useViewStore } from "../stores/view-store";

/** Puts every store back to the state it had when the page loaded. */
export function resetStores(): void {
  for (const store of [useAuthStore, useGenerationStore, useHistoryStore, useHistoryUpscalesStore, usePendingJobsStore, useThemeStore, useViewStore]) {
    (store.setState as (s: unknown, replace: true) => void)(store.getInitialState(), true);
  }
}

/** Lets pending promise callbacks run (fake timers leave microtasks alone). */
export async function settle(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
