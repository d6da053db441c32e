// Music-font glyph data, generated from the served Bravura font by scripts/glyph-metrics.mjs.
import metrics from "./glyphMetrics.json";

export interface GlyphInfo {
  cp: number;
  advance: number;
  ne: [number, number];
  sw: [number, number];
  anchors?: Record<string, [number, number]>;
}

const table = metrics.glyphs as unknown as Record<string, GlyphInfo>;
const fallback: GlyphInfo = { cp: 0x20, advance: 1, ne: [1, 0.5], sw: [0, -0.5] };

export function glyphInfo(name: string): GlyphInfo {
  return table[name] ?? fallback;
}

export function glyphChar(name: string): string {
  return String.fromCodePoint(glyphInfo(name).cp);
}

// Advance in units at font size S (one staff space is S / 4).
export function glyphAdvance(name: string, size: number): number {
  return (glyphInfo(name).advance * size) / 4;
}

export function glyphHeight(name: string, size: number): number {
  const g = glyphInfo(name);
  return ((g.ne[1] - g.sw[1]) * size) / 4;
}

// The rest glyph of a duration value (1 whole, 2 half, 4 quarter …; 0.5 a double whole); a quarter
// rest for any other value. The tab staff draws rests from whole to 128th only.
const restGlyphNames: Record<number, string> = {
  0.5: "restDoubleWhole",
  1: "restWhole",
  2: "restHalf",
  4: "restQuarter",
  8: "rest8th",
  16: "rest16th",
  32: "rest32nd",
  64: "rest64th",
  128: "rest128th",
};

export function restGlyph(duration: number, shortest = 0.5): string {
  return (duration >= shortest && restGlyphNames[duration]) || "restQuarter";
}

// Names made from numbers, written once rather than for each use (a table lookup with a fresh
// text hashes it anew).
const digitNames = Array.from({ length: 10 }, (_, i) => `timeSig${i}`);
export function timeSigName(digit: string): string {
  const d = digit.length === 1 ? digit.charCodeAt(0) - 48 : -1;
  return d >= 0 && d <= 9 ? digitNames[d]! : `timeSig${digit}`;
}

const flagSizes = ["", "8th", "16th", "32nd", "64th", "128th"];
const flagNames = { up: flagSizes.map((f) => `flag${f}Up`), down: flagSizes.map((f) => `flag${f}Down`) };
// the flag of a stem with this many beams (at least 1; 5 and more take the 128th's)
export function flagName(beams: number, up: boolean): string {
  return (up ? flagNames.up : flagNames.down)[Math.min(beams, 5)]!;
}
