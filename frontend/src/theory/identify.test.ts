import { describe, expect, it } from "vitest";
import { chordEntryById, displayName } from "./chordCatalogue";
import {
  completionMarks,
  cycleOpen,
  fitMarks,
  identifyChords,
  identifyTable,
  markedNoteNames,
  markVoicingIndex,
  resultTones,
  toggleFret,
  type IdentifyResult,
  type Mark,
} from "./identify";
import { tuningById } from "./tunings";

const standard = tuningById("standardE")!;
/** Marks written low string first: x muted, - undecided. */
const marks = (text: string): Mark[] => text.split(" ").map((m) => (m === "x" ? "x" : m === "-" ? null : Number(m)));
const write = (list: readonly Mark[]) => list.map((m) => (m === null ? "-" : m)).join(" ");
const describeResult = (r: IdentifyResult) =>
  [
    displayName(r.shown),
    `(${r.points})`,
    r.needs.length ? `add ${r.needs.join(" ")}` : "",
    r.noRoot ? "no root" : "",
    r.off ? "off" : "",
    r.also.length ? `also ${r.also.join(" ")}` : "",
  ]
    .filter(Boolean)
    .join(" ");
const names = (text: string, tuning = standard) => identifyChords(marks(text), tuning).map(describeResult);

describe("the table", () => {
  it("holds every nameable chord under the mask it sounds", () => {
    const table = identifyTable();
    expect(table.size).toBe(877);
    expect([...table.values()].reduce((n, list) => n + list.length, 0)).toBe(4041);
  });
});

describe("identification", () => {
  it.each([
    ["x 3 2 0 1 0", ["C (0)", "Gsus4(add13)/C (41)", "Em#5/C (48)"]],
    ["x 0 2 0 1 0", ["Am7 (0)", "C6/A (22)", "Fmaj9/A (32) no root", "D9sus4/A (38) no root also D11/A", "C/A (40)"]],
    ["x 3 2 2 1 0", ["C6 (17)", "Am/C (20)"]], // a missing 5 of a chord without seventh costs 15
    ["0 0 0 0 0 0", ["Em11 (9)", "G6/9/E (28)", "A9sus4/E (28) also A11/E"]],
    ["x x 0 2 1 2", ["D7 (0)", "Bm7b9/D (38) no root"]],
    ["x 0 3 2 1 1", ["F/A (20)"]],
  ])("%s names %j first", (text, first) => {
    expect(names(text).slice(0, first.length)).toEqual(first);
  });

  it("reads inversions as slash chords over the lowest note", () => {
    expect(names("0 3 2 0 1 0")[0]).toBe("C/E (20)");
    expect(names("3 3 2 0 1 0")[0]).toBe("C/G (20)");
    expect(names("x x 0 2 3 2")[0]).toBe("D (0)");
    expect(names("x x 4 2 3 2")[0]).toBe("D/F# (20)");
  });

  it("names a chord without its fifth", () => {
    expect(names("x 3 2 3 x x")[0]).toBe("C7 (5)"); // C E Bb
    expect(names("x 3 2 4 x x")[0]).toBe("Cmaj7 (5)");
    expect(names("x 3 1 3 x x")[0]).toBe("Cm7 (5)");
    expect(names("x 3 2 2 x x")[0]).toBe("C6 (17)"); // without a seventh the fifth costs more
  });

  it("asks for notes only while strings are undecided and the bass is not certain", () => {
    expect(names("- 3 2 - - -").slice(0, 7)).toEqual([
      "C (10) add G",
      "Am (10) add A",
      "Caug (12) add G#",
      "Eaug (12) add G#",
      "Abaug (12) add Ab",
      "C7 (15) add Bb",
      "Cmaj7 (15) add B",
    ]);
    expect(names("- 3 2 - - -").length).toBe(12);
    expect(names("- - - - 1 -").slice(0, 2)).toEqual(["C5 (10) add G", "F5 (10) add F"]);
    expect(
      names("- - - - 1 -")
        .slice(2)
        .every((n) => / add \S+ \S+$/.test(n)),
    ).toBe(true);
  });

  it("puts the exact chord first and then what one more note would make of it", () => {
    const list = identifyChords(marks("x 3 2 0 1 -"), standard);
    expect(describeResult(list[0]!)).toBe("C (0)");
    const needing = list.filter((r) => r.step === 2).map(describeResult);
    expect(needing.slice(0, 4)).toEqual(["C7 (10) add Bb", "Cmaj7 (10) add B", "C6 (12) add A", "Cadd9 (16) add D"]);
  });

  it("names a stored voicing's chord first, even when another reading has fewer points", () => {
    // Am7/C has fewer points, but these are the stored frets of C6.
    expect(names("x 3 2 2 1 0")[0]).toBe("C6 (17)");
    const stored = chordEntryById("Ab:major9")!;
    expect(identifyChords(marks("4 3 5 3 x x"), standard)[0]!.shown.chord).toBe(stored);
  });

  it("finds close readings when nothing fits exactly: one note more, or one string off", () => {
    expect(names("0 1 2 3 x x")).toEqual(["Edim (17) add G", "E(b5) (43) add G#", "Esus2b5 (43) add F#", "Esus4b5 (43) add A"]);
    const off = identifyChords(marks("2 4 0 2 4 0"), standard);
    expect(off.map(describeResult).slice(0, 2)).toEqual(["F#m7b13 (23) off", "F#m13 (29) off"]);
    expect(off.every((r) => r.step === 3 && r.points <= 60)).toBe(true);
  });

  it("names nothing when no fret is marked", () => {
    expect(identifyChords(marks("x x x x x x"), standard)).toEqual([]);
    expect(identifyChords(marks("- - - - - -"), standard)).toEqual([]);
  });

  it("works on other tunings and keeps to twelve results", () => {
    expect(names("0 0 0 0 0 0", tuningById("guitar-6-open-g")!)[0]).toBe("G/D (20)");
    expect(names("0 0 0 3", tuningById("ukulele-4-standard")!)[0]).toBe("C (0)"); // the re-entrant G sounds above the C
    expect(identifyChords(marks("- 3 - - - -"), standard).length).toBe(12);
  });
});

