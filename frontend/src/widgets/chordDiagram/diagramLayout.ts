// What a chord diagram draws, worked out apart from React: the fret window, the marks above the
// nut, barres and dots with their labels, and the drawing's units and display sizes.
import { toneOfPitch, type ChordEntry, type Voicing } from "../../theory/chordCatalogue";
import { mod12 } from "../../theory/notes";

export type DiagramSize = "small" | "medium" | "large" | "huge";
export type DotsMode = "fingers" | "notes" | "degrees";
export type DiagramTexts = readonly (string | null | undefined)[];

export interface DiagramBarre {
  finger: number;
  fret: number;
  /** The first and last string (from the lowest, 0-based) the bar lies across. */
  from: number;
  to: number;
  labels: { string: number; text: string }[];
}

export interface DiagramDot {
  string: number;
  fret: number;
  label: string | null;
}

export interface DiagramLayout {
  firstFret: number;
  rows: number;
  nut: boolean;
  fretLabel: string;
  marks: ("x" | "o" | null)[];
  barres: DiagramBarre[];
  dots: DiagramDot[];
}

const fretted = (fret: number | null | undefined): fret is number => fret !== null && fret !== undefined && fret > 0;

export function diagramLayout(
  frets: readonly (number | null)[],
  fingers: readonly (number | null)[],
  texts?: DiagramTexts,
): DiagramLayout {
  const held = frets.filter(fretted);
  const highest = held.length ? Math.max(...held) : 0;
  const firstFret = highest <= 4 ? 1 : Math.min(...held);
  const rows = Math.max(4, highest - firstFret + 1);
  const marks = frets.map((f) => (f === null ? "x" : f === 0 ? "o" : null));

  const byFingerFret = new Map<string, { finger: number; fret: number; strings: number[] }>();
  frets.forEach((fret, string) => {
    const finger = fingers[string];
    if (!fretted(fret) || finger === null || finger === undefined) return;
    const key = `${finger}:${fret}`;
    const group = byFingerFret.get(key) ?? { finger, fret, strings: [] };
    group.strings.push(string);
    byFingerFret.set(key, group);
  });
  const textOf = (string: number) => {
    const text = texts?.[string];
    return text === null || text === undefined || text === "" ? null : text;
  };
  const barres: DiagramBarre[] = [...byFingerFret.values()]
    .filter((g) => g.strings.length >= 2)
    .map((g) => ({
      finger: g.finger,
      fret: g.fret,
      from: g.strings[0]!,
      to: g.strings[g.strings.length - 1]!,
      labels: texts
        ? g.strings.flatMap((string) => {
            const text = textOf(string);
            return text === null ? [] : [{ string, text }];
          })
        : [],
    }))
    .sort((a, b) => a.fret - b.fret || a.from - b.from);
  const barred = (string: number, fret: number) =>
    barres.some((b) => b.fret === fret && b.finger === fingers[string] && string >= b.from && string <= b.to);
  const dots: DiagramDot[] = [];
  frets.forEach((fret, string) => {
    if (!fretted(fret) || barred(string, fret)) return;
    const finger = fingers[string];
    const label = texts ? textOf(string) : finger === null || finger === undefined ? null : String(finger);
    dots.push({ string, fret, label });
  });
  return { firstFret, rows, nut: firstFret === 1, fretLabel: `${firstFret}fr`, marks, barres, dots };
}

/** The dot labels of a dots mode: none for fingers (the finger numbers show), else notes or degrees. */
export function diagramTexts(
  voicing: Voicing,
  stringPitches: readonly number[],
  mode: DotsMode,
  chord: ChordEntry | undefined,
): (string | null)[] | undefined {
  if (mode === "fingers" || !chord) return undefined;
  return voicing.frets.map((fret, string) => {
    const pitch = stringPitches[string];
    if (!fretted(fret) || pitch === undefined) return null;
    const tone = toneOfPitch(pitch + fret, chord.spelling, chord.kind);
    return mode === "notes" ? tone.note : tone.degree;
  });
}

// The drawing's units.
export const diagramUnits = {
  stringGap: 22,
  firstString: 36,
  marksHeight: 22,
  rowHeight: 28,
  dotRadius: 9,
  barreHeight: 18,
  barreReach: 9,
  labelFont: 11,
  longLabelFont: 8.5,
};

export function labelFontSize(label: string): number {
  return label.length > 2 ? diagramUnits.longLabelFont : diagramUnits.labelFont;
}

export function drawingWidth(strings: number): number {
  return 72 + 22 * (strings - 1);
}
export function drawingHeight(rows: number): number {
  return 24 + 28 * rows;
}

const sixStringWidths: Record<DiagramSize, number> = { small: 52, medium: 84, large: 150, huge: 210 };

/** The width in pixels a diagram of the size takes for a number of strings. */
export function diagramWidth(size: DiagramSize, strings = 6): number {
  return Math.round((sixStringWidths[size] * drawingWidth(strings)) / drawingWidth(6));
}

/** The narrowest column of a grid of chord tiles. */
export function tileColumnWidth(strings = 6): number {
  return diagramWidth("medium", strings) + 28;
}

/** A chord tile's id: the entry id, with "/" and the bass pitch class when a bass is shown. */
export type ChordTileId = string;

export function chordTileId(entryId: string, bass?: number | null): ChordTileId {
  return bass === undefined || bass === null ? entryId : `${entryId}/${mod12(bass)}`;
}
