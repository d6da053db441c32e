import { describe, expect, it } from "vitest";
import { chordEntries, chordEntryById } from "./chordCatalogue";
import { LruCache } from "./lru";
import { tuningById, type Tuning } from "./tunings";
import {
  assignFingers,
  compareVoicings,
  fingeringPlayable,
  isPowerShape,
  rulesFor,
  storedVoicingFits,
  voicingPlaysChord,
  voicingPosition,
  voicingsFor,
  type Frets,
} from "./voicings";

const read = (text: string): (number | null)[] => text.split(" ").map((f) => (f === "x" ? null : Number(f)));
const write = (frets: Frets) => frets.map((f) => f ?? "x").join(" ");
const tuning = (id: string) => tuningById(id)!;
const entry = (id: string) => chordEntryById(id)!;
const voicings = (chord: string, tuningId: string, bass?: number) =>
  voicingsFor(entry(chord), tuning(tuningId), bass).map((v) => write(v.frets));

describe("fingers", () => {
  it.each([
    ["x 3 2 0 1 0", "x 3 2 x 1 x"],
    ["1 3 3 2 1 1", "1 3 4 2 1 1"], // a full barre
    ["x 2 4 4 4 2", "x 1 2 3 4 1"],
    ["x 3 4 2 4 2", "x 2 3 1 4 1"], // a barre under higher frets
    ["8 10 8 9 10 8", "1 3 1 2 4 1"],
    ["4 3 5 3 x x", "3 1 4 2 x x"],
    ["5 2 5 2 2 2", "3 1 4 1 1 1"], // a finger skipped for the stretch to fret 5
    ["x 0 2 2 2 0", "x x 1 2 3 x"],
    ["0 0 0 0 0 0", "x x x x x x"],
  ])("%s is fingered %s", (frets, fingers) => {
    expect(write(assignFingers(read(frets))!)).toBe(fingers);
  });

  it.each(["1 2 3 4 5 x", "x 1 3 5 7 x", "1 2 3 4 5 6"])("%s needs more than four fingers and is not offered", (frets) => {
    expect(assignFingers(read(frets))).toBeUndefined();
  });

  it("refuses a finger on two frets, a backwards finger and a reach across two higher strings", () => {
    expect(fingeringPlayable(read("x 3 2 x x x"), read("x 1 1 x x x"))).toBe(false);
    expect(fingeringPlayable(read("x 2 3 x x x"), read("x 2 1 x x x"))).toBe(false);
    expect(fingeringPlayable(read("x 2 4 4 2 x"), read("x 1 3 4 2 x"))).toBe(false);
    expect(fingeringPlayable(read("x 2 4 4 2 x"), read("x 1 3 4 1 x"))).toBe(true);
  });
});

describe("order and shapes", () => {
  it("prefers more strings, then fewer fingers, then lower frets, then the lower strings' frets", () => {
    const v = (frets: string) => ({ frets: read(frets), fingers: assignFingers(read(frets))! });
    const sorted = [v("x 3 5 5 5 3"), v("x 3 2 0 1 0"), v("8 10 10 9 8 8"), v("x 3 2 0 1 3")].sort(compareVoicings);
    expect(sorted.map((s) => write(s.frets))).toEqual(["8 10 10 9 8 8", "x 3 2 0 1 0", "x 3 2 0 1 3", "x 3 5 5 5 3"]);
    expect([
      voicingPosition(read("x 3 2 0 1 0")),
      voicingPosition(read("x 3 5 5 5 3")),
      voicingPosition(read("x x x x x x")),
    ]).toEqual([0, 3, Infinity]);
  });

  it("knows the power shape and its first-string limit", () => {
    const std = tuning("standardE").strings;
    expect(isPowerShape(read("x 3 5 5 x x"), std, 3)).toBe(true);
    expect(isPowerShape(read("x 3 5 x x x"), std)).toBe(true);
    expect(isPowerShape(read("x x x 5 7 8"), std, 3)).toBe(false);
    expect(isPowerShape(read("x x x 5 8 8"), std)).toBe(true);
    expect(isPowerShape(read("x 3 5 5 3 x"), std)).toBe(false);
  });

  it("lets a foreign bass stand in for the root", () => {
    const std = tuning("standardE").strings;
    const c = entry("C:major").kind;
    expect(voicingPlaysChord(read("x 3 2 0 1 0"), 0, c, 2, std, true)).toBe(false); // the bass D is not lowest
    expect(voicingPlaysChord(read("x x 0 0 1 0"), 0, c, 2, std, true)).toBe(true); // D G C E over the bass D
    expect(voicingPlaysChord(read("x x 0 0 1 3"), 0, c, undefined, std, true)).toBe(false); // lowest D is no root
  });

  it("has rules for every instrument of the catalogue, and refuses any other", () => {
    expect(rulesFor("ukulele", 4)).toMatchObject({ fewest: 3, most: 4, rootLowest: false, power: "tones" });
    expect(rulesFor("guitar", 3)).toMatchObject({ fewest: 3, most: 3 });
    expect(() => rulesFor("sitar", 6)).toThrow("No voicing rules for the instrument sitar");
  });
});

