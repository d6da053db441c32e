// Hearing a voicing: a strum or an arpeggio on the sounding strings of the reference tuning.
import type { Voicing } from "../../theory/chordCatalogue";
import { arpeggioAudition, auditionNotes, soundingTuning, strumAudition, type AuditionNote } from "../../features/playback";

export type ChordPlay = "strum" | "arpeggio";

export function strumNotes(voicing: Voicing, stringPitches: readonly number[]): AuditionNote[] {
  return strumAudition(voicing.frets, stringPitches);
}

export function arpeggioNotes(voicing: Voicing, stringPitches: readonly number[]): AuditionNote[] {
  return arpeggioAudition(voicing.frets, stringPitches);
}

/** Plays the voicing and lets it ring; false when a newer audition took its place or nothing sounds. */
export async function playChord(voicing: Voicing, how: ChordPlay): Promise<boolean> {
  const strings = soundingTuning.get().strings;
  const notes = how === "strum" ? strumNotes(voicing, strings) : arpeggioNotes(voicing, strings);
  if (notes.length === 0) return false;
  return auditionNotes(notes, { ringOut: true });
}
