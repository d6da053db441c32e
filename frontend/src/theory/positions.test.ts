import { describe, expect, it } from "vitest";
import { scaleById } from "./scales";
import { tuningById } from "./tunings";
import { fretboardDots, notesPerString, positionCount, positionShapes, repeatFrets, scalePositions } from "./positions";

const standard = tuningById("standardE")!;
const banjo = tuningById("banjo-5-open-g")!;
const pattern = (id: string) => scaleById(id)!;
const lowestFrets = (root: number, id: string) =>
  scalePositions(root, pattern(id), standard).map((p) => Math.min(...p.box[0]![0]!));

describe("positions of a scale", () => {
  it.each([
    ["minorPentatonic", 5, undefined, 2],
    ["ionian", 7, undefined, 3],
    ["wholeTone", 1, 2, undefined],
    ["chromatic", 1, 1, undefined],
    ["blues", 5, undefined, 2],
  ])("%s has %i positions, repeats every %s frets, %s notes a string", (id, count, repeat, perString) => {
    expect(positionCount(pattern(id))).toBe(count);
    expect(repeatFrets(pattern(id))).toBe(repeat);
    expect(notesPerString(pattern(id))).toBe(perString);
    expect(scalePositions(0, pattern(id), standard)).toHaveLength(count);
  });

  it("starts A minor pentatonic's positions on the low string at frets 5, 8, 10, 0 and 3", () => {
    const positions = scalePositions(9, pattern("minorPentatonic"), standard);
    expect(positions.map((p) => p.box[0]![0]![0])).toEqual([5, 8, 10, 0, 3]);
    const [first] = positions;
    expect(first!.box[0]![0]).toEqual([5, 8]);
    expect(first!.box[0]![3]).toEqual([5, 7, 9]);
    // the box 12 frets up fits too; positions 2 and 3 would pass fret 22
    expect(first!.box.map((s) => s[0]![0])).toEqual([5, 17]);
    expect(positions.map((p) => p.box.length)).toEqual([2, 1, 1, 2, 2]);
    expect(first!.perString[0]!.every((frets) => frets.length === 2)).toBe(true);
  });

  it("gives the major scale three notes on every string of each per-string shape", () => {
    for (const position of scalePositions(0, pattern("ionian"), standard)) {
      const shape = positionShapes(position, "per-string")[0]!;
      expect(shape.every((frets) => frets.length === 3)).toBe(true);
      const frets = shape.flat();
      expect(Math.max(...frets) - Math.min(...frets)).toBeLessThanOrEqual(6);
    }
  });

  it("adds the blues note inside each box of the minor pentatonic's positions", () => {
    const blues = scalePositions(9, pattern("blues"), standard);
    const pentatonic = scalePositions(9, pattern("minorPentatonic"), standard);
    expect(lowestFrets(9, "blues")).toEqual(lowestFrets(9, "minorPentatonic"));
    // D# is fret 6 on the A string and fret 1 on the G string: inside box 1 (frets 5..9) only the first
    expect(blues[0]!.box[0]![1]).toEqual([5, 6, 7]);
    expect(pentatonic[0]!.box[0]![1]).toEqual([5, 7]);
  });

  it("gives a banjo's short string only its open note, when the box starts at the nut", () => {
    const positions = scalePositions(7, pattern("ionian"), banjo);
    const short = banjo.short!;
    const withShort = positions.filter((p) => p.box.some((shape) => shape[short]!.length > 0));
    expect(withShort.map((p) => p.number)).toEqual([5]);
    expect(withShort[0]!.box[0]![short]).toEqual([0]);
    for (const p of positions) for (const shape of p.perString) expect(shape[short]).toEqual([]);
  });

  it("falls back to the box where a position has no per-string shape", () => {
    const position = { number: 1, box: [[[1]]], perString: [] };
    expect(positionShapes(position, "per-string")).toBe(position.box);
  });
});

describe("fretboard dots", () => {
  const scale = { root: 9, pattern: pattern("minorPentatonic"), tuning: standard };

  it.each([
    ["degrees", 0, 5, "A", true, 1],
    ["degrees", 0, 8, "b3", false, 3],
    ["notes", 0, 8, "C", false, 3],
    ["degrees", 3, 7, "4", false, 4],
  ] as const)("with %s labels, string %i fret %i reads %s", (labels, string, fret, label, root, step) => {
    const dots = fretboardDots(scale, { labels, position: null, ringed: false, colours: false });
    expect(dots[string]!.find((d) => d.fret === fret)).toMatchObject({ label, root, step, dimmed: false });
  });

  it("dims what lies outside the chosen position's shapes", () => {
    const dots = fretboardDots(scale, { labels: "degrees", position: 1, ringed: false, colours: false });
    const low = dots[0]!;
    expect(low.filter((d) => !d.dimmed).map((d) => d.fret)).toEqual([5, 8, 17, 20]);
    expect(low.find((d) => d.fret === 0)!.dimmed).toBe(true);
  });

  it("rings the degrees that differ from the scale compared with", () => {
    const dorian = { root: 0, pattern: pattern("dorian"), tuning: standard };
    const dots = fretboardDots(dorian, { labels: "degrees", position: null, ringed: true, colours: false }).flat();
    expect(new Set(dots.filter((d) => d.ringed).map((d) => d.label))).toEqual(new Set(["6"]));
  });

  it("puts a dot on a banjo's short string only at the nut, and only when it is in the scale", () => {
    const short = banjo.short!;
    const inScale = fretboardDots(
      { root: 7, pattern: pattern("ionian"), tuning: banjo },
      { labels: "notes", position: null, ringed: false, colours: false },
    );
    expect(inScale[short]!.map((d) => d.fret)).toEqual([0]);
    const outOfScale = fretboardDots(
      { root: 1, pattern: pattern("ionian"), tuning: banjo },
      { labels: "notes", position: null, ringed: false, colours: false },
    );
    expect(outOfScale[short]).toEqual([]);
  });
});
