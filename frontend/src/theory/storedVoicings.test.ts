import { describe, expect, it } from "vitest";
import { isPowerChord } from "./chordFormulas";
import { chordEntry, namedChordKinds, storedVoicing, storedVoicingKeys } from "./chordCatalogue";
import { mod12, noteIndex, rootNames } from "./notes";
import { tuningById } from "./tunings";
import { assignFingers, storedVoicingFits } from "./voicings";

const standard = tuningById("standardE")!;
const write = (list: readonly (number | null)[]) => list.map((f) => f ?? "x").join(" ");
const all = namedChordKinds.flatMap((kind) => rootNames.map((root) => ({ root, kind, voicing: storedVoicing(root, kind)! })));

describe("the stored voicings", () => {
  it("hold one voicing for each root name and named kind", () => {
    expect([...storedVoicingKeys()].sort()).toEqual(all.map(({ root, kind }) => `${root}:${kind.id}`).sort());
    expect(all.length).toBe(504);
    expect(all.every(({ voicing }) => voicing !== undefined)).toBe(true);
  });

  it.each([
    ["C:major", "x 3 2 0 1 0", "x 3 2 x 1 x"],
    ["F:major", "1 3 3 2 1 1", "1 3 4 2 1 1"],
    ["B:major", "x 2 4 4 4 2", "x 1 2 3 4 1"],
    ["A:minor", "x 0 2 2 1 0", "x x 2 3 1 x"],
    ["E:power", "0 2 2 x x x", "x 1 2 x x x"],
    ["G:seventh", "3 2 0 0 0 1", "3 2 x x x 1"],
    ["C:diminished7", "x 3 4 2 4 2", "x 2 3 1 4 1"],
    ["C:thirteenth", "8 10 8 9 10 8", "1 3 1 2 4 1"],
    ["Ab:major9", "4 3 5 3 x x", "3 1 4 2 x x"],
  ])("keep the shown shape of %s: %s fingered %s", (key, frets, fingers) => {
    const [root, id] = key.split(":") as [string, string];
    const v = storedVoicing(
      root,
      namedChordKinds.find((k) => k.id === id)!,
    )!;
    expect([write(v.frets), write(v.fingers)]).toEqual([frets, fingers]);
  });

  // Checked from the frets and the chord's interval set alone, not through the voicing code.
  it.each(all.map((v) => [`${v.root}:${v.kind.id}`, v] as const))(
    "%s sounds exactly its chord, root lowest, playably",
    (_, { root, kind, voicing }) => {
      const { frets, fingers } = voicing;
      const rootPc = noteIndex(root)!;
      const sounding = frets.flatMap((f, s) => (f === null ? [] : [{ s, pitch: standard.strings[s]! + f }]));
      const intervals = new Set(sounding.map((n) => mod12(n.pitch - rootPc)));
      const tones = new Set(kind.tones.map((t) => t.semitones % 12));
      const required = kind.tones.filter((t) => !t.optional).map((t) => t.semitones % 12);
      expect(
        [...intervals].every((i) => tones.has(i)),
        "only chord tones",
      ).toBe(true);
      expect(
        required.every((i) => intervals.has(i)),
        "every required tone",
      ).toBe(true);
      expect(mod12(Math.min(...sounding.map((n) => n.pitch)) - rootPc), "root lowest").toBe(0);
      const strings = sounding.map((n) => n.s);
      expect(
        strings.every((s, i) => i === 0 || s === strings[i - 1]! + 1),
        "adjacent strings",
      ).toBe(true);
      if (isPowerChord(kind)) {
        expect(sounding.map((n) => n.pitch - sounding[0]!.pitch)).toEqual([0, 7, 12]);
      } else {
        expect(sounding.length).toBeGreaterThanOrEqual(4);
      }
      const fretted = frets.filter((f): f is number => f !== null && f > 0);
      expect(Math.max(...fretted, 0) <= 13 && fretted.every((f) => f >= 1)).toBe(true);
      if (fretted.length) expect(Math.max(...fretted) - Math.min(...fretted), "fret span").toBeLessThanOrEqual(4);
      if (frets.includes(0)) expect(Math.max(...fretted, 0), "open strings only low on the neck").toBeLessThanOrEqual(4);
      expect(write(fingers)).toBe(write(assignFingers(frets)!));
      expect(storedVoicingFits(voicing, chordEntry(root, kind), standard)).toBe(true);
    },
  );
});
