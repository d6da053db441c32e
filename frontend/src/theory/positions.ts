// A scale on a stringed instrument: its positions in box and per-string shapes, and the dots a
// fretboard shows for it.
import { mod12 } from "./notes";
import { alteredDegrees, scaleNoteNames, scaleRootName, type ScalePattern } from "./scales";
import { playable, type Tuning } from "./tunings";

export const lastFret = 22;
const narrowestBox = 5;

/** One fret list per string index, frets ascending. */
export type Shape = number[][];
export type ShapeKind = "box" | "per-string";

export interface ScalePosition {
  number: number;
  box: Shape[];
  perString: Shape[];
}

export interface FretboardDot {
  fret: number;
  pitch: number;
  root: boolean;
  step: number;
  label: string;
  dimmed: boolean;
  ringed: boolean;
}

export interface ScaleOnTuning {
  root: number;
  pattern: ScalePattern;
  tuning: Tuning;
}

export function positionsPattern(pattern: ScalePattern): ScalePattern {
  return pattern.positionsOf ?? pattern;
}

export function positionCount(pattern: ScalePattern): number {
  const p = positionsPattern(pattern);
  return p.intervals.length / p.symmetry;
}

export function repeatFrets(pattern: ScalePattern): number | undefined {
  const { symmetry } = positionsPattern(pattern);
  return symmetry > 1 ? 12 / symmetry : undefined;
}

export function notesPerString(pattern: ScalePattern): 2 | 3 | undefined {
  const n = positionsPattern(pattern).intervals.length;
  return n === 5 ? 2 : n === 7 ? 3 : undefined;
}

function boxWidth(intervals: readonly number[]): number {
  let width = narrowestBox;
  intervals.forEach((interval, i) => {
    const next = i + 1 < intervals.length ? intervals[i + 1]! : 12;
    width = Math.max(width, next - interval);
  });
  return width;
}

/** String indexes from the lowest-sounding, the short string left out. */
function stringsByPitch(tuning: Tuning): number[] {
  return tuning.strings
    .map((pitch, index) => ({ pitch, index }))
    .filter(({ index }) => index !== tuning.short)
    .sort((a, b) => a.pitch - b.pitch || a.index - b.index)
    .map(({ index }) => index);
}

function withExtras(shape: Shape, tuning: Tuning, extras: ReadonlySet<number>): Shape {
  const frets = shape.flat();
  if (frets.length === 0 || extras.size === 0) return shape;
  const low = Math.min(...frets);
  const high = Math.max(...frets);
  return shape.map((list, s) => {
    const added: number[] = [];
    for (let f = low; f <= high; f++) if (extras.has(mod12(tuning.strings[s]! + f)) && !list.includes(f)) added.push(f);
    return added.length ? [...list, ...added].sort((a, b) => a - b) : list;
  });
}

// The shape as computed and an octave up, each kept only when it fits on the neck; a short string
// keeps only its open note.
function copies(shape: Shape, tuning: Tuning): Shape[] {
  const kept: Shape[] = [];
  for (const shift of [0, 12]) {
    const moved = shape.map((list) => list.map((f) => f + shift));
    if (!moved.every((list) => list.every((f) => f >= 0 && f <= lastFret))) continue;
    kept.push(moved.map((list, s) => list.filter((f) => playable(tuning, s, f))));
  }
  return kept;
}

export function scalePositions(root: number, pattern: ScalePattern, tuning: Tuning): ScalePosition[] {
  const p = positionsPattern(pattern).intervals;
  const positionNotes = new Set(p.map((i) => mod12(root + i)));
  const extras = new Set(pattern.intervals.map((i) => mod12(root + i)).filter((pc) => !positionNotes.has(pc)));
  const width = boxWidth(p);
  const order = stringsByPitch(tuning);
  if (order.length === 0) return [];
  const lowest = tuning.strings[order[0]!]!;
  const perString = notesPerString(pattern);
  const positions: ScalePosition[] = [];
  for (let u = 0; u < positionCount(pattern); u++) {
    const d = mod12(root + p[u]! - lowest);
    const box: Shape = tuning.strings.map((open) => {
      const frets: number[] = [];
      for (let f = d; f < d + width; f++) if (positionNotes.has(mod12(open + f))) frets.push(f);
      return frets;
    });
    let shape: Shape | undefined;
    if (perString !== undefined) {
      // Walk up the scale from the position's note on the lowest string, n notes to a string.
      const m = p.length;
      const walk = (j: number) => lowest + d - p[u]! + p[(u + j) % m]! + 12 * Math.floor((u + j) / m);
      const made: Shape = tuning.strings.map(() => []);
      order.forEach((s, k) => {
        for (let j = k * perString; j < (k + 1) * perString; j++) made[s]!.push(walk(j) - tuning.strings[s]!);
      });
      const frets = made.flat();
      if (Math.max(...frets) - Math.min(...frets) <= perString + 3) shape = made;
    }
    positions.push({
      number: u + 1,
      box: copies(withExtras(box, tuning, extras), tuning),
      perString: shape ? copies(withExtras(shape, tuning, extras), tuning) : [],
    });
  }
  return positions;
}

export function positionShapes(position: ScalePosition, kind: ShapeKind): Shape[] {
  return kind === "per-string" && position.perString.length > 0 ? position.perString : position.box;
}

export interface DotOptions {
  labels: "degrees" | "notes";
  position: number | null;
  shape?: ShapeKind;
  ringed: boolean;
  colours: boolean;
}

const stepOf = (label: string) => (label === "R" ? 1 : Number(/[0-9]+/u.exec(label)?.[0] ?? 1));

/** Per string index, the scale's dots on frets 0..22. */
export function fretboardDots(scale: ScaleOnTuning, options: DotOptions): FretboardDot[][] {
  const { root, pattern, tuning } = scale;
  const names = scaleNoteNames(root, pattern);
  const rootName = scaleRootName(root, pattern);
  const altered = new Set(options.ringed ? (alteredDegrees(pattern)?.degrees ?? []) : []);
  const shapes =
    options.position === null
      ? null
      : (() => {
          const position = scalePositions(root, pattern, tuning)[options.position - 1];
          return position ? positionShapes(position, options.shape ?? "box") : [];
        })();
  return tuning.strings.map((open, s) => {
    const dots: FretboardDot[] = [];
    for (let fret = 0; fret <= lastFret; fret++) {
      const pitch = open + fret;
      const index = pattern.intervals.indexOf(mod12(pitch - root));
      if (index < 0 || !playable(tuning, s, fret)) continue;
      const degree = pattern.degrees[index]!;
      dots.push({
        fret,
        pitch,
        root: index === 0,
        step: stepOf(degree),
        label: options.labels === "notes" ? names[index]! : index === 0 ? rootName : degree,
        dimmed: shapes !== null && !shapes.some((shape) => shape[s]?.includes(fret)),
        ringed: altered.has(degree),
      });
    }
    return dots;
  });
}
