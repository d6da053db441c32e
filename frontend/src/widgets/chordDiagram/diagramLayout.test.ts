import { describe, expect, it } from "vitest";
import { chordEntryById } from "../../theory/chordCatalogue";
import { chordTileId, diagramLayout, diagramTexts, diagramWidth, drawingHeight, drawingWidth } from "./diagramLayout";

const standard = [40, 45, 50, 55, 59, 64];

describe("the layout of a chord diagram", () => {
  it("draws open C with the nut, its marks and three finger dots", () => {
    const layout = diagramLayout([null, 3, 2, 0, 1, 0], [null, 3, 2, null, 1, null]);
    expect(layout).toMatchObject({ firstFret: 1, rows: 4, nut: true, fretLabel: "1fr", barres: [] });
    expect(layout.marks).toEqual(["x", null, null, "o", null, "o"]);
    expect(layout.dots).toEqual([
      { string: 1, fret: 3, label: "3" },
      { string: 2, fret: 2, label: "2" },
      { string: 4, fret: 1, label: "1" },
    ]);
  });

  it("draws F as one barre across all strings, unlabelled, with dots for the other fingers", () => {
    const layout = diagramLayout([1, 3, 3, 2, 1, 1], [1, 3, 4, 2, 1, 1]);
    expect(layout.barres).toEqual([{ finger: 1, fret: 1, from: 0, to: 5, labels: [] }]);
    expect(layout.dots.map((d) => [d.string, d.label])).toEqual([
      [1, "3"],
      [2, "4"],
      [3, "2"],
    ]);
    expect(layout.marks.every((m) => m === null)).toBe(true);
  });

  it("labels the barre's strings and the dots with the texts when there are texts", () => {
    const texts = diagramTexts(
      { frets: [1, 3, 3, 2, 1, 1], fingers: [1, 3, 4, 2, 1, 1] },
      standard,
      "notes",
      chordEntryById("F:major"),
    );
    expect(texts).toEqual(["F", "C", "F", "A", "C", "F"]);
    const layout = diagramLayout([1, 3, 3, 2, 1, 1], [1, 3, 4, 2, 1, 1], texts);
    expect(layout.barres[0]!.labels).toEqual([
      { string: 0, text: "F" },
      { string: 4, text: "C" },
      { string: 5, text: "F" },
    ]);
    expect(layout.dots.map((d) => d.label)).toEqual(["C", "F", "A"]);
  });

  it.each([
    ["a shape high on the neck starts at its lowest fret", [8, 10, 10, 9, 8, 8], 8, 4, false],
    ["a shape reaching fret 4 still starts at the nut", [null, null, 2, 4, 3, 2], 1, 4, true],
    ["a stretch longer than four frets adds rows", [5, null, 7, null, 9, 10], 5, 6, false],
    ["an all-open shape keeps the nut", [0, 0, 0, 0, 0, 0], 1, 4, true],
  ])("%s", (_, frets, firstFret, rows, nut) => {
    const layout = diagramLayout(
      frets,
      frets.map(() => null),
    );
    expect(layout).toMatchObject({ firstFret, rows, nut, fretLabel: `${firstFret}fr` });
  });

  it("gives degrees and notes for fretted strings only, and nothing in fingers mode", () => {
    const c = { frets: [null, 3, 2, 0, 1, 0], fingers: [null, 3, 2, null, 1, null] };
    const entry = chordEntryById("C:major");
    expect(diagramTexts(c, standard, "degrees", entry)).toEqual([null, "R", "3", null, "R", null]);
    expect(diagramTexts(c, standard, "notes", entry)).toEqual([null, "C", "E", null, "C", null]);
    expect(diagramTexts(c, standard, "fingers", entry)).toBeUndefined();
    // the root as shown spells the notes
    const dSharp = { frets: [null, 6, 8, 8, 8, 6], fingers: [null, 1, 3, 3, 3, 1] };
    expect(diagramTexts(dSharp, standard, "notes", chordEntryById("D#:major"))).toContain("D#");
    expect(diagramTexts(dSharp, standard, "notes", chordEntryById("Eb:major"))).toContain("Eb");
  });

  it("sizes the drawing by strings and rows, and scales the display widths by the string count", () => {
    expect([drawingWidth(6), drawingHeight(4)]).toEqual([182, 136]);
    expect(["small", "medium", "large", "huge"].map((s) => diagramWidth(s as "small"))).toEqual([52, 84, 150, 210]);
    expect(diagramWidth("medium", 4)).toBe(Math.round((84 * 138) / 182));
    expect(diagramWidth("large", 7)).toBe(Math.round((150 * 204) / 182));
  });

  it("names a tile by its entry, with the bass pitch class when one is shown", () => {
    expect([chordTileId("C:major"), chordTileId("C:major", 4), chordTileId("C:major", 16), chordTileId("C:major", null)]).toEqual(
      ["C:major", "C:major/4", "C:major/4", "C:major"],
    );
  });
});
