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
