import { describe, expect, it } from "vitest";
import {
  allDegreeSets,
  analyseFormula,
  chordName,
  chordSymbol,
  chordTones,
  findClash,
  optionalDegrees,
  qualities,
  splitDegrees,
  type ChordFormula,
} from "./chordFormulas";

const formula = (list: string) => {
  const f = analyseFormula(splitDegrees(list));
  if (!f) throw new Error(`no formula for ${list}`);
  return f;
};
const tones = (f: ChordFormula) =>
  chordTones(f)
    .map((t) => (t.optional ? `(${t.degree})` : t.degree))
    .join(" ");

describe("degree sets", () => {
  it("walks every consistent set, each before its extensions", () => {
    const sets = allDegreeSets();
    expect(sets.length).toBe(2020);
    expect(sets[0]).toEqual(["2"]);
    expect(sets[1]).toEqual(["2", "b5"]);
    expect(sets.every((s) => findClash(s) === undefined)).toBe(true);
  });

  it("finds the first clashing pair in list order, and a bb7 without its b3 and b5", () => {
    expect(findClash(splitDegrees("3 5 6 13"))).toEqual({ a: "6", b: "13" });
    expect(findClash(splitDegrees("b3 bb7"))).toBe("bb7");
    expect(findClash(splitDegrees("b3 b5 bb7"))).toBeUndefined();
  });
});

describe("analysis", () => {
  it.each([
    ["3", "", "R 3 5"], // the fifth is implied
    ["3 5 b7 9 11", "11", "R (5) b7 (9) 11"], // an eleventh sounds without its third
    ["3 5 b7 9 11 13", "13", "R 3 (5) b7 (9) 13"], // a thirteenth without its eleventh
    ["b3 5 b7 9 11 13", "m13", "R b3 (5) b7 (9) (11) 13"],
    ["3 5 b7 11", "11", "R (5) b7 (9) 11"], // a larger quality explains the 11 better than an addition
    ["3 5 b7 #11", "7#11", "R 3 (5) b7 #11"],
    ["3 b5", "(b5)", "R 3 b5"],
    ["b3 b5 7", "m(maj7)b5", "R b3 b5 7"],
    ["4 5 b7 b9", "7sus4b9", "R 4 (5) b7 b9"],
    ["5 9", "5(add9)", "R 5 9"],
    ["3 5 6 9", "6/9", "R 3 (5) 6 9"],
    ["b3 b5 6 9", "m6/9b5", "R b3 b5 6 9"],
    ["3 5 9 #11 #13", "(#11,#13,add9)", "R 3 (5) (9) #11 #13"], // any thirteenth makes the 9 optional
  ])("%s is %s with tones %s", (list, symbol, expected) => {
    const f = formula(list);
    expect(chordSymbol(f)).toBe(symbol);
    expect(tones(f)).toBe(expected);
  });

  it("gives no formula to clashing degrees or to degrees no quality explains", () => {
    expect(analyseFormula(splitDegrees("3 b3"))).toBeUndefined();
    expect(analyseFormula(splitDegrees("b3 b5 9"))).toBeUndefined(); // dim takes no 9
  });

  it("writes an omission, an addition to a minor chord and a lone alteration", () => {
    const maj7 = formula("3 5 7");
    expect(chordSymbol({ ...maj7, omissions: ["3"] })).toBe("maj7(no3)");
    expect(chordSymbol(formula("b3 5 9"))).toBe("m(add9)");
    expect(chordSymbol(formula("3 5 9"))).toBe("add9");
    expect(chordSymbol(formula("3 5 b7 #9 #11"))).toBe("7(#9,#11)");
  });

  it("marks the fifth optional only in chords of four notes or more", () => {
    expect(optionalDegrees(splitDegrees("3 5"))).toEqual([]);
    expect(optionalDegrees(splitDegrees("3 5 6"))).toEqual(["5"]);
    expect(optionalDegrees(splitDegrees("3 5 b7 9 11"))).toEqual(["3", "5", "9"]);
  });

  it("keeps every quality's own degrees as its formula", () => {
    for (const q of qualities) {
      const f = analyseFormula(q.degrees);
      expect(f?.type).toBe(q);
      expect(f?.alterations).toEqual([]);
      expect(f?.additions).toEqual([]);
    }
  });
});

describe("names", () => {
  it.each([
    ["C", "3 5", 4, "C/E"],
    ["C", "3 5", 0, "C"],
    ["G", "b3 b5 bb7", 10, "Gdim7/Bb"], // the chord's b3
    ["C", "3 5", 6, "C/F#"], // no tone: the preferred name
    ["C", "3 5 b7", 10, "C7/Bb"],
    ["Db", "3 5", 5, "Db/F"],
    ["C#", "3 5", 5, "C#/F"], // E# is never written
  ])("%s with %s over %i is %s", (root, list, bass, name) => {
    expect(chordName(root, formula(list), bass)).toBe(name);
  });
});
