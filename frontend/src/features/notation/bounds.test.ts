import { describe, expect, it } from "vitest";
import { loadCorpus } from "../../score/corpus/load";
import { toTabModel } from "../../score/tabModel";
import { glyphBox, inkRange } from "./bounds";
import type { Glyph } from "./elements";
import { layoutTrack, viewsOf } from "./layout";
import { fixedMeasure } from "./testing";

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
