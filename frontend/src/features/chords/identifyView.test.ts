import { describe, expect, it } from "vitest";
import { fitMarks, type Mark } from "../../theory/identify";
import { defaultTuning, tuningById } from "../../theory/tunings";
import { clickFret, clickOpen, marksVoicing, resultRows } from "./identifyView";

const seven = tuningById("guitar-7-standard")!;

describe("marking the fretboard", () => {
  it.each<[string, Mark[], number, number, Mark[], { key: number; string: number } | null]>([
    [
      "a fret on an undecided string sounds",
      [null, null, null, null, null, null],
      1,
      3,
      [null, 3, null, null, null, null],
      { key: 48, string: 5 },
    ],
    ["the same fret again mutes the string", [null, 3, null, null, null, null], 1, 3, [null, "x", null, null, null, null], null],
    [
      "another fret moves the mark",
      [null, 3, null, null, null, null],
      1,
      5,
      [null, 5, null, null, null, null],
      { key: 50, string: 5 },
    ],
  ])("%s", (_, marks, string, fret, expected, heard) => {
    expect(clickFret(marks, defaultTuning, string, fret)).toEqual({ marks: expected, heard });
  });

  it.each<[string, Mark, Mark, boolean]>([
    ["undecided becomes open and sounds", null, 0, true],
    ["open becomes muted", 0, "x", false],
    ["muted becomes undecided", "x", null, false],
    ["fretted becomes open", 5, 0, true],
  ])("left of the nut: %s", (_, before, after, heard) => {
    const marks: Mark[] = [before, null, null, null, null, null];
    const click = clickOpen(marks, defaultTuning, 0);
    expect(click.marks[0]).toBe(after);
    expect(click.heard).toEqual(heard ? { key: 40, string: 6 } : null);
  });

  it("lays six-string marks on a seven-string tuning with the lowest string undecided", () => {
    const marks = fitMarks(["x", 3, 2, 0, 1, 0], seven);
    expect(marks).toEqual([null, "x", 3, 2, 0, 1, 0]);
    expect(clickFret(["x", 3, 2, 0, 1, 0], seven, 0, 3).marks).toEqual([3, "x", 3, 2, 0, 1, 0]);
  });

  it("strums only the fretted and open strings", () => {
    expect(marksVoicing(["x", 3, 2, 0, null, 0]).frets).toEqual([null, 3, 2, 0, null, 0]);
  });
});

describe("the results of the marks", () => {
  it("names x32010 C first, with every tone sounding", () => {
    const { rows, close } = resultRows(["x", 3, 2, 0, 1, 0], defaultTuning);
    const first = rows[0]!;
    expect(first.name).toBe("C");
    expect(first.note).toBeNull();
    expect(first.tones.map((t) => `${t.degree}:${t.note}:${t.sounds}`)).toEqual(["R:C:true", "3:E:true", "5:G:true"]);
    expect(close).toBe(rows.length);
  });

  it("asks for the notes a chord still needs while strings are undecided", () => {
    const { rows } = resultRows([null, 3, 2, null, null, null], defaultTuning);
    expect(rows.length).toBeGreaterThan(0);
    expect(rows.some((r) => r.note?.startsWith("add "))).toBe(true);
  });

  it("gives the other enharmonic name only to a chord without a bass", () => {
    const { rows } = resultRows(["x", 4, 6, 6, 6, 4], defaultTuning);
    const plain = rows.find((r) => r.result.shown.bass === undefined && r.result.shown.chord.other !== undefined);
    expect(plain?.other).toBe(plain?.result.shown.chord.other);
    for (const r of rows.filter((r) => r.result.shown.bass !== undefined)) expect(r.other).toBeNull();
  });

  it("gives nothing when nothing sounds", () => {
    expect(resultRows(["x", "x", null, null, null, null], defaultTuning).rows).toEqual([]);
  });
});
