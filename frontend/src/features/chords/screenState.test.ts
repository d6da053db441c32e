import { describe, expect, it } from "vitest";
import { progressionById } from "../../theory/progressions";
import { defaultChordsScreen, keyFor, readChordsScreen, shownVoicingIndex, type ChordsScreenState } from "./screenState";

const read = (value: unknown) => readChordsScreen(JSON.stringify(value));

describe("the stored Chords screen state", () => {
  it.each<[string, unknown, Partial<ChordsScreenState>]>([
    ["an unknown view", { view: "library" }, { view: "chords" }],
    ["a known view", { view: "identify" }, { view: "identify" }],
    ["a chord that does not read, and its bass", { chord: "H:major", bass: 4 }, { chord: "C:major", bass: null }],
    ["a chord typed as a symbol", { chord: "Db:m7b5", bass: 4 }, { chord: "Db:m7b5", bass: 4 }],
    ["a bass out of range", { chord: "G:major", bass: 12 }, { chord: "G:major", bass: null }],
    ["a root outside the list", { root: "Db" }, { root: "all" }],
    ["a root of the list", { root: "Eb" }, { root: "Eb" }],
    ["a blank progression", { progression: "" }, { progression: "pop-axis" }],
    [
      "a saved progression's id",
      { progression: "6f1c2a0e-1d5b-4b8e-9b3a-2f6d1c7e8a90" },
      { progression: "6f1c2a0e-1d5b-4b8e-9b3a-2f6d1c7e8a90" },
    ],
    ["dots and a level", { dots: "degrees", tier: "advanced" }, { dots: "degrees", tier: "advanced" }],
  ])("reads %s", (_, stored, expected) => {
    expect(read(stored)).toMatchObject(expected);
  });

  it("keeps only keys of built-in progressions that parse in their mode", () => {
    const keys = {
      "pop-axis": "G# major", // G# is not a major tonic
      fifties: "F# minor", // a major progression
      "andalusian-cadence": "E minor",
      "minor-cadence": "Ab minor", // spelled G# in minor
      "blues-unknown": "C major",
      "pop-axis-from-vi": "Db major",
    };
    expect(read({ keys }).keys).toEqual({ "andalusian-cadence": "E minor", "pop-axis-from-vi": "Db major" });
  });

  it.each<[string, unknown, unknown[]]>([
    ["six strings", [null, 3, 2, 0, 1, 0], [null, 3, 2, 0, 1, 0]],
    ["odd values as undecided", ["x", 16, -1, 2.5, "3", 0, 15], ["x", null, null, null, null, 0, 15]],
    ["too few strings", [0, 0], defaultChordsScreen.marks],
    ["too many strings", new Array(11).fill(0), defaultChordsScreen.marks],
    ["no list", "x32010", defaultChordsScreen.marks],
  ])("reads marks of %s", (_, marks, expected) => {
    expect(read({ marks }).marks).toEqual(expected);
  });

  it("falls back to every default for text that is no object", () => {
    expect(readChordsScreen("not json")).toEqual(defaultChordsScreen);
    expect(readChordsScreen("[1,2]")).toEqual(defaultChordsScreen);
    expect(readChordsScreen(null)).toEqual(defaultChordsScreen);
  });
});

describe("keyFor", () => {
  const popAxis = progressionById("pop-axis")!;
  it.each<[string, Record<string, string>, string]>([
    ["the default key without a stored one", {}, "G major"],
    ["the stored key", { "pop-axis": "Eb major" }, "Eb major"],
    ["the default for a key of the other mode", { "pop-axis": "E minor" }, "G major"],
    ["the default for a key that does not parse", { "pop-axis": "H major" }, "G major"],
  ])("gives %s", (_, keys, expected) => {
    const key = keyFor({ keys }, popAxis);
    expect(`${key.tonic} ${key.mode}`).toBe(expected);
  });
});

describe("the voicing shown", () => {
  it.each([
    ["no choice", null, "C:major@40", 4, 0],
    ["the choice for the same chord and strings", { showing: "C:major@40", index: 2 }, "C:major@40", 4, 2],
    ["another chord or tuning", { showing: "C:major@40", index: 2 }, "C:major@38", 4, 0],
    ["a choice past the last voicing", { showing: "C:major@40", index: 5 }, "C:major@40", 3, 2],
  ])("is voicing 0 or the choice: %s", (_, choice, showing, count, expected) => {
    expect(shownVoicingIndex(choice, showing, count)).toBe(expected);
  });
});
