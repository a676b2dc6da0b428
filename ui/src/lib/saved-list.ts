/** Savers with a write in flight or queued; the program waits for them before it ends. */
const busy = new Set<Promise<void>>();

/** How long a list that could not be written waits, at most, before it is written again. */
export const RETRY_MS = 30_000;

/** Lists whose last write failed, each with the way to write it again now. */
const waitingRetries = new Set<() => void>();

/**
 * Resolves once every list write asked for so far has ended (written or failed), including the
 * writes queued behind them. A list whose last write failed is written once more first: the end of
 * the program is its last chance, and the disk may have room again.
 */
export async function allListsWritten(): Promise<void> {
  for (const retry of [...waitingRetries]) retry();
  while (busy.size > 0) await Promise.allSettled([...busy]);
}

type Written = { promise: Promise<void>; resolve: () => void; reject: (error: unknown) => void };

function written(): Written {
  let resolve!: () => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  // Most changes are made without waiting for their write: a failure is logged, never unhandled.
  promise.catch(() => {});
  return { promise, resolve, reject };
}

/**
 * Keeps a stored list in step with the page's copy. Saves run in parallel on the native side and
 * may finish in any order, so at most one is in flight: a change made meanwhile is saved once it
 * ends, and the file ends with the latest list. Each call answers a promise that resolves once a
 * write holding that list has reached disk, and rejects when that write failed with none queued
 * behind it (a queued write holds the change too, and settles it): what depends on the change
 * being stored waits for it. A list that could not be written is written again at the next
 * change, and every `RETRY_MS` until then.
 */
export function listSaver<T>(save: (list: T[]) => Promise<unknown>, what: string): (list: T[]) => Promise<void> {
  let saving = false;
  let queued: { list: T[]; done: Written } | null = null;
  let latest: T[] = [];
  let retry: ReturnType<typeof setTimeout> | null = null;
  let idle: (() => void) | null = null;

  const write = (list: T[], done: Written): void => {
    if (!idle) {
      const settled = new Promise<void>((resolve) => (idle = resolve));
      busy.add(settled);
      void settled.then(() => busy.delete(settled));
    }
    saving = true;
    let stored = false;
    save(list)
      .then(
        () => {
          stored = true;
          done.resolve();
        },
        (error) => {
          console.error(`Failed to persist ${what}:`, error);
          // Each write is the whole list: the one queued behind holds this change too, and answers for it.
          if (queued) queued.done.promise.then(done.resolve, done.reject);
          else done.reject(error);
        },
      )
      .finally(() => {
        saving = false;
        const next = queued;
        queued = null;
        if (next) {
          write(next.list, next.done);
          return;
        }
        // Nothing came after this list: when it is not on disk, the page's copy differs from it.
        if (!stored) {
          retry = setTimeout(retryNow, RETRY_MS);
          waitingRetries.add(retryNow);
        }
        idle?.();
        idle = null;
      });
  };

  const persist = (list: T[]): Promise<void> => {
    latest = list;
    if (retry !== null) {
      clearTimeout(retry);
      retry = null;
      waitingRetries.delete(retryNow);
    }
    if (saving) {
      queued = { list, done: queued?.done ?? written() };
      return queued.done.promise;
    }
    const done = written();
    write(list, done);
    return done.promise;
  };
  const retryNow = () => void persist(latest);
  return persist;
}
