import { describe, expect, it } from "vitest";
import doc from "../../../library/catalogues/tunings.json";
import {
  allowedOnScreens,
  builtInTunings,
  defaultTuning,
  downtunedBy,
  guessInstrument,
  instrumentName,
  matchTuning,
  pitchNameWithOctave,
  playable,
  standardOf,
  stringNames,
  stringNamesWithOctave,
  tabTuning,
  tuningById,
  tuningFromTabId,
  tuningUsageId,
  userTuningLimits,
  withCapo,
  type Tuning,
} from "./tunings";

const byId = (id: string) => tuningById(id)!;

describe("the catalogue", () => {
  it("is the back end's document, read with the defaults filled in", () => {
    expect(builtInTunings.map((t) => t.id)).toEqual(doc.tunings.map((t) => t.id));
    expect(builtInTunings.length).toBe(95);
    expect(builtInTunings.filter((t) => t.common).length).toBe(20);
    expect(byId("dropD")).toEqual({
      id: "dropD",
      instrument: "guitar",
      name: "Drop D",
      strings: [38, 45, 50, 55, 59, 64],
      flats: false,
      short: null,
      others: [],
      common: true,
    });
    expect(byId("banjo-5-open-g").short).toBe(0);
    expect(userTuningLimits).toEqual({ fewestStrings: 3, mostStrings: 10, lowest: 12, highest: 84, nameLength: 40, most: 200 });
    expect(defaultTuning.id).toBe("standardE");
    expect([instrumentName("mandolin"), instrumentName("theremin")]).toEqual(["Mandolin", "theremin"]);
  });

  it("names strings and pitches with the tuning's own accidentals", () => {
    expect(stringNames(byId("halfStepDown"))).toEqual(["Eb", "Ab", "Db", "Gb", "Bb", "Eb"]);
    expect(stringNamesWithOctave(defaultTuning)).toEqual(["E2", "A2", "D3", "G3", "B3", "E4"]);
    expect(pitchNameWithOctave(60, false)).toBe("C4");
    expect(withCapo(defaultTuning, 2).strings).toEqual([42, 47, 52, 57, 61, 66]);
    expect(withCapo(defaultTuning, 0)).toBe(defaultTuning);
  });

  it("plays only the open note of a short string", () => {
    const banjo = byId("banjo-5-open-g");
    expect([playable(banjo, 0, 0), playable(banjo, 0, 1), playable(banjo, 0, 7), playable(banjo, 1, 7)]).toEqual([
      true,
      false,
      false,
      true,
    ]);
  });
});

describe("guessing the instrument", () => {
  it.each([
    [[67, 50, 55, 59, 62], "banjo"],
    [[67, 60, 64, 69], "ukulele"],
    [[55, 62, 69, 76], "mandolin"],
    [[28, 33, 38, 43], "bass"],
    [[18, 23, 28, 33, 38, 43, 48], "guitar"], // seven strings outrank the bass test
    [[40, 45, 50], "guitar"],
    [[40, 45], undefined],
    [[40, 45, 50, 55, 59, 64, 69, 74, 79, 84, 89], undefined],
  ])("%j is %s", (pitches, instrument) => {
    expect(guessInstrument(pitches)).toBe(instrument);
  });

  // Tunings whose strings alone look like another instrument's.
  const otherLooking: Record<string, string> = {
    "bass-7-standard": "guitar",
    "bass-7-half-step-down": "guitar",
    "bass-7-whole-step-down": "guitar",
    "bass-7-two-steps-down": "guitar",
    "ukulele-4-low-g": "guitar",
    "ukulele-4-baritone": "guitar",
    "banjo-4-tenor": "mandolin",
    "banjo-4-irish-tenor": "mandolin",
    "banjo-4-chicago-tenor": "guitar",
    "banjo-6-standard": "guitar",
  };
  // Tunings whose strings a tuning listed earlier (of the guessed instrument) has too.
  const foundAs: Record<string, string> = {
    "banjo-4-chicago-tenor": "ukulele-4-baritone",
    "banjo-6-standard": "standardE",
  };

  it.each(builtInTunings.map((t) => [t.id, t] as const))("%s: the guess and the match over the whole table", (id, tuning) => {
    expect(guessInstrument(tuning.strings)).toBe(otherLooking[id] ?? tuning.instrument);
    const match = matchTuning({ strings: tuning.strings, capo: 3 }, [])!;
    expect(match.tuning.id).toBe(foundAs[id] ?? id);
    expect(match.capo).toBe(3);
  });
});

