import { describe, expect, it } from "vitest";
import { chordTones, spellTone } from "./chordFormulas";
import {
  canonicalEntry,
  chordById,
  chordEntries,
  chordEntryById,
  chordFormulas,
  chordNotes,
  displayName,
  entriesUpTo,
  entryStoredVoicing,
  inversionChoice,
  inversions,
  keepSpellingId,
  namedChordKinds,
  otherSpelling,
  toneOfPitch,
} from "./chordCatalogue";

// The 60 rows in table order: id, symbol and the tones on C (optional ones in parentheses).
const rows: [string, string, string][] = [
  ["major", "", "C E G"],
  ["six", "6", "C E (G) A"],
  ["add9", "add9", "C E (G) D"],
  ["sixNine", "6/9", "C E (G) A D"],
  ["add11", "add11", "C E (G) F"],
  ["minor", "m", "C Eb G"],
  ["minor6", "m6", "C Eb (G) A"],
  ["minorAdd9", "m(add9)", "C Eb (G) D"],
  ["minorSixNine", "m6/9", "C Eb (G) A D"],
  ["m(add11)", "m(add11)", "C Eb (G) F"],
  ["seventh", "7", "C E (G) Bb"],
  ["ninth", "9", "C E (G) Bb D"],
  ["seventhSharp9", "7#9", "C E (G) Bb D#"],
  ["eleventh", "11", "C (G) Bb (D) F"],
  ["thirteenth", "13", "C E (G) Bb (D) A"],
  ["seventhSus4", "7sus4", "C F (G) Bb"],
  ["7sus2", "7sus2", "C D (G) Bb"],
  ["9sus4", "9sus4", "C F (G) Bb D"],
  ["7sus4b9", "7sus4b9", "C F (G) Bb Db"],
  ["seventhFlat5", "7b5", "C E Gb Bb"],
  ["seventhSharp5", "7#5", "C E G# Bb"],
  ["seventhFlat9", "7b9", "C E (G) Bb Db"],
  ["ninthFlat5", "9b5", "C E Gb Bb D"],
  ["ninthSharp5", "9#5", "C E G# Bb D"],
  ["ninthSharp11", "9#11", "C E (G) Bb (D) F#"],
  ["7#11", "7#11", "C E (G) Bb F#"],
  ["7b13", "7b13", "C E (G) Bb Ab"],
  ["7(b5,b9)", "7(b5,b9)", "C E Gb Bb Db"],
  ["7(#5,b9)", "7(#5,b9)", "C E G# Bb Db"],
  ["7(b5,#9)", "7(b5,#9)", "C E Gb Bb D#"],
  ["7(#5,#9)", "7(#5,#9)", "C E G# Bb D#"],
  ["13b9", "13b9", "C E (G) Bb Db A"],
  ["13#11", "13#11", "C E (G) Bb (D) F# A"],
  ["major7", "maj7", "C E (G) B"],
  ["major9", "maj9", "C E (G) B D"],
  ["major11", "maj11", "C (G) B (D) F"],
  ["major13", "maj13", "C E (G) B (D) A"],
  ["major7Flat5", "maj7b5", "C E Gb B"],
  ["major7Sharp5", "maj7#5", "C E G# B"],
  ["major7Sus2", "maj7sus2", "C D (G) B"],
  ["maj7sus4", "maj7sus4", "C F (G) B"],
  ["maj7#11", "maj7#11", "C E (G) B F#"],
  ["maj9#11", "maj9#11", "C E (G) B (D) F#"],
  ["minor7", "m7", "C Eb (G) Bb"],
  ["halfDiminished", "m7b5", "C Eb Gb Bb"],
  ["minor9", "m9", "C Eb (G) Bb D"],
  ["minor11", "m11", "C Eb (G) Bb (D) F"],
  ["m13", "m13", "C Eb (G) Bb (D) (F) A"],
  ["m7#5", "m7#5", "C Eb G# Bb"],
  ["m9b5", "m9b5", "C Eb Gb Bb D"],
  ["minorMajor7", "m(maj7)", "C Eb (G) B"],
  ["minorMajor9", "m(maj9)", "C Eb (G) B D"],
  ["minorMajor11", "m(maj11)", "C Eb (G) B (D) F"],
  ["minorMajor7Flat5", "m(maj7)b5", "C Eb Gb B"],
  ["sus2", "sus2", "C D G"],
  ["sus4", "sus4", "C F G"],
  ["power", "5", "C G"],
  ["diminished", "dim", "C Eb Gb"],
  ["diminished7", "dim7", "C Eb Gb A"],
  ["augmented", "aug", "C E G#"],
];

describe("formula catalogue", () => {
  it("holds the 60 rows with their ids, symbols and tones", () => {
    const got = chordFormulas.map((k): [string, string, string] => [
      k.id,
      k.symbol,
      chordTones(k.formula)
        .map((t) => (t.optional ? `(${spellTone("C", t)})` : spellTone("C", t)))
        .join(" "),
    ]);
    expect(got).toEqual(rows);
    expect(namedChordKinds.length).toBe(42);
  });

  it("lists 720 entries by group, root and row, and indexes a twin for each black-key name", () => {
    expect(chordEntries.length).toBe(720);
    expect(chordEntries.slice(0, 6).map((e) => e.id)).toEqual(["C:major", "C:six", "C:add9", "C:sixNine", "C:add11", "C#:major"]);
    expect(chordEntries.at(-1)!.id).toBe("B:augmented");
    const twins = chordEntries
      .filter((e) => e.other !== undefined)
      .map((e) => chordEntryById(`${otherSpelling(e.spelling)}:${e.kind.id}`));
    expect(twins.length).toBe(300);
    expect(twins.every((t) => t !== undefined && canonicalEntry(t) !== t)).toBe(true);
  });

  it("counts tiers upwards: Easy within Medium within Pro", () => {
    expect([entriesUpTo("beginner").length, entriesUpTo("intermediate").length, entriesUpTo("advanced").length]).toEqual([
      60, 180, 720,
    ]);
  });
});

