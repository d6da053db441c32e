// The chord the panel shows and the voicing of it that is shown and played.
import { canonicalEntry, chordEntryById, type ShownChord, type Voicing } from "../../theory/chordCatalogue";
import { voicingsFor, type VoicingTuning } from "../../theory/voicings";
import { showingKey, shownVoicingIndex, type VoicingChoice } from "./screenState";

export const mostVoicingsShown = 6;

/** The chord's tile: the entry under the root name the tiles use, with the bass when one is shown. */
export function tileIdOf(shown: ShownChord): string {
  const c = canonicalEntry(shown.chord);
  return shown.bass === undefined ? c.id : `${c.id}/${shown.bass}`;
}

export function shownOf(chord: string, bass: number | null | undefined): ShownChord | null {
  const entry = chordEntryById(chord);
  if (!entry) return null;
  return bass === null || bass === undefined ? { chord: entry } : { chord: entry, bass };
}

export interface PanelVoicing {
  list: readonly Voicing[];
  index: number;
  voicing: Voicing | undefined;
  showing: string;
}

/** The voicings of the shown chord on the sounding strings and the one shown (`fallback` until chosen). */
export function panelVoicing(
  shown: ShownChord | null,
  tuning: VoicingTuning,
  choice: VoicingChoice | null,
  fallback = 0,
  extra = "",
): PanelVoicing {
  if (!shown) return { list: [], index: 0, voicing: undefined, showing: "" };
  const list = voicingsFor(shown.chord, tuning, shown.bass).slice(0, mostVoicingsShown);
  const showing = showingKey(tileIdOf(shown), tuning.strings) + extra;
  const chosen =
    choice?.showing === showing
      ? shownVoicingIndex(choice, showing, list.length)
      : Math.min(fallback, Math.max(0, list.length - 1));
  return { list, index: chosen, voicing: list[chosen], showing };
}
