/**
 * Keeps a stored list in step with the page's copy. Saves run in parallel on the native side and
 * may finish in any order, so at most one is in flight: a change made meanwhile is saved once it
 * ends, and the file ends with the latest list.
 */
export function listSaver<T>(save: (list: T[]) => Promise<unknown>, what: string): (list: T[]) => void {
  let saving = false;
  let pending: T[] | null = null;

  const persist = (list: T[]): void => {
    if (saving) {
      pending = list;
      return;
    }
    saving = true;
    save(list)
      .catch((error) => console.error(`Failed to persist ${what}:`, error))
      .finally(() => {
        saving = false;
        const next = pending;
        pending = null;
        if (next) persist(next);
      });
  };
  return persist;
}
