/** Savers with a write in flight or queued; the program waits for them before it ends. */
const busy = new Set<Promise<void>>();

/**
 * Resolves once every list write asked for so far has ended (written or failed), including the
 * writes queued behind them.
 */
export async function allListsWritten(): Promise<void> {
  while (busy.size > 0) await Promise.allSettled([...busy]);
}

/**
 * Keeps a stored list in step with the page's copy. Saves run in parallel on the native side and
 * may finish in any order, so at most one is in flight: a change made meanwhile is saved once it
 * ends, and the file ends with the latest list.
 */
export function listSaver<T>(save: (list: T[]) => Promise<unknown>, what: string): (list: T[]) => void {
  let saving = false;
  let pending: T[] | null = null;
  let idle: (() => void) | null = null;

  const persist = (list: T[]): void => {
    if (saving) {
      pending = list;
      return;
    }
    if (!idle) {
      const settled = new Promise<void>((resolve) => (idle = resolve));
      busy.add(settled);
      void settled.then(() => busy.delete(settled));
    }
    saving = true;
    save(list)
      .catch((error) => console.error(`Failed to persist ${what}:`, error))
      .finally(() => {
        saving = false;
        const next = pending;
        pending = null;
        if (next) {
          persist(next);
        } else {
          idle?.();
          idle = null;
        }
      });
  };
  return persist;
}
