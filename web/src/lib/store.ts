import { useLayoutEffect, useState } from "preact/hooks";

/** A value that components watch; set() replaces it and tells every watcher. */
export class Store<T> {
  private readonly watchers = new Set<(value: T) => void>();
  constructor(private current: T) {}

  get(): T {
    return this.current;
  }

  set(next: T): void {
    if (Object.is(next, this.current)) return;
    this.current = next;
    for (const watcher of [...this.watchers]) watcher(next);
  }

  update(change: Partial<T>): void {
    this.set({ ...this.current, ...change });
  }

  watch(watcher: (value: T) => void): () => void {
    this.watchers.add(watcher);
    return () => this.watchers.delete(watcher);
  }
}

export function useStore<T>(store: Store<T>): T {
  const [value, setValue] = useState(store.get());
  // Watched from the moment the component is in the page, not after its first paint: a change that
  // comes in between (the agent's snapshot answers within microtasks) is drawn at once rather than a
  // frame later.
  useLayoutEffect(() => {
    setValue(store.get());
    return store.watch(setValue);
  }, [store]);
  return value;
}
