import { describe, expect, it } from "vitest";
import { loadCorpus } from "../../score/corpus/load";
import { toTabModel } from "../../score/tabModel";
import { addInk, glyphBox, inkRange, noInk } from "./bounds";
import type { Glyph } from "./elements";
import { layoutTrack, viewsOf } from "./layout";
import { fixedMeasure } from "./testing";
import { arcPath, arrowHead } from "./tabArcs";
import { curve, rise } from "./tabBends";

const path = (d: string, width = 0): Glyph => ({ kind: "path", d, width, paint: "text", fill: width === 0 });

describe("glyph boxes", () => {
  it.each([
    ["a quadratic arc reaches half its control height", path("M0,0 Q5,-10 10,0 Z"), [0, -5, 10, 0]],
    ["a cubic arc three quarters of it", path("M0,0 C2,-8 8,-8 10,0"), [0, -6, 10, 0]],
    ["a stroked polyline widens by half its stroke", path("M0,0 L4,3 L8,-2", 2), [-1, -3, 9, 4]],
    ["a centred text", { kind: "text", x: 10, y: 0, text: "ab", size: 10, anchor: "middle", paint: "text" }, [4, -3.6, 16, 3.6]],
  ] as [string, Glyph, number[]][])("%s", (_, g, want) => {
    const b = glyphBox(g, fixedMeasure);
    [b.x1, b.y1, b.x2, b.y2].forEach((v, i) => expect(v).toBeCloseTo(want[i]!, 6));
  });
});

describe("a line's ink range", () => {
  const boxRange = (glyphs: readonly Glyph[], top: number, bottom: number) => {
    for (const g of glyphs) {
      const b = glyphBox(g, fixedMeasure);
      top = Math.min(top, b.y1);
      bottom = Math.max(bottom, b.y2);
    }
    return [top, bottom];
  };

  it.each([
    ["numbers without separators, points and exponents", "M-.5,.25 L3-4 L1e-1,2.5e1 C0,-8 1,-8 2,0"],
    ["a point with no digits after it, and stray signs", "M12.,3 L - 4,-6 Z"],
    ["a quadratic and a cubic", "M0,0 Q5,-10 10,0 M0,20 C2,28 8,28 10,20"],
  ])("reads a path as its box does: %s", (_, d) => {
    for (const g of [path(d), path(d, 1.5)]) expect(inkRange([g], 0, 0)).toEqual(boxRange([g], 0, 0));
  });

  it("equals the glyph boxes' range on every line of the corpus", () => {
    for (const c of loadCorpus()) {
      const m = toTabModel(c.score);
      m.tracks.forEach((t, ti) => {
        for (const notation of ["tab", "notes"] as const)
          for (const line of layoutTrack(m, ti, 1000, fixedMeasure, viewsOf(t, notation)))
            expect(inkRange(line.glyphs, 0, 10), `${c.file} track ${ti}`).toEqual(boxRange(line.glyphs, 0, 10));
      });
    }
  });
});

// The tab staff's arcs and the bends' curves and heads note their ink as they are drawn, instead
// of having it read back from their texts: both must agree, to the last bit, or lines would change
// height.
describe("a path's noted ink", () => {
  // deterministic spread of positions, halves and hundredths among them, some far off
  const values: number[] = [];
  for (let i = 0; i < 400; i++) {
    const v = ((i * 7919) % 2003) / 7 - 140;
    values.push(v, Math.round(v), Math.round(v * 2) / 2, v / 100, -v / 1000, v * 1e13);
  }
  const builders: [string, (v: number, w: number, ink?: ReturnType<typeof noInk>) => Glyph[]][] = [
    ["an arc above", (v, w, ink) => [arcPath(w, w + 30, v, 4 + (w % 5), false, 1.3, ink)]],
    ["an arc below", (v, w, ink) => [arcPath(w, w + 7.5, v, 0.5, true, 0.12 * 8, ink)]],
    ["a head", (v, w, ink) => [arrowHead(w, v, 0, w % 2 ? -1 : 1, ink), arrowHead(v, w, 3, -4, ink)]],
    ["a curve", (v, w, ink) => curve(w, v, w + 20, v - w, [], ink)],
    ["a rise", (v, w, ink) => rise(w, v, v + 30 - w, [], ink)],
  ];

  it.each(builders)("%s notes what reading it back finds", (_, make) => {
    values.forEach((v, i) => {
      const w = values[(i * 31) % values.length]!;
      const noted = noInk();
      const glyphs = make(v, w, noted);
      // what the builder noted covers its paths; the rest is read as any glyph
      addInk(glyphs, noted, false);
      const read = noInk();
      addInk(make(v, w), read);
      expect(noted, `${v} ${w}`).toEqual(read);
    });
  });
});