describe("kinds by id", () => {
  it.each([
    ["sixNine", "C", "6/9"],
    ["69", "C", "6/9"],
    ["7sus2", "C", "7sus2"],
    ["m7", "Db", "m7"],
    ["m7(b9)", "C", "m7b9"],
    ["M7", "C", "maj7"],
    ["add2", "C", "add9"],
  ])("%s on %s is the kind %s", (id, root, symbol) => {
    expect(chordById(id, root)?.symbol).toBe(symbol);
  });

  it("gives catalogue kinds to symbols that equal a row, and none to what does not read", () => {
    expect(chordById("m7", "Db")?.id).toBe("minor7");
    expect(chordById("69")).toBe(chordById("sixNine"));
    expect(chordById("m7", "H")).toBeUndefined();
    expect(chordById("nonsense")).toBeUndefined();
    expect(chordById("/E")).toBeUndefined(); // a bass is no kind
  });
});

describe("entries", () => {
  it("reads a twin under the other root name with the stored voicing of its preferred one", () => {
    const db = chordEntryById("Db:minor7")!;
    const cs = chordEntryById("C#:minor7")!;
    expect(db).toMatchObject({ id: "Db:minor7", root: "C#", spelling: "Db", name: "Dbm7", other: "C#m7" });
    expect(canonicalEntry(db)).toBe(canonicalEntry(cs));
    expect(entryStoredVoicing(db)).toBe(entryStoredVoicing(cs));
    expect(entryStoredVoicing(db)).toBeDefined();
  });

  it("makes entries on demand under the kind's own id", () => {
    const e = chordEntryById("C:m7(b9)")!;
    expect([e.id, e.name]).toEqual(["C:m7b9", "Cm7b9"]);
    expect(chordEntryById("C:m7b9")).toBe(e);
    const twin = chordEntryById("Gb:7(#5,#9)")!;
    expect([twin.root, twin.name, twin.other]).toEqual(["F#", "Gb7(#5,#9)", "F#7(#5,#9)"]);
  });

  it.each(["X:major", "major", "C:nonsense", "c:major", ":major"])("%j is no entry", (id) => {
    expect(chordEntryById(id)).toBeUndefined();
  });

  it("keeps the root name the user had when the pick is the same chord", () => {
    const db = chordEntryById("Db:major")!;
    expect(keepSpellingId(chordEntryById("C#:major")!, db)).toBe("Db:major");
    expect(keepSpellingId(chordEntryById("D:major")!, db)).toBe("D:major");
    expect(keepSpellingId(db, undefined)).toBe("Db:major");
  });

  it.each([
    ["Ebmaj7", "D#maj7"],
    ["d#m", "Ebm"],
    ["Gb7", "F#7"],
    ["C", undefined],
    ["Bsus4", undefined],
  ])("the other spelling of %s is %s", (name, other) => {
    expect(otherSpelling(name)).toBe(other);
  });
});

describe("tones and inversions", () => {
  const cmaj = chordEntryById("C:major")!;
  const cmaj7 = chordEntryById("C:major7")!;

  it("names pitches against a chord, tones first and intervals otherwise", () => {
    expect(toneOfPitch(2, "C", cmaj7.kind)).toEqual({ degree: "2", note: "D" });
    expect(toneOfPitch(6, "C", cmaj.kind)).toEqual({ degree: "b5", note: "F#" });
    expect(toneOfPitch(64, "C", cmaj.kind)).toEqual({ degree: "3", note: "E" });
    expect(toneOfPitch(1, "Db", cmaj.kind)).toEqual({ degree: "R", note: "Db" });
  });

  it("spells the notes and appends a bass that is no tone", () => {
    expect(chordNotes("C", cmaj.kind, 2)).toEqual([
      { degree: "R", note: "C" },
      { degree: "3", note: "E" },
      { degree: "5", note: "G" },
      { degree: "2", note: "D" },
    ]);
    expect(chordNotes("C", cmaj.kind, 4).length).toBe(3);
  });

  it("names slash chords and the inversions", () => {
    expect(displayName({ chord: chordEntryById("Db:major")! })).toBe("Db");
    expect(displayName({ chord: chordEntryById("Db:major")!, bass: 5 })).toBe("Db/F");
    expect(inversions(cmaj7).map((i) => i.name)).toEqual(["Cmaj7/E", "Cmaj7/G", "Cmaj7/B"]);
    expect(inversionChoice({ chord: cmaj, bass: 4 })).toEqual({ chosen: "first", basses: { first: 4, second: 7 } });
    expect(inversionChoice({ chord: cmaj, bass: 2 })).toEqual({ chosen: "none", basses: {} });
    expect(inversionChoice({ chord: cmaj7 })).toEqual({ chosen: "none", basses: { first: 4, second: 7, third: 11 } });
  });
});
