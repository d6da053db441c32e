// The two timelines, the chords screen's and the scales screen's: read from local storage at
// start, changed only through the reducer, and written back after each change of blocks, held or
// bars. The screen shown picks the one that keyboard and dialogs address.
import { createStore, readStored, writeStored, type Store } from "../../services/store";
import { readTimeline, timelineReducer, type TimelineAction, type TimelineState } from "./model";

export type TimelineKind = "chords" | "scales";

export const timelineKeys: Readonly<Record<TimelineKind, string>> = {
  chords: "quavelin.chordTimeline",
  scales: "quavelin.scalesTimeline",
};

function readStoredTimeline(kind: TimelineKind): TimelineState {
  const text = readStored(timelineKeys[kind]);
  if (text === null) return readTimeline(null);
  try {
    return readTimeline(JSON.parse(text) as unknown);
  } catch {
    return readTimeline(null);
  }
}

const stores: Record<TimelineKind, Store<TimelineState> | null> = { chords: null, scales: null };

export function timelineStore(kind: TimelineKind): Store<TimelineState> {
  return (stores[kind] ??= createStore(readStoredTimeline(kind)));
}

export function useTimeline(kind: TimelineKind): TimelineState {
  return timelineStore(kind).use();
}

export function timelineChange(kind: TimelineKind, action: TimelineAction): void {
  const store = timelineStore(kind);
  const before = store.get();
  const after = timelineReducer(before, action);
  if (after === before) return;
  store.set(after);
  if (after.blocks !== before.blocks || after.held !== before.held || after.bars !== before.bars)
    writeStored(timelineKeys[kind], JSON.stringify({ blocks: after.blocks, held: after.held, bars: after.bars }));
}

export const currentTimeline = createStore<TimelineKind>("chords");

export function setCurrentTimeline(kind: TimelineKind): void {
  currentTimeline.set(kind);
}

// Tests start each case from what local storage holds then.
export function forgetTimelines(): void {
  stores.chords = null;
  stores.scales = null;
}