describe("matching a track's tuning", () => {
  const mine: Tuning = { ...tabTuning([40, 45, 50, 55, 59, 66], "guitar"), id: "custom-1", name: "Mine" };

  it.each([
    [[38, 45, 50, 55, 59, 64], 2, "dropD", 2],
    [[40, 45, 50, 55, 59, 64], 14, "tab:54-59-64-69-73-78", 0], // a capo above 12 is folded into the strings
    [[40, 45, 50, 55, 59, 66], 0, "custom-1", 0], // the user's tunings after the built-in ones
    [[41, 45, 50, 55, 59, 64], 0, "tab:41-45-50-55-59-64", 0],
  ])("%j with capo %i is %s with capo %i", (strings, capo, id, newCapo) => {
    expect(matchTuning({ strings, capo }, [mine])).toMatchObject({ tuning: { id }, capo: newCapo });
  });

  it("finds nothing for strings no instrument has", () => {
    expect(matchTuning({ strings: [40, 45], capo: 0 }, [])).toBeUndefined();
  });

  it("reads tab ids only when every part is a pitch within the limits", () => {
    expect(tuningFromTabId("tab:40-45-50-55-59-64", [])?.id).toBe("standardE");
    expect(tuningFromTabId("tab:67-50-55-59-63", [])?.instrument).toBe("banjo");
    for (const id of [
      "tab:11-45-50-55-59-64",
      "tab:40-45-50-55-59-85",
      "tab:40-45-x-55",
      "tab:40.5-45-50",
      "tab:",
      "standardE",
      "tab:40--45-50",
    ]) {
      expect(tuningFromTabId(id, [])).toBeUndefined();
    }
  });
});

describe("a tab's own tuning", () => {
  it("is named after its strings' sharp names", () => {
    expect(tabTuning([39, 44, 49, 54, 58, 63], "guitar")).toEqual({
      id: "tab:39-44-49-54-58-63",
      instrument: "guitar",
      name: "Tab: D# G# C# F# A# D#",
      strings: [39, 44, 49, 54, 58, 63],
      flats: false,
      short: null,
      others: [],
      common: false,
    });
  });

  it.each([
    [[67, 50, 55, 59, 62], 0], // a five-string banjo with its short fifth string
    [[66, 50, 54, 57, 62], 0],
    [[48, 55, 62, 69], null], // tenor banjo: every string is full length
    [[40, 45, 50, 55, 59, 64], null], // banjo-guitar
    [[50, 55, 59, 62, 67], null], // five strings, not re-entrant
  ])("a banjo with %j has the short string %s", (strings, short) => {
    expect(tabTuning(strings, "banjo").short).toBe(short);
  });

  it("keeps the lowest string of a tenor banjo playable", () => {
    const tenor = tabTuning([48, 55, 62, 69], "banjo");
    expect(playable(tenor, 0, 5)).toBe(true);
  });

  it("reports user and tab tunings as custom in usage", () => {
    expect([
      tuningUsageId(defaultTuning),
      tuningUsageId(tabTuning([40, 45, 50], "guitar")),
      tuningUsageId({ ...defaultTuning, id: "custom-x" }),
    ]).toEqual(["standardE", "custom", "custom"]);
  });
});

describe("lowered tunings", () => {
  it.each([
    ["fullStepDown", 2],
    ["halfStepDown", 1],
    ["dropD", undefined], // not every string moves
    ["standardE", undefined],
    ["guitar-6-baritone", 5],
    ["bass-4-b-standard", 5],
    ["ukulele-4-baritone", undefined], // only guitars and basses have a standard to compare with
  ])("%s is lowered by %s", (id, n) => {
    expect(downtunedBy(byId(id))).toBe(n);
  });

  it("keeps 16 built-in tunings off the chords, progressions and scales screens", () => {
    expect(builtInTunings.filter((t) => !allowedOnScreens(t)).map((t) => t.id)).toEqual([
      "fullStepDown",
      "guitar-6-two-steps-down",
      "guitar-6-baritone",
      "guitar-7-whole-step-down",
      "guitar-7-two-steps-down",
      "guitar-8-whole-step-down",
      "guitar-8-two-steps-down",
      "bass-4-whole-step-down",
      "bass-4-two-steps-down",
      "bass-4-b-standard",
      "bass-5-whole-step-down",
      "bass-5-two-steps-down",
      "bass-6-whole-step-down",
      "bass-6-two-steps-down",
      "bass-7-whole-step-down",
      "bass-7-two-steps-down",
    ]);
    expect(allowedOnScreens({ ...byId("fullStepDown"), id: "custom-low" })).toBe(true);
    expect(allowedOnScreens(tabTuning([38, 43, 48, 53, 57, 62], "guitar"))).toBe(false);
    expect(standardOf(byId("guitar-7-drop-a"))?.id).toBe("guitar-7-standard");
  });
});
