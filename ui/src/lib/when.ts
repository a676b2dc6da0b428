type Subscribable<S> = { getState: () => S; subscribe: (listener: (state: S) => void) => () => void };

/** Resolves once a store's state satisfies `ready`: at once when it already does. */
export function when<S>(store: Subscribable<S>, ready: (state: S) => boolean): Promise<S> {
  const now = store.getState();
  if (ready(now)) return Promise.resolve(now);
  return new Promise((resolve) => {
    const stop = store.subscribe((state) => {
      if (!ready(state)) return;
      stop();
      resolve(state);
    });
  });
}
