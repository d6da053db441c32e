// What sounds now, by source (a player, the metronome, a scale being played), so that a prompt
// that must not interrupt practice (the restart to update) can wait until nothing does.
import { createStore, type Store } from "../../services/store";

const sounding = createStore<ReadonlySet<object>>(new Set());

export function reportSounding(source: object, on: boolean): void {
  const now = sounding.get();
  if (now.has(source) === on) return;
  const next = new Set(now);
  if (on) next.add(source);
  else next.delete(source);
  sounding.set(next);
}

// Reports a store's sounding state for as long as the page runs.
export function followSounding<T>(store: Store<T>, isSounding: (value: T) => boolean): void {
  const source = {};
  const update = () => reportSounding(source, isSounding(store.get()));
  store.subscribe(update);
  update();
}

export function somethingSounding(): boolean {
  return sounding.get().size > 0;
}

export function useSomethingSounding(): boolean {
  return sounding.use().size > 0;
}
