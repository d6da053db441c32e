import { describe, expect, it } from "vitest";
import { scaleById } from "../../theory/scales";
import { chordScaleOf, comparison, comparisonSentence, numeralOfChord, scaleChords, scaleSearch } from "./scaleTheory";

const pattern = (id: string) => scaleById(id)!;

describe("the chords of a scale", () => {
  it.each([
    ["ionian", 0, ["I", "ii", "iii", "IV", "V", "vi", "vii°"]],
    ["aeolian", 9, ["i", "ii°", "bIII", "iv", "v", "bVI", "bVII"]],
    ["harmonicMinor", 9, ["i", "ii°", "bIII+", "iv", "V", "bVI", "vii°"]],
  ])("%s gives the numerals %j", (id, root, numerals) => {
    expect(scaleChords(root, pattern(id)).map((d) => d.numeral)).toEqual(numerals);
  });

  it("takes A minor pentatonic's chords from A natural minor, Am first on degree 1", () => {
    expect(chordScaleOf(pattern("minorPentatonic"))!.name).toBe("Aeolian (Natural Minor)");
    const [first] = scaleChords(9, pattern("minorPentatonic"));
    expect(first!.chords[0]!.id).toBe("A:minor");
    expect(first!.chords.map((c) => c.id)).toContain("A:minor7");
    expect(first!.chords.map((c) => c.id)).not.toContain("A:major");
  });

  it("has no chords for a scale without a seven-note scale to take them from", () => {
    expect(chordScaleOf(pattern("wholeTone"))).toBeUndefined();
    expect(scaleChords(0, pattern("wholeTone"))).toEqual([]);
  });

  it("names a chord by the first degree that holds its kind on its note", () => {
    const degrees = scaleChords(0, pattern("ionian"));
    expect(numeralOfChord(degrees, "G:seventh")).toBe("V");
    expect(numeralOfChord(degrees, "A:minor")).toBe("vi");
    expect(numeralOfChord(degrees, "F#:major")).toBeUndefined();
  });
});

describe("the comparison sentence", () => {
  it.each([
    [0, "dorian", "C Dorian is C Natural Minor with the b6 raised by a half step."],
    [9, "blues", "A Blues is A Minor Pentatonic with the b5 added."],
    [7, "s:0-1-3-4-6-8-10", "G Altered is G Locrian with the 4 lowered by a half step."],
  ])("root %i %s: %s", (root, id, sentence) => {
    expect(comparisonSentence(root, pattern(id))).toBe(sentence);
  });

  it("says nothing for a scale that is its own base", () => {
    expect(comparisonSentence(0, pattern("ionian"))).toBeUndefined();
  });

  it("marks the moved column of the table", () => {
    const table = comparison(0, pattern("dorian"))!;
    expect(table.columns.filter((c) => c.moved !== 0)).toEqual([
      { shown: { degree: "6", note: "A" }, base: { degree: "b6", note: "Ab" }, moved: 1 },
    ]);
  });
});

describe("the scale search", () => {
  const names = (query: string) => scaleSearch(query).map((f) => f.pattern.name);

  it("lists the popular Dorians, then the other names by rank, then weaker matches", () => {
    const found = names("dorian");
    expect(found.slice(0, 2)).toEqual(["Dorian", "Dorian Bebop"]);
    expect(found.slice(2, 6)).toEqual(["Dorian b2", "Dorian b5", "Dorian #4", "Dorian Blues"]);
    expect(found).toContain("Kanakangi");
    expect(found.indexOf("Kanakangi")).toBeGreaterThan(5);
  });

  it("finds a category's scales in catalogue order when no name matches", () => {
    const found = scaleSearch("ragas");
    expect(found).toHaveLength(165);
    expect(found.every((f) => f.pattern.categories.some((c) => c.name.toLowerCase().includes("raga")))).toBe(true);
  });

  it("gives nothing for a blank query", () => {
    expect(scaleSearch("  ")).toEqual([]);
  });
});
