import { describe, expect, it } from "vitest";
import { noteIndex, parseNoteName, spellNote } from "./notes";

describe("spellNote", () => {
  it.each([
    ["C", 2, 3, "Eb"],
    ["E", 2, 4, "G#"],
    ["Db", 1, 1, "D"], // Ebb by letter: never a double flat
    ["A", 4, 8, "F"], // E# by letter: never written
    ["F#", 6, 11, "F"], // E# again
    ["Gb", 3, 5, "B"], // Cb by letter
    ["C#", 2, 4, "F"], // E# as the major third of C#
    ["Db", 2, 4, "F"],
    ["Bb", 4, 7, "F"],
    ["B", 2, 4, "D#"],
    ["c", 2, 3, "Eb"], // the root's letter in any case
  ])("%s, step %i, %i semitones is %s", (root, step, semitones, name) => {
    expect(spellNote(root, step, semitones)).toBe(name);
  });
});

describe("note names", () => {
  it.each([
    ["cb", 11, "B", 2],
    ["E#", 5, "F", 2],
    ["Cx", 2, "D", 2],
    ["c##", 2, "D", 3],
    ["Bbb", 9, "A", 3],
    ["db", 1, "Db", 2],
    ["G#m7", 8, "G#", 2],
    ["F", 5, "F", 1],
  ])("%s reads as pitch class %i written %s over %i characters", (text, pc, written, length) => {
    expect(parseNoteName(text)).toEqual({ pc, written, length });
  });

  it("reads no note without a letter a to g", () => {
    expect(parseNoteName("H")).toBeUndefined();
    expect(parseNoteName("")).toBeUndefined();
  });

  it("looks names up in either accidental table, in any case, and knows no other spelling", () => {
    expect([noteIndex("c#"), noteIndex("DB"), noteIndex("Bb"), noteIndex("E#"), noteIndex("Cb"), noteIndex("C##")]).toEqual([
      1,
      1,
      10,
      undefined,
      undefined,
      undefined,
    ]);
  });
});