describe("voicings", () => {
  it.each([
    [
      "C:major",
      "standardE",
      undefined,
      "x 3 2 0 1 0; x 3 5 5 5 3; 8 7 5 5 5 8; 8 10 10 9 8 8; x x 10 12 13 12; x 15 14 12 13 12",
    ],
    ["E:power", "standardE", undefined, "0 2 2 x x x; x x 2 4 5 x; x 7 9 9 x x; 12 14 14 x x x"],
    ["C:major", "standardE", 4, "0 3 2 0 1 0; x 7 5 5 5 8; x 7 10 9 8 8; 12 10 10 12 13 x; 12 15 14 12 13 12"],
    ["A:thirteenth", "standardE", undefined, "5 7 5 6 7 5; x 0 4 0 2 0; 5 2 5 2 2 2; x 12 14 12 14 14"],
    [
      "D:major",
      "dropD",
      undefined,
      "0 0 0 2 3 2; x 5 4 2 3 2; x 5 7 7 7 5; 12 12 12 11 10 10; 12 12 12 11 x x; 12 12 12 14 15 14",
    ],
    ["D:power", "dropD", undefined, "0 0 0 x x x; x 5 7 7 x x; 12 12 12 x x x"],
    ["D:major", "halfStepDown", undefined, "x 6 8 8 8 6; x x 1 3 4 3; x 6 5 3 4 3; 11 10 8 8 8 11; 11 13 13 12 11 11"],
    ["G:major", "guitar-6-open-g", undefined, "0 0 0 0 0 0; x x 5 4 3 5; x 12 12 12 12 12"],
    ["C:major", "bass-4-standard", undefined, "x 3 2 0; 8 7 5 5; 8 10 10 9"],
    ["C:major", "ukulele-4-standard", undefined, "0 0 0 3; 5 4 3 3; 5 7 8 7; 9 7 8 7; 12 12 12 10; 12 12 12 x"],
    // Seven strings: the stored shape moves onto the six highest, before the open low B.
    [
      "C:major",
      "guitar-7-standard",
      undefined,
      "x x 3 2 0 1 0; 1 3 3 2 x x x; x x 3 5 5 5 3; x 8 7 5 5 5 8; x 8 10 10 9 8 8; 13 12 10 10 12 x x",
    ],
    ["B:power", "guitar-7-standard", undefined, "x x 2 4 4 x x; 0 2 2 x x x x; x 7 9 9 x x x; 12 14 14 x x x x"],
    ["C:major", "bass-5-standard", undefined, "1 3 3 2 x; x x 3 2 0; x 8 7 5 5; x 8 10 10 9"],
    ["E:power", "bass-5-standard", undefined, "x 0 2 2 x; 5 7 7 x x; x x 7 9 9"],
    // The banjo's short fifth string (first in the list) sounds only open, and an open string keeps frets low.
    ["G:major", "banjo-5-open-g", undefined, "0 x 0 0 0; x 5 4 3 5"],
    ["D:seventh", "banjo-5-open-g", undefined, "x 0 2 1 4; x 12 11 10 10"],
    ["C:major", "banjo-4-tenor", undefined, "0 0 2 3; 12 9 10 10"],
    ["G:major", "mandolin-4-standard", undefined, "0 0 2 3; x 5 5 7; 12 9 10 10"],
  ])("%s on %s (bass %s): %s", (chord, tuningId, bass, expected) => {
    expect(voicings(chord, tuningId, bass).join("; ")).toBe(expected);
  });

  it("gives nothing when the chord cannot be played under the rules", () => {
    expect(voicings("C:7(#5,#9)", "bass-4-standard")).toEqual([]); // five notes on four strings
  });

  it("remembers a result and gives the same list again", () => {
    const std = tuning("standardE");
    const first = voicingsFor(entry("F:minor7"), std);
    expect(voicingsFor(entry("F:minor7"), std)).toBe(first);
    const copy: Tuning = { ...std, id: "custom-copy", name: "Copy" };
    expect(voicingsFor(entry("F:minor7"), copy)).toBe(first); // keyed by the strings, not the id
    expect(Object.isFrozen(first)).toBe(true);
  });

  const tunings: Tuning[] = [
    "standardE",
    "dropD",
    "guitar-6-open-g",
    "guitar-7-standard",
    "bass-4-standard",
    "bass-5-standard",
    "banjo-5-open-g",
    "ukulele-4-standard",
  ].map(tuning);

  it.each(tunings.map((t) => [t.id, t] as const))("every voicing on %s plays its chord under the instrument's rules", (_, t) => {
    for (const chord of chordEntries.filter((_, i) => i % 7 === 0)) {
      for (const bass of [undefined, (chord.kind.tones[1]!.semitones + 3) % 12]) {
        const list = voicingsFor(chord, t, bass);
        expect(list.length).toBeLessThanOrEqual(6);
        // The all-open voicing may stand on the chord's fifth; every other one keeps the rules.
        const held = list.filter((v) => !v.frets.every((f) => f === 0));
        for (const v of held) expect(storedVoicingFits(v, chord, t, bass), `${chord.id} ${write(v.frets)}`).toBe(true);
        const positions = list.slice(1).map((v) => voicingPosition(v.frets));
        expect(new Set(positions).size).toBe(positions.length);
      }
    }
  });
});

describe("the cache", () => {
  it("keeps at most its capacity, dropping the least recently used", () => {
    const cache = new LruCache<string, number>(2);
    cache.set("a", 1);
    cache.set("b", 2);
    cache.get("a");
    cache.set("c", 3);
    expect([cache.get("a"), cache.get("b"), cache.get("c"), cache.size]).toEqual([1, undefined, 3, 2]);
  });
});
