// The built-in drum beats a metronome can play instead of its click; the same table the back end embeds.
import beats from "../../../library/catalogues/beats.json";

export interface DrumBeat {
  id: string;
  style: string;
  name: string;
  tags: readonly string[];
  file: string;
  /** Beats per bar of the pattern. */
  beats: number;
}

export const drumBeats: readonly DrumBeat[] = beats;

export interface MetronomeSound {
  /** The metronome sound name the engine commands take. */
  id: string;
  label: string;
  /** The bar length of a beat; none for the click. */
  beats?: number;
}

/** The metronome sound menu: the click, then each beat as "{style} · {name}". */
export const metronomeSounds: readonly MetronomeSound[] = [
  { id: "click", label: "Click" },
  ...drumBeats.map((b) => ({ id: b.id, label: `${b.style} · ${b.name}`, beats: b.beats })),
];

export function drumBeatById(id: string): DrumBeat | undefined {
  return drumBeats.find((b) => b.id === id);
}
