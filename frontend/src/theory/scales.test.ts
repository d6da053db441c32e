import { describe, expect, it } from "vitest";
import { metronomeSounds } from "./drumBeats";
import {
  alteredDegrees,
  categoryList,
  comparisonBase,
  followLowString,
  patternsInCategory,
  pickerOrder,
  popularGroups,
  referenceScale,
  rootChoices,
  scaleById,
  scaleNoteNames,
  scalePatterns,
  scaleRootName,
  scaleTitle,
} from "./scales";
import { tuningById } from "./tunings";

const scale = (id: string) => {
  const s = scaleById(id);
  if (!s) throw new Error(`no scale ${id}`);
  return s;
};

describe("the catalogue", () => {
  it("reads 334 patterns in 23 categories, under their stored ids and their catalogue ids", () => {
    expect(scalePatterns.length).toBe(334);
    expect(categoryList.length).toBe(23);
    expect(scaleById("minorPentatonic")).toBe(scaleById("s:0-3-5-7-10"));
    expect(scale("s:0-3-5-7-10").id).toBe("minorPentatonic");
    expect(scale("s:0-3-5-7-10").key).toBe("s:0-3-5-7-10");
    expect(scaleById("Ionian")).toBeUndefined();
    expect(scalePatterns.filter((p) => p.id !== p.key).length).toBe(17);
  });

  it("resolves what a pattern is built on and where its positions come from", () => {
    expect(scale("blues").builtOn).toBe(scale("minorPentatonic"));
    expect(scale("blues").positionsOf).toBe(scale("minorPentatonic"));
    expect(scalePatterns.every((p) => (p.builtOn ? scalePatterns.includes(p.builtOn) : true))).toBe(true);
  });

  it.each([
    ["wholeTone", 6],
    ["diminishedHW", 4],
    ["diminishedWH", 4],
    ["s:0-3-4-7-8-11", 3], // augmented
    ["chromatic", 12],
    ["ionian", 1],
  ])("%s maps onto itself under %i transpositions", (id, symmetry) => {
    expect(scale(id).symmetry).toBe(symmetry);
  });

  it("adds the computed categories in catalogue order", () => {
    expect(scale("wholeTone").categories.map((c) => c.id)).toEqual(["symmetrical", "classical", "notes-6"]);
    expect(scale("ionian").categories.map((c) => c.id)).toEqual(["modes-of-major", "melakartas", "thaats", "notes-7"]);
    expect(patternsInCategory("symmetrical").map((p) => p.name)).toContain("Augmented");
    expect(patternsInCategory("notes-9-12").length).toBe(15);
  });

  it.each([
    ["lydian", "R 2 3 #4 5 6 7"],
    ["s:0-1-3-4-6-8-10", "R b2 #2 3 #4 #5 b7"], // altered
    ["wholeTone", "R 2 3 #4 #5 b7"],
    ["blues", "R b3 4 b5 5 b7"],
  ])("%s reads %s", (id, labels) => {
    expect(scale(id).degrees.join(" ")).toBe(labels);
  });

  it("lists modes by mode number and melakartas by their number", () => {
    expect(patternsInCategory("modes-of-major").map((p) => p.name)).toEqual([
      "Ionian (Major)",
      "Dorian",
      "Phrygian",
      "Lydian",
      "Mixolydian",
      "Aeolian (Natural Minor)",
      "Locrian",
    ]);
    expect(patternsInCategory("melakartas").map((p) => p.melakarta)).toEqual(Array.from({ length: 72 }, (_, i) => i + 1));
  });

  it("orders the popular scales by group, then place, before the rest", () => {
    expect(popularGroups.map((g) => [g.label, g.patterns.length])).toEqual([
      ["Popular Modes", 7],
      ["Popular Scales", 12],
    ]);
    expect(pickerOrder.slice(0, 8).map((p) => p.id)).toEqual([
      "ionian",
      "dorian",
      "phrygian",
      "lydian",
      "mixolydian",
      "aeolian",
      "locrian",
      "majorPentatonic",
    ]);
    expect(pickerOrder.length).toBe(334);
  });
});

describe("spelling a scale", () => {
  it.each([
    [6, "lydian", "Gb"], // sharp total 7, flat total 5
    [6, "ionian", "F#"], // 6 against 6: the major third decides
    [6, "minorPentatonic", "F#"], // decided on the aeolian: 3 against 9
    [3, "aeolian", "Eb"], // 6 against 6, no major third
    [0, "ionian", "C"],
  ])("pitch class %i in %s is rooted on %s", (root, id, name) => {
    expect(scaleRootName(root, scale(id))).toBe(name);
  });

  it("spells every note letter by letter", () => {
    expect(scaleNoteNames(6, scale("lydian"))).toEqual(["Gb", "Ab", "Bb", "C", "Db", "Eb", "F"]);
    expect(scaleNoteNames(1, scale("harmonicMinor"))).toEqual(["C#", "D#", "E", "F#", "G#", "A", "C"]);
    expect(scaleTitle(10, scale("dorian"))).toBe("Bb Dorian");
  });

  it("offers twelve roots, both names on black keys", () => {
    expect(rootChoices.map((r) => r.name).slice(0, 4)).toEqual(["C", "C#/Db", "D", "D#/Eb"]);
  });

  it("moves a root on the lowest string with a retuning, and keeps any other", () => {
    const std = tuningById("standardE")!;
    const dropD = tuningById("dropD")!;
    expect(followLowString(std, dropD, 4)).toBe(2);
    expect(followLowString(std, dropD, 9)).toBe(9);
  });
});

describe("comparison", () => {
  it("compares a seven-note scale with its reference when every step lies within a semitone", () => {
    expect(referenceScale(scale("dorian")).id).toBe("aeolian");
    expect(comparisonBase(scale("dorian"))?.id).toBe("aeolian");
    expect(alteredDegrees(scale("dorian"))).toEqual({ against: scale("aeolian"), degrees: ["6"] });
    expect(alteredDegrees(scale("lydian"))?.degrees).toEqual(["#4"]);
    expect(comparisonBase(scale("s:0-2-3-4-7-9"))?.id).toBe("majorPentatonic"); // built on
    expect(alteredDegrees(scale("ionian"))).toBeUndefined();
    expect(comparisonBase(scale("wholeTone"))).toBeUndefined();
  });
});

describe("the drum-beat menu", () => {
  it("offers the click, then each beat by style and name", () => {
    expect(metronomeSounds.length).toBe(9);
    expect(metronomeSounds[0]).toEqual({ id: "click", label: "Click" });
    expect(metronomeSounds[1]).toEqual({ id: "rock-straight-eighths", label: "Rock · Straight Eighths", beats: 4 });
    expect(metronomeSounds.at(-1)!.id).toBe("reggaeton-dembow");
  });
});
