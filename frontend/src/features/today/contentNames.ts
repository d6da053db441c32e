// The names of an exercise's chords, scale and tuning, from the catalogues and the user tunings;
// Today loads this on demand.
import { chordEntryById } from "../../theory/chordCatalogue";
import { scaleById, scaleTitle } from "../../theory/scales";
import { isUserTuningId, namedTuning } from "../../theory/tunings";
import { cachedUserTunings, prefetchUserTunings, subscribeUserTunings } from "../tunings";
import type { ContentNames } from "./texts";

export const contentNames: ContentNames = {
  chord: (id) => chordEntryById(id)?.name,
  scale: (root, pattern) => {
    const found = scaleById(pattern);
    return found ? scaleTitle(root, found) : undefined;
  },
  tuning: (id, strings) => {
    const own = cachedUserTunings();
    if (own === undefined && isUserTuningId(id)) return undefined;
    return namedTuning(id, strings, own ?? [])?.name;
  },
};

// Calls `changed` whenever the user tunings the names read may have changed; answers the stop.
export function followNames(changed: () => void): () => void {
  const stop = subscribeUserTunings(changed);
  void prefetchUserTunings();
  return stop;
}
