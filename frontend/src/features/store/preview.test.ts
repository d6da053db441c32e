import { describe, expect, it } from "vitest";
import { scoreFromTex } from "../../score/fixtures";
import { toTabModel } from "../../score/tabModel";
import type { PackLine } from "./api";
import { previewPerformance } from "./preview";

// Fret n on the high E string is bar n; bars 2-3 repeat twice; a bass plays along on track 1.
const score = scoreFromTex(`\\track "G" \\staff {tabs} \\tuning (E4 B3 G3 D3 A2 E2) .
1.1.4 | \\ro 2.1.4 | \\rc 2 3.1.4 | 4.1.4 | 5.1.4 |
\\track "B" \\staff {tabs} \\tuning (G2 D2 A1 E1) . 0.4.4 | 0.4.4 | 0.4.4 | 0.4.4 | 0.4.4`);
const model = toTabModel(score);
const line = (more: Partial<PackLine>): PackLine => ({ name: "Riff", target: 100, item: "riff.gp", track: 0, ...more });
const guitarFrets = (l: PackLine) =>
  previewPerformance(score, model, l)
    .performance.notes.filter((n) => n.track === 0)
    .map((n) => n.key - 64);

describe("a preview's bars", () => {
  it.each([
    { bars: undefined, frets: [1, 2, 3, 2, 3, 4, 5], what: "the whole tab, repeats played" },
    { bars: { first: 2, last: 4 }, frets: [2, 3, 2, 3, 4], what: "the line's range, its repeat played" },
    { bars: { first: 3, last: 4 }, frets: [3, 4], what: "a range that cuts the repeat, played straight" },
    { bars: { first: 5, last: 5 }, frets: [5], what: "a single bar" },
  ])("plays $what", ({ bars, frets }) => {
    expect(guitarFrets(line({ bars }))).toEqual(frets);
  });

  it("plays once, at the line's target, with the tracks along", () => {
    const { performance, model: own } = previewPerformance(score, model, line({ bars: { first: 2, last: 4 }, along: [1] }));
    expect(performance.tempos).toEqual([[0, 100]]);
    expect(performance.ramped).toBe(false);
    expect(performance.passes.map((p) => p.bar)).toEqual([0, 1, 2, 3, 4]);
    expect([...performance.tracks].sort()).toEqual([0, 1]);
    expect(performance.notes.filter((n) => n.track === 1)).toHaveLength(5);
    // the passes count in the exercise's own bars, which the sounds' model must share
    expect(own.masterBars).toHaveLength(5);
  });
});