describe("tones, notes and completion", () => {
  const first = (text: string) => identifyChords(marks(text), standard)[0]!;

  it("names the marked notes against the chosen chord", () => {
    expect(markedNoteNames(marks("x 3 2 0 1 0"), standard)).toEqual(["C", "E", "G"]);
    expect(markedNoteNames(marks("x 1 3 3 2 1"), standard, chordEntryById("A#:minor")!)).toEqual(["A#", "F", "C#"]);
  });

  it("tells which tones sound, a foreign bass among them", () => {
    const c6 = first("x 3 2 2 1 0");
    expect(
      resultTones(c6, marks("x 3 2 2 1 0"), standard).map((t) => `${t.degree}${t.sounds ? "" : "?"}${t.optional ? "*" : ""}`),
    ).toEqual(["R", "3", "5?*", "6"]);
    const over = identifyChords(marks("x 0 2 0 1 0"), standard).find((r) => displayName(r.shown) === "C/A")!;
    expect(resultTones(over, marks("x 0 2 0 1 0"), standard).at(-1)).toEqual({
      degree: "6",
      note: "A",
      optional: false,
      sounds: true,
    });
  });

  it("suggests the frets of a voicing that agrees with the marks", () => {
    const c = first("- 3 2 - - -");
    expect(write(completionMarks(c, marks("- 3 2 - - -"), standard))).toBe("x 3 2 0 1 0");
    expect(markVoicingIndex(c, marks("- 3 2 - - -"), standard)).toBe(0);
  });

  it("otherwise places the missing tones near the marks, muting strings below a marked root", () => {
    const c5 = identifyChords(marks("- - - - 1 -"), standard)[0]!;
    expect(write(completionMarks(c5, marks("- - - - 1 -"), standard))).toBe("x x x x - 3");
    const rootless = identifyChords(marks("x x 0 2 1 2"), standard).find((r) => r.noRoot)!;
    expect(completionMarks(rootless, marks("x x 0 2 1 2"), standard).every((m) => m === null)).toBe(true);
  });

  it("places the root below when the lowest mark is not the root", () => {
    const list = identifyChords(marks("- - 2 0 1 0"), standard); // E G C E over undecided low strings
    const c = list.find((r) => displayName(r.shown) === "C")!;
    const suggested = completionMarks(c, marks("- - 2 0 1 0"), standard);
    expect(write(suggested.slice(0, 2))).toBe("x 3");
  });
});

describe("marking frets", () => {
  const banjo = tuningById("banjo-5-open-g")!;

  it("mutes a string clicked twice and refuses frets the short string cannot take", () => {
    let m = marks("- - - - - -");
    m = toggleFret(m, standard, 1, 3);
    expect(write(m)).toBe("- 3 - - - -");
    expect(write(toggleFret(m, standard, 1, 3))).toBe("- x - - - -");
    expect(write(toggleFret(m, standard, 1, 5))).toBe("- 5 - - - -");
    expect(write(toggleFret(marks("- - - - -"), banjo, 0, 3))).toBe("- - - - -");
    expect(write(toggleFret(marks("- - - - -"), banjo, 0, 0))).toBe("0 - - - -");
  });

  it("cycles a string left of the nut: open, muted, undecided, open", () => {
    let m = marks("0 - - - - -");
    m = cycleOpen(m, 0);
    expect(m[0]).toBe("x");
    m = cycleOpen(m, 0);
    expect(m[0]).toBe(null);
    m = cycleOpen(m, 0);
    expect(m[0]).toBe(0);
    expect(cycleOpen(marks("5 - - - - -"), 0)[0]).toBe(0);
  });

  it("keeps marks by the highest strings when the tuning changes", () => {
    expect(write(fitMarks(marks("x 3 2 0 1 0"), tuningById("guitar-7-standard")!))).toBe("- x 3 2 0 1 0");
    expect(write(fitMarks(marks("x 3 2 0 1 0"), tuningById("bass-4-standard")!))).toBe("2 0 1 0");
    expect(write(fitMarks(marks("3 2 0 0 0 3"), banjo))).toBe("- 0 0 0 3"); // a fretted short string becomes undecided
    expect(write(fitMarks(marks("0 2 2 1 0 0"), banjo))).toBe("- 2 1 0 0");
  });
});
