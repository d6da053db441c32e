import { describe, expect, it } from "vitest";
import { chordName, chordTones, formulaKey, spellTone } from "./chordFormulas";
import { chordRefusalText, chordSuffixes, normaliseChordText, parseChord, type ChordReading } from "./chordSymbols";

function chordOf(reading: ChordReading | undefined) {
  if (!reading || !("chord" in reading)) throw new Error(`not a chord: ${JSON.stringify(reading)}`);
  return reading.chord;
}
const named = (text: string) => {
  const c = chordOf(parseChord(text));
  return chordName(c.root, c.formula, c.bass);
};
const refusal = (text: string) => {
  const reading = parseChord(text);
  if (!reading || !("refused" in reading)) throw new Error(`not refused: ${text}`);
  return chordRefusalText(reading.refused);
};
const notes = (text: string) => {
  const c = chordOf(parseChord(text));
  return chordTones(c.formula)
    .map((t) => spellTone(c.root, t))
    .join(" ");
};

describe("suffixes", () => {
  it("has the 108 texts, all lower case, tried longest first", () => {
    expect(chordSuffixes.length).toBe(108);
    expect(new Set(chordSuffixes.map((s) => s.text)).size).toBe(108);
    expect(chordSuffixes.every((s) => s.text === s.text.toLowerCase())).toBe(true);
    expect(chordSuffixes.every((s, i) => i === 0 || chordSuffixes[i - 1]!.text.length >= s.text.length)).toBe(true);
  });

  it.each(chordSuffixes.map((s) => s.text))(
    "C%s parses, and its name reads back as the same chord with the same notes",
    (suffix) => {
      const first = chordOf(parseChord(`C${suffix}`));
      const name = chordName(first.root, first.formula);
      const again = chordOf(parseChord(name));
      expect(formulaKey(again.formula)).toBe(formulaKey(first.formula));
      expect(notes(name)).toBe(notes(`C${suffix}`));
    },
  );
});

describe("readings", () => {
  it.each([
    ["C6add9", "C6/9"],
    ["C69", "C6/9"],
    ["Cadd6", "C6"],
    ["C7add13", "C13"],
    ["C9b9", "C7b9"],
    ["Caug7", "C7#5"],
    ["C+5", "Caug"],
    ["C-5", "C(b5)"], // "-" cannot read 5; the empty suffix reads -5
    ["C5add9", "C5(add9)"],
    ["Cmadd9", "Cm(add9)"], // "ma" cannot read dd9 and is passed over
    ["Cadd2", "Cadd9"],
    ["CM7", "Cmaj7"],
    ["C major seventh", "Cmaj7"],
    ["CmM7", "Cm(maj7)"],
    ["C dominant seventh", "C7"],
    ["C power chord", "C5"],
    ["C half diminished", "Cm7b5"],
    ["C half-diminished seventh", "Cm7b5"],
    ["Cø", "Cm7b5"],
    ["CØ7", "Cm7b5"],
    ["C°7", "Cdim7"],
    ["C−7", "Cm7"], // the minus sign
    ["C–7", "Cm7"], // the en dash
    ["CΔ", "Cmaj7"],
    ["C△7", "Cmaj7"],
    ["F♯m", "F#m"],
    ["B♭7", "Bb7"],
    ["C suspended 2", "Csus2"],
    ["C7(b9, #11)", "C7(b9,#11)"],
    ["Cmaj7 no 3", "Cmaj7(no3)"],
    ["Cm7omit5", "Cm7(no5)"],
    ["C7sus", "C7sus4"],
    ["Cb5", "B5"], // cb is the note B
    ["Gdim7/Bb", "Gdim7/Bb"],
    ["C/E", "C/E"],
    ["C/c", "C"],
    ["C / f# ", "C/F#"],
    ["C7/Bb", "C7/Bb"],
    ["C6/9/E", "C6/9/E"],
  ])("%s reads as %s", (text, name) => {
    expect(named(text)).toBe(name);
  });

  it("keeps the root as written and the bass only when it differs from the root", () => {
    expect(chordOf(parseChord("Db/F")).bass).toBe(5);
    expect(chordOf(parseChord("Db/C#")).bass).toBeUndefined();
    expect(chordOf(parseChord("D#m")).root).toBe("D#");
    expect(chordOf(parseChord("E#")).root).toBe("F");
  });

  it.each(["C2", "", "   ", "H7", "Cfoo", "7", "/E"])("%j is no chord at all", (text) => {
    expect(parseChord(text)).toBeUndefined();
  });
});

