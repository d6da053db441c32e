// The Scales screen's state, kept in local storage after every change, and what it plays: the
// scale or one position, a dot, a chord.
import { serveScaleLinks } from "../../services/scaleLinks";
import { createStore, readStored, writeStored } from "../../services/store";
import { followSounding } from "../playback";
import { chordEntryById, type ChordEntry } from "../../theory/chordCatalogue";
import { mod12 } from "../../theory/notes";
import { scaleById, type ScalePattern } from "../../theory/scales";
import { voicingsFor } from "../../theory/voicings";
import type { Tuning } from "../../theory/tunings";
import {
  auditionNotes,
  auditionString,
  onReferenceSoundChange,
  setReferenceTuning,
  soundingTuning,
  stopAudition,
  strumAudition,
} from "../playback";
import { notesPerString, positionCount, type ScalePosition, type ShapeKind } from "../../theory/positions";
import { scalePlayback } from "./scalePlayback";

export const scalesStateKey = "quavelin.scalesScreen";
const fallbackPattern = "minorPentatonic";

export interface ScalesState {
  root: number;
  pattern: string;
  position: number | null;
  fiveToneShape: ShapeKind;
  sevenToneShape: ShapeKind;
  labels: "degrees" | "notes";
  colours: boolean;
  degree: number;
}

export const defaultScalesState: ScalesState = {
  root: 9,
  pattern: fallbackPattern,
  position: null,
  fiveToneShape: "per-string",
  sevenToneShape: "box",
  labels: "degrees",
  colours: false,
  degree: 1,
};

const isShape = (v: unknown): v is ShapeKind => v === "box" || v === "per-string";
const isWhole = (v: unknown, low: number, high: number): v is number =>
  typeof v === "number" && Number.isInteger(v) && v >= low && v <= high;

/** Field by field: what does not read takes its default. */
export function readScalesState(text: string | null): ScalesState {
  let value: unknown;
  try {
    value = text === null ? undefined : JSON.parse(text);
  } catch {
    value = undefined;
  }
  if (!value || typeof value !== "object" || Array.isArray(value)) return { ...defaultScalesState };
  const v = value as Record<string, unknown>;
  const d = defaultScalesState;
  const pattern = typeof v.pattern === "string" && scaleById(v.pattern) ? scaleById(v.pattern)!.id : d.pattern;
  return {
    root: isWhole(v.root, 0, 11) ? v.root : d.root,
    pattern,
    position: isWhole(v.position, 1, positionCount(scaleById(pattern)!)) ? v.position : null,
    fiveToneShape: isShape(v.fiveToneShape) ? v.fiveToneShape : d.fiveToneShape,
    sevenToneShape: isShape(v.sevenToneShape) ? v.sevenToneShape : d.sevenToneShape,
    labels: v.labels === "degrees" || v.labels === "notes" ? v.labels : d.labels,
    colours: typeof v.colours === "boolean" ? v.colours : d.colours,
    degree: isWhole(v.degree, 1, 7) ? v.degree : d.degree,
  };
}

export const scalesScreenState = createStore<ScalesState>(readScalesState(readStored(scalesStateKey)));

export function scalePatternOf(state: ScalesState): ScalePattern {
  return scaleById(state.pattern) ?? scaleById(fallbackPattern)!;
}

/** The shape kind the pattern uses: its own setting for 5 and 7 notes a string, else the box. */
export function shapeKindOf(state: ScalesState): ShapeKind {
  const n = notesPerString(scalePatternOf(state));
  return n === 2 ? state.fiveToneShape : n === 3 ? state.sevenToneShape : "box";
}

export function mergeScalesState(partial: Partial<ScalesState>): void {
  const next = { ...scalesScreenState.get(), ...partial };
  scalesScreenState.set(next);
  writeStored(scalesStateKey, JSON.stringify(next));
}

/** The time on the page clock until which the scale sounds, or none. */
export const scalePlaying = createStore<number | null>(null);
followSounding(scalePlaying, (playing) => playing !== null);
const now = () => performance.now();

export function stopScale(): void {
  if (scalePlaying.get() === null) return;
  scalePlaying.set(null);
  stopAudition();
}

onReferenceSoundChange(() => scalePlaying.set(null));

export function changeScales(partial: Partial<ScalesState>): void {
  mergeScalesState(partial);
  stopScale();
}

export function setScaleRoot(root: number): void {
  changeScales({ root: mod12(root) });
}

export function setScalePattern(pattern: ScalePattern): void {
  const { position } = scalesScreenState.get();
  changeScales({ pattern: pattern.id, position: position !== null && position <= positionCount(pattern) ? position : null });
}

export function setScalePosition(position: number | null): void {
  changeScales({ position });
}

export function setShapeKind(kind: ShapeKind): void {
  const n = notesPerString(scalePatternOf(scalesScreenState.get()));
  if (n === 2) mergeScalesState({ fiveToneShape: kind });
  else if (n === 3) mergeScalesState({ sevenToneShape: kind });
  stopScale();
}

export function setScalesTuning(id: string): void {
  setReferenceTuning(id);
  stopScale();
}

export function toggleScale(): void {
  if (scalePlaying.get() !== null) {
    stopScale();
    return;
  }
  const state = scalesScreenState.get();
  const notes = scalePlayback(
    { root: state.root, pattern: scalePatternOf(state), tuning: soundingTuning.get() },
    state.position,
    shapeKindOf(state),
  );
  const duration = Math.max(0, ...notes.map((n) => n.offsetMs + n.lengthMs));
  const until = now() + duration;
  scalePlaying.set(until);
  void auditionNotes(notes).then((sent) => {
    if (sent && scalePlaying.get() === until) scalePlaying.set(now() + duration);
  });
}

/** Clears the playing time once it has passed; the screen calls it every animation frame. */
export function tickScalePlaying(): void {
  const until = scalePlaying.get();
  if (until !== null && now() >= until) scalePlaying.set(null);
}

export function hearNote(key: number, string: number): void {
  scalePlaying.set(null);
  void auditionString(key, string);
}

export function hearChord(chord: ChordEntry | string, tuning: Tuning): void {
  const entry = typeof chord === "string" ? chordEntryById(chord) : chord;
  const voicing = entry ? voicingsFor(entry, tuning)[0] : undefined;
  scalePlaying.set(null);
  if (voicing) void auditionNotes(strumAudition(voicing.frets, tuning.strings), { ringOut: true });
}

export interface ShapeSwitch {
  tonesAString: 2 | 3;
  value: ShapeKind;
  disabled: boolean;
  perStringDisabled: boolean;
}

export function shapeSwitch(
  pattern: ScalePattern,
  positions: readonly ScalePosition[],
  position: number | null,
  kind: ShapeKind,
): ShapeSwitch | undefined {
  const tonesAString = notesPerString(pattern);
  if (tonesAString === undefined || !positions.some((p) => p.perString.length > 0)) return undefined;
  const chosen = position === null ? undefined : positions[position - 1];
  const perStringDisabled = chosen !== undefined && chosen.perString.length === 0;
  return {
    tonesAString,
    value: perStringDisabled ? "box" : kind,
    disabled: position === null,
    perStringDisabled,
  };
}

// A scale link (a tab's key): that scale, keeping the position where the scale has it.
serveScaleLinks((link) => {
  const pattern = scaleById(link.pattern);
  if (!pattern) return;
  const { position } = scalesScreenState.get();
  changeScales({
    root: link.root,
    pattern: pattern.id,
    position: position !== null && position <= positionCount(pattern) ? position : null,
  });
});
