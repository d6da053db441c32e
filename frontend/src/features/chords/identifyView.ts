// The Identify view without React: clicks on the marked fretboard, what they let the user hear,
// and the result rows the marks give.
import { displayName } from "../../theory/chordCatalogue";
import {
  cycleOpen,
  fitMarks,
  identifyChords,
  resultTones,
  toggleFret,
  type IdentifyResult,
  type Mark,
  type Marks,
  type ResultTone,
} from "../../theory/identify";
import type { Tuning } from "../../theory/tunings";

export const identifyLastFret = 15;

/** What a click plays: the sounding pitch and the string counted from the highest (1). */
export interface Heard {
  key: number;
  string: number;
}

export interface MarkClick {
  marks: Mark[];
  heard: Heard | null;
}

/** A fret: `toggleFret`, heard when the string now holds that fret. */
export function clickFret(marks: Marks, tuning: Tuning, string: number, fret: number): MarkClick {
  const next = toggleFret(fitMarks(marks, tuning), tuning, string, fret);
  const n = tuning.strings.length;
  return { marks: next, heard: next[string] === fret ? { key: tuning.strings[string]! + fret, string: n - string } : null };
}

/** Left of the nut: `cycleOpen`, heard when the string became open. */
export function clickOpen(marks: Marks, tuning: Tuning, string: number): MarkClick {
  const next = cycleOpen(fitMarks(marks, tuning), string);
  const n = tuning.strings.length;
  return { marks: next, heard: next[string] === 0 ? { key: tuning.strings[string]!, string: n - string } : null };
}

export const sounds = (marks: Marks) => marks.some((m) => typeof m === "number");
export const anyMarked = (marks: Marks) => marks.some((m) => m !== null);

/** The marks as a voicing to strum: the fretted and open strings sound, the rest do not. */
export function marksVoicing(marks: Marks): { frets: (number | null)[]; fingers: null[] } {
  return { frets: marks.map((m) => (typeof m === "number" ? m : null)), fingers: marks.map(() => null) };
}

export interface ResultRow {
  result: IdentifyResult;
  name: string;
  also: string | null;
  other: string | null;
  tones: ResultTone[];
  note: string | null;
}

/** One row per result: its names, its tones and what it lacks; the close ones separately. */
export function resultRows(marks: Marks, tuning: Tuning): { rows: ResultRow[]; close: number } {
  const results = identifyChords(marks, tuning);
  const rows = results.map((result) => ({
    result,
    name: displayName(result.shown),
    also: result.also.length ? `also ${result.also.join(", ")}` : null,
    other: result.shown.bass === undefined ? (result.shown.chord.other ?? null) : null,
    tones: resultTones(result, marks, tuning),
    note: result.needs.length
      ? `add ${result.needs.join(" ")}`
      : result.off
        ? "one string off"
        : result.noRoot
          ? "no root"
          : null,
  }));
  const close = rows.findIndex((r) => r.result.step === 3);
  return { rows, close: close < 0 ? rows.length : close };
}
