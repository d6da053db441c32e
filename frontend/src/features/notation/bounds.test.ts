import { describe, expect, it } from "vitest";
import { glyphBox } from "./bounds";
import type { Glyph } from "./elements";
import { fixedMeasure } from "./testing";

describe("glyph boxes", () => {
  const path = (d: string, width = 0): Glyph => ({ kind: "path", d, width, paint: "text", fill: width === 0 });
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
