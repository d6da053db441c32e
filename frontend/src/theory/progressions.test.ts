import { describe, expect, it } from "vitest";
import {
  barAt,
  barsOf,
  blockHasChosenVoicing,
  blockVoicing,
  chartText,
  diagramChords,
  distinctSpans,
  keysOf,
  parseKey,
  parseNumeral,
  progressionById,
  progressionCatalogue,
  progressionHeading,
  progressionMode,
  progressionSequence,
  progressionText,
  resolveNumerals,
  sameSequence,
  sequenceFromBlocks,
  songLine,
  spanAt,
  spanName,
  wrapTick,
} from "./progressions";
import { tuningById } from "./tunings";

const key = (text: string) => parseKey(text)!;
const chordsByBar = (id: string, keyText: string) =>
  barsOf(progressionSequence(progressionById(id)!, key(keyText))).map((bar) => bar.map((c) => c.name).join(" "));

describe("keys", () => {
  it("reads a key name only with a listed tonic of its mode", () => {
    expect(parseKey("G major")).toEqual({ tonic: "G", mode: "major" });
    expect(parseKey("G# minor")).toEqual({ tonic: "G#", mode: "minor" });
    for (const text of ["G# major", "Db minor", "G Major", "G  major", "G", "H minor", "G major "])
      expect(parseKey(text)).toBeUndefined();
    expect(
      keysOf("minor")
        .map((k) => k.tonic)
        .join(" "),
    ).toBe("C C# D Eb E F F# G G# A Bb B");
  });
});

describe("numerals", () => {
  it.each([
    ["I", { degree: 1, flat: false, kind: "major" }],
    ["vi", { degree: 6, flat: false, kind: "minor" }],
    ["bVII", { degree: 7, flat: true, kind: "major" }],
    ["V7", { degree: 5, flat: false, kind: "seventh" }],
    ["iii7", { degree: 3, flat: false, kind: "minor7" }],
    ["IVmaj7", { degree: 4, flat: false, kind: "major7" }],
    ["iiø7", { degree: 2, flat: false, kind: "halfDiminished" }],
  ])("%s is %j", (text, numeral) => {
    expect(parseNumeral(text)).toEqual(numeral);
  });

  it.each(["ivmaj7", "IVø7", "Vi", "VIII", "#IV", "bb", "", "I7 ", "I".repeat(10_000)])("%j is no numeral", (text) => {
    expect(parseNumeral(text)).toBeUndefined();
  });

  const root = (numeral: string, keyText: string) => resolveNumerals(numeral, key(keyText)).chord.name;

  it.each([
    ["I", "C major", "C"],
    ["vi", "G major", "Em"],
    ["III", "F# major", "A#"],
    ["bIII", "Db major", "E"], // Fb is never written
    ["bVII", "Db major", "B"],
    ["bII", "Db major", "D"], // Ebb falls back too
    ["bVI", "Db major", "A"],
    ["iiø7", "A minor", "Bm7b5"],
    // Minor keys count from the tonic's major scale as well.
    ["bVI", "A minor", "F"],
    ["bIII", "A minor", "C"],
    ["V", "A minor", "E"],
    ["i7", "C minor", "Cm7"],
    ["bVII", "C# minor", "B"],
    ["iv", "Eb minor", "Abm"],
  ])("%s in %s is %s", (numeral, keyText, name) => {
    expect(root(numeral, keyText)).toBe(name);
  });

  it("refuses what no catalogue entry holds", () => {
    expect(() => resolveNumerals("ivmaj7", key("C major"))).toThrow("Not a numeral: ivmaj7");
  });
});

describe("the catalogue", () => {
  it("holds 25 progressions whose every numeral resolves in every key of its mode", () => {
    expect(progressionCatalogue.length).toBe(25);
    for (const entry of progressionCatalogue) {
      for (const k of keysOf(entry.key.mode)) expect(progressionSequence(entry, k).spans.length).toBeGreaterThan(0);
    }
  });

  it("names an example song for the seventeen progressions that have one", () => {
    const withSong = progressionCatalogue.filter((p) => p.song !== undefined).map((p) => p.id);
    expect(withSong).toEqual([
      "pop-axis",
      "pop-axis-from-vi",
      "fifties",
      "major-to-minor-four",
      "three-chord-song",
      "one-four-five-four",
      "aeolian-vamp",
      "twelve-bar-blues",
      "eight-bar-blues",
      "two-five-one",
      "one-six-two-five",
      "circle-of-fifths",
      "quendrik",
      "andalusian-cadence",
      "dorian-vamp",
      "lydian-vamp",
      "mixolydian-vamp",
    ]);
    expect(songLine(progressionById("major-to-minor-four")!.song!)).toBe("Heard in “Creep” by Radiohead");
  });

  it.each([
    ["pop-axis", "G major", "G | D | Em | C"],
    ["minor-blues", "A minor", "Am7 | Am7 | Am7 | Am7 | Dm7 | Dm7 | Am7 | Am7 | F7 | E7 | Am7 | E7"],
    ["andalusian-cadence", "A minor", "Am | G | F | E"],
    ["phrygian-vamp", "E minor", "Em | F | Em | F"],
    ["circle-turnaround", "C major", "Em7 Am7 | Dm7 G7 | Cmaj7 | Cmaj7"],
    ["minor-two-five-one", "A minor", "Bm7b5 | E7 | Am | Am"],
    ["major-to-minor-four", "G major", "G | B | C | Cm"],
  ])("%s in %s plays %s", (id, keyText, bars) => {
    expect(chordsByBar(id, keyText).join(" | ")).toBe(bars);
  });

  it("splits a bar between its chords and names modes and headings", () => {
    const seq = progressionSequence(progressionById("circle-turnaround")!, key("C major"));
    expect(seq.spans.slice(0, 2).map((s) => [s.start, s.length, s.numeral])).toEqual([
      [0, 1920, "iii7"],
      [1920, 1920, "vi7"],
    ]);
    expect(seq.endTick).toBe(4 * 3840);
    expect(progressionMode(progressionById("dorian-vamp")!)).toBe("Dorian");
    expect(progressionMode(progressionById("aeolian-vamp")!)).toBe("Minor");
    const heading = progressionHeading(progressionById("two-five-one")!, key("Bb major"));
    expect(heading).toBe("ii–V–I (ii7 – V7 – Imaj7) in Bb major");
  });
});