describe("enharmonic spelling", () => {
  it.each([
    ["C#", "C# F G#"], // E# is written F
    ["Db", "Db F Ab"],
    ["F#m7", "F# A C# E"],
    ["Gbm7", "Gb A Db E"], // Bbb and Fb fall back to plain names
    ["Ebdim7", "Eb Gb A C"], // Bbb (the bb7) falls back to A
    ["Abmaj9", "Ab C Eb G Bb"],
    ["B13", "B D# F# A C# G#"],
    ["Bbaug", "Bb D F#"],
  ])("%s spells %s", (text, expected) => {
    expect(notes(text)).toBe(expected);
  });
});

describe("refusals", () => {
  it.each([
    ["Cdim9", "dim takes no 9 — Cm9b5?"],
    ["Caug9", "aug takes no 9 — C9#5?"],
    ["Cdim7b9", "dim7 takes no b9."], // no suggestion: bb7 is held
    ["C6/13", "6 and 13 cannot be together."],
    ["C5b5", "A power chord takes no b5."],
    ["Csus2sus4", "2 and 4 cannot be together."],
    ["C7b5#5", "Two 5ths: b5 and #5."],
    ["C7#9b9", "Two 9ths: #9 and b9."],
    ["Cb9b9#9", "Two 9ths: b9 and #9."],
    ["Cadd8", "Only a 9, 11 or 13 can be added."],
    ["Cm7no9", "No 9th to leave out."],
    ["Cm7b5no5", "No 5th to leave out."], // an altered fifth is no omittable degree
    ["C7no11", "No 11th to leave out."],
    ["Cno3", "Too few notes: a chord keeps at least three."],
    ["Cno5", "Too few notes: a chord keeps at least three."],
    ["Cdim7sus2", "No chord has these tones."], // a bb7 without its b3
  ])("%s is refused: %s", (text, message) => {
    expect(refusal(text)).toBe(message);
  });

  it("names the second and third ordinals", () => {
    expect(chordRefusalText({ kind: "omission", number: 3 })).toBe("No 3rd to leave out.");
    expect(chordRefusalText({ kind: "twice", a: "2", b: "2" })).toBe("Two 2nds: 2 and 2.");
  });
});

describe("long and hostile texts", () => {
  // Each would take exponential time (or quadratic, at this length) under a backtracking reader.
  const n = 100_000;
  it.each([
    ["C" + "add9".repeat(n / 4), "chord"],
    ["C" + "(".repeat(n), "chord"],
    ["C" + "no5".repeat(n / 3), "refused"],
    ["C" + "b".repeat(n) + "5", "none"],
    ["C" + " ".repeat(n) + "/" + " ".repeat(n) + "E", "chord"],
    ["C" + "half ".repeat(n / 5) + "diminishe", "none"],
    ["C" + "-".repeat(n) + "diminished7", "none"],
    ["C" + "/".repeat(n) + "x", "none"],
    ["C" + "9".repeat(n), "chord"],
    ["C" + "sus".repeat(n / 3), "chord"],
  ])("a text of %#: reads in linear time", { timeout: 5000 }, (text, outcome) => {
    const reading = parseChord(text);
    const got = reading === undefined ? "none" : "chord" in reading ? "chord" : "refused";
    expect(got).toBe(outcome);
  });

  it("normalises a long text of repeated words without blowing up", { timeout: 5000 }, () => {
    expect(normaliseChordText("half diminished ".repeat(20_000)).length).toBe("m7b5 ".repeat(20_000).length);
  });
});
