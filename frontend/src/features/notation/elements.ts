// The drawing elements every staff produces and the laid-out line that carries them.
import type { Ink } from "./bounds";
export type Paint = "text" | "muted" | "staff" | "barLine" | "accent" | "moved";
export type Anchor = "start" | "middle" | "end";

export type Glyph =
  | {
      kind: "text";
      x: number;
      y: number;
      text: string;
      size: number;
      bold?: boolean;
      italic?: boolean;
      anchor: Anchor;
      paint: Paint;
      part?: string;
    }
  | { kind: "music"; name: string; x: number; y: number; size: number; paint: Paint; repeat?: number }
  | { kind: "line"; x1: number; y1: number; x2: number; y2: number; width: number; paint: Paint; dashed?: boolean }
  | { kind: "rect"; x: number; y: number; w: number; h: number; paint: Paint }
  | { kind: "path"; d: string; width: number; paint: Paint; fill: boolean }
  | { kind: "ellipse"; cx: number; cy: number; rx: number; ry: number; width: number; paint: Paint };

// A mark for the rows above or below a staff: its glyphs are relative to the mark's own box, whose
// left edge is at x and whose vertical centre is at 0.
export interface Mark {
  kind: string;
  x: number;
  w: number;
  h: number;
  glyphs: Glyph[];
  // for a mark that reaches down to the notes: its glyphs, in staff coordinates, once its row's
  // centre is known (then glyphs is not used); the ink of the paths among them is noted in ink
  place?: (centre: number, ink: Ink) => Glyph[];
}

export interface PlacedMark {
  kind: string;
  row: number;
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface LineBar {
  index: number;
  last: number;
  x: number;
  width: number;
}

export interface LineBeat {
  bar: number;
  voice: number;
  // written position: the bar's written start plus the beat's start in it
  tick: number;
  x: number;
}

export interface Line {
  top: number;
  height: number;
  width: number;
  staffTop: number;
  staves: { top: number; height: number }[];
  bars: LineBar[];
  beats: LineBeat[];
  glyphs: Glyph[];
  rows: PlacedMark[];
}

export function shiftGlyph(g: Glyph, dx: number, dy: number): Glyph {
  switch (g.kind) {
    case "text":
    case "music":
    case "rect":
      return { ...g, x: g.x + dx, y: g.y + dy };
    case "line":
      return { ...g, x1: g.x1 + dx, x2: g.x2 + dx, y1: g.y1 + dy, y2: g.y2 + dy };
    case "ellipse":
      return { ...g, cx: g.cx + dx, cy: g.cy + dy };
    case "path":
      return dx === 0 && dy === 0 ? g : { ...g, d: shiftPath(g.d, dx, dy) };
  }
}

// shiftGlyph's move made on the glyph itself, for a glyph its maker holds alone and draws once
// (a mark's, as its row places it): the same numbers, without a copy.
export function moveGlyph(g: Glyph, dx: number, dy: number): Glyph {
  switch (g.kind) {
    case "text":
    case "music":
    case "rect":
      g.x = g.x + dx;
      g.y = g.y + dy;
      return g;
    case "line":
      g.x1 = g.x1 + dx;
      g.x2 = g.x2 + dx;
      g.y1 = g.y1 + dy;
      g.y2 = g.y2 + dy;
      return g;
    case "ellipse":
      g.cx = g.cx + dx;
      g.cy = g.cy + dy;
      return g;
    case "path":
      if (dx !== 0 || dy !== 0) g.d = shiftPath(g.d, dx, dy);
      return g;
  }
}

// Paths are written by this folder only with absolute commands and x,y pairs.
function shiftPath(d: string, dx: number, dy: number): string {
  return d.replace(/(-?[\d.]+),(-?[\d.]+)/g, (_, x: string, y: string) => `${rs(+x + dx)},${rs(+y + dy)}`);
}

export const r = (v: number) => Math.round(v * 100) / 100;

// Numbers as the markup writes them, the same text as String(v). A line writes thousands, and
// V8's own conversion is slow once its small cache of recent numbers is full (a page draws far
// more numbers than it holds), so the common ones, whole or in hundredths under 10,000, are made
// from prepared texts; the others go to String.
const wholes: string[] = Array.from({ length: 10000 }, (_, i) => String(i));
const hundredths: string[] = Array.from({ length: 100 }, (_, i) =>
  i === 0 ? "" : i % 10 === 0 ? `.${i / 10}` : `.${String(i).padStart(2, "0")}`,
);

// k hundredths (an integer) as String(k / 100) writes them, or undefined past the prepared texts;
// k / 100 is the double nearest that decimal, whose shortest form is the decimal itself.
function fromHundredths(k: number): string | undefined {
  const a = k < 0 ? -k : k;
  const whole = Math.floor(a / 100);
  if (!(whole < 10000)) return undefined;
  const t = wholes[whole]! + hundredths[a - whole * 100]!;
  return k < 0 ? `-${t}` : t;
}

export function num(v: number): string {
  const k = Math.round(v * 100);
  return (k / 100 === v ? fromHundredths(k) : undefined) ?? String(v);
}

// String(i) of a whole number i.
export function wholeText(i: number): string {
  return (i >= 0 && i < 10000 && wholes[i]) || String(i);
}

// String(r(v)), for paths.
export function rs(v: number): string {
  const k = Math.round(v * 100);
  return fromHundredths(k) ?? String(k / 100);
}