describe("charts", () => {
  const blues = progressionSequence(progressionById("twelve-bar-blues")!, key("A major"));

  it("writes four bars a line", () => {
    expect(chartText(blues).split("\n")).toEqual(["| A7 | A7 | A7 | A7 |", "| D7 | D7 | A7 | A7 |", "| E7 | D7 | A7 | E7 |"]);
    expect(progressionText(blues, "Twelve bars")).toBe(`Twelve bars, 4 beats a bar.\n${chartText(blues)}`);
    expect(progressionText(sequenceFromBlocks([], 1))).toBe("Chord progression, 4 beats a bar.\n| N.C. |");
  });

  it("draws each chord once, or the first six distinct ones", () => {
    // A7 D7 A7 E7 D7 A7 E7 without repeats in a row are seven: too many, so the distinct ones.
    expect(diagramChords(blues).map((c) => c.name)).toEqual(["A7", "D7", "E7"]);
    const pop = progressionSequence(progressionById("pop-axis")!, key("C major"));
    expect(diagramChords(pop).map((c) => c.name)).toEqual(["C", "G", "Am", "F"]);
    expect(distinctSpans(blues).map((s) => s.chord.name)).toEqual(["A7", "D7", "E7"]);
  });

  it("finds the bar and the span under a tick, wrapping around the end", () => {
    expect([barAt(blues, 3840 * 12 + 10), spanAt(blues, -1), wrapTick(blues, -1), wrapTick(sequenceFromBlocks([]), 500)]).toEqual(
      [0, 11, 3840 * 12 - 1, 0],
    );
  });
});

describe("stored progressions", () => {
  it("reads blocks in order, sizes the end in whole bars and keeps unread chords", () => {
    const seq = sequenceFromBlocks(
      [
        { chord: "G:major", bass: 11, start: 3840, length: 5160 },
        { chord: "Q:major", bass: null, start: 0, length: 1920 },
        { chord: "Db:minor7", bass: null, start: 1920, length: 1920, frets: [null, 4, 6, 4, 5, 4] },
      ],
      1,
    );
    expect(seq.endTick).toBe(3 * 3840); // the last block reaches to tick 9000
    expect(seq.spans.map(spanName)).toEqual(["Dbm7", "G/B"]);
    expect(seq.unread).toEqual([{ start: 0, length: 1920 }]);
    expect(barsOf(seq).map((bar) => bar.map((c) => c.name).join(" "))).toEqual(["Unknown chord Dbm7", "G/B", "G/B"]);
    expect(sequenceFromBlocks([{ chord: "C:major", start: 0, length: 9000 }], 4).endTick).toBe(4 * 3840);
    expect(sequenceFromBlocks([{ chord: "C:major", start: 0, length: 3840 }]).unread).toBeUndefined();
  });

  it("compares sequences by their chords, basses and frets", () => {
    const a = sequenceFromBlocks([{ chord: "C:major", bass: 4, start: 0, length: 3840 }], 1);
    expect(sameSequence(a, sequenceFromBlocks([{ chord: "C:major", bass: 4, start: 0, length: 3840 }], 1))).toBe(true);
    expect(sameSequence(a, sequenceFromBlocks([{ chord: "C:major", start: 0, length: 3840 }], 1))).toBe(false);
    expect(
      sameSequence(a, sequenceFromBlocks([{ chord: "C:major", bass: 4, start: 0, length: 3840, frets: [0, 3, 2, 0, 1, 0] }], 1)),
    ).toBe(false);
  });

  it("plays a block's chosen voicing, or the first when its frets are no longer offered", () => {
    const std = tuningById("standardE")!;
    expect(blockVoicing({ chord: "C:major", start: 0, length: 3840 }, std)?.frets).toEqual([null, 3, 2, 0, 1, 0]);
    const chosen = { chord: "C:major", start: 0, length: 3840, frets: [null, 3, 5, 5, 5, 3] };
    expect(blockVoicing(chosen, std)?.frets).toEqual(chosen.frets);
    expect(blockHasChosenVoicing(chosen, std)).toBe(true);
    expect(blockHasChosenVoicing({ ...chosen, frets: [1, 1, 1, 1, 1, 1] }, std)).toBe(false);
    expect(blockVoicing({ chord: "Q:major", start: 0, length: 3840 }, std)).toBeUndefined();
  });
});
