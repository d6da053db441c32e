import { describe, expect, it } from "vitest";
import usageText from "../../library/catalogues/usage-options.json?raw";
import storedText from "../src/theory/storedVoicings.json?raw";
import { chordById } from "../src/theory/chordCatalogue";
import { deriveStoredVoicings, storedVoicingsText } from "./storedVoicings";
import { usageOptions, usageOptionsText } from "./usageOptions";

describe("the committed theory data", () => {
  it("is what the rules give (run `npm run theory-data` after changing them)", () => {
    expect(storedText).toBe(storedVoicingsText(deriveStoredVoicings()));
    expect(usageText).toBe(usageOptionsText(usageOptions()));
  });
});

describe("the usage options", () => {
  const options = usageOptions();

  it("name every chord kind the chord tools can produce", () => {
    const kinds = options.chordKinds;
    expect(kinds.length).toBe(4462);
    expect(new Set(kinds).size).toBe(4462);
    expect(kinds.slice(0, 3)).toEqual(["major", "six", "add9"]);
    expect(kinds.slice(42, 46)).toEqual(["(#11)", "(#11,#13)", "(#11,#13,add9)", "(#11,#13,add9,no3)"]);
    expect(kinds.slice(-3)).toEqual(["sus4b13", "sus4b5", "sus4b9"]);
    const unnamed = kinds.slice(42);
    expect(unnamed.filter((k) => k.startsWith("m(")).length).toBe(898);
    expect(unnamed.filter((k) => k.startsWith("(")).length).toBe(240);
    expect(unnamed.filter((k) => k.includes("69")).length).toBe(34);
    expect(unnamed.some((k) => k.includes("6/9"))).toBe(false);
  });

  it("hold only ids that read back as the same kind on every root name", () => {
    for (const id of options.chordKinds) {
      for (const root of ["C", "F#", "Db"]) expect(chordById(id, root)?.id, `${root}:${id}`).toBe(id);
    }
  });

  it("list the roots, the tunings, the scale categories and the metronome sounds", () => {
    expect(options.chordRoots).toEqual([
      "C",
      "C#",
      "D",
      "Eb",
      "E",
      "F",
      "F#",
      "G",
      "Ab",
      "A",
      "Bb",
      "B",
      "Db",
      "D#",
      "Gb",
      "G#",
      "A#",
    ]);
    expect([options.tunings.length, options.tunings[0], options.tunings.at(-1)]).toEqual([96, "standardE", "custom"]);
    expect(options.screenTunings.length).toBe(80);
    expect(options.scaleCategories.length).toBe(23);
    expect(options.metronomeSounds).toEqual([
      "click",
      "rock-straight-eighths",
      "rock-halftime-sixteenths",
      "hard-rock-crash-quarters",
      "punk-skate-beat",
      "metal-triplet-double-bass",
      "metal-blast-beat",
      "reggae-one-drop-swing",
      "reggaeton-dembow",
    ]);
  });
});
