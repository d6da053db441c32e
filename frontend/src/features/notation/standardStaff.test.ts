import { describe, expect, it } from "vitest";
import type { TabBar, TabStaff } from "../tabs/tabModel";
import { defaultTabStyle } from "../tabs/tabModel";
import { barNotation, headerOf, headerWidth, noteheadOf, spellPitch, staffPosition } from "./standardStaff";
import { modelFromTex } from "./testing";

const piano = `\\track "P" \\staff {score} \\tuning piano .`;

function notationOf(tex: string, bar = 0, lineStart = false) {
  const model = modelFromTex(`${piano} ${tex}`);
  const staff = model.tracks[0]!.staves[0]!;
  const mb = model.masterBars[bar]!;
  return {
    n: barNotation(staff.bars[bar]!, { staff, mb, style: defaultTabStyle, percussion: false, lines: 5 }, lineStart),
    staff,
  };
}

describe("spelling and positions", () => {
  it.each([
    [66, 1, "none" as const, { step: 3, octave: 4, alter: 1 }],
    [66, -1, null, { step: 4, octave: 4, alter: -1 }],
    [70, -1, null, { step: 6, octave: 4, alter: -1 }],
    [70, 0, null, { step: 5, octave: 4, alter: 1 }],
    [61, 0, "flat" as const, { step: 1, octave: 4, alter: -1 }],
    [60, 0, "sharp" as const, { step: 6, octave: 3, alter: 1 }],
  ])("pitch %i in key %i", (pitch, key, spelling, expected) => {
    expect(spellPitch(pitch, key, spelling === "none" ? null : spelling)).toEqual(expected);
  });

  it.each([
    [{ step: 2, octave: 4, alter: 0 }, "G2", 0, 8],
    [{ step: 0, octave: 4, alter: 0 }, "G2", 0, 10],
    [{ step: 4, octave: 3, alter: 0 }, "F4", 0, 1],
    [{ step: 2, octave: 3, alter: 0 }, "G2", -1, 8],
  ] as const)("%o on %s", (s, clef, octave, position) => {
    expect(staffPosition(s, clef, octave)).toBe(position);
  });
});

describe("noteheads", () => {
  const plain = { dead: false, harmonic: null };
  it.each([
    [0.25, "noteheadDoubleWhole"],
    [0.5, "noteheadDoubleWhole"],
    [1, "noteheadWhole"],
    [2, "noteheadHalf"],
    [4, "noteheadBlack"],
    [16, "noteheadBlack"],
  ])("value %f draws %s", (value, glyph) => {
    expect(noteheadOf(value, plain)).toBe(glyph);
  });

  it("dead notes and natural harmonics keep their own heads", () => {
    expect(noteheadOf(2, { dead: true, harmonic: null })).toBe("noteheadXHalf");
    expect(noteheadOf(4, { dead: false, harmonic: { kind: "natural", value: 12, above: 0 } })).toBe("noteheadDiamondBlack");
  });
});

describe("accidentals", () => {
  // alphaTex names pitches an octave up
  const accidentals = (tex: string, bar = 0, lineStart = false) =>
    notationOf(tex, bar, lineStart).n.chords.map((c) => c.heads.map((h) => h.accidental));

  it("F sharp in G major needs none; in C major a sharp, then a natural, then the sharp again next bar", () => {
    const t = (pitch: string) => pitch;
    expect(accidentals(`\\ks G ${t("f#4")}.4 r.4 r.2`)).toEqual([[null]]);
    expect(accidentals(`f#4.4 f#4.4 f4.4 f4.4 | f#4.1`)).toEqual([["accidentalSharp"], [null], ["accidentalNatural"], [null]]);
    expect(accidentals(`f#4.4 f#4.4 f4.4 f4.4 | f#4.1`, 1)).toEqual([["accidentalSharp"]]);
  });

  it("a tied note at a bar's start gets none unless the bar opens a line", () => {
    const tex = `r.2 f#3.2 | f#3{t}.1`;
    expect(accidentals(tex, 1, false)).toEqual([[null]]);
    expect(accidentals(tex, 1, true)).toEqual([["accidentalSharp"]]);
  });
});

describe("chords and stems", () => {
  it("a second with an up stem puts the upper head right of the stem", () => {
    const { n } = notationOf(`(c2 d2).4 r.4 r.2`);
    const chord = n.chords[0]!;
    expect(chord.up).toBe(true);
    const [low, high] = [...chord.heads].sort((a, b) => b.position - a.position);
    expect(low!.dx).toBe(0);
    expect(high!.dx).toBeCloseTo(chord.width, 9);
  });

  it("notes high on the staff stem down, low ones up", () => {
    const { n } = notationOf(`g4.4 c2.4 r.2`);
    expect(n.chords.map((c) => c.up)).toEqual([false, true]);
  });

  it("two voices fix the directions: the first up, the second down", () => {
    const { n } = notationOf(`\\voice g4.2 g4.2 \\voice e4.2 e4.2`);
    const byVoice = new Map(n.chords.map((c) => [c.voice, c.up]));
    expect([...byVoice.entries()].sort()).toEqual([
      [0, true],
      [1, false],
    ]);
  });
});

describe("header", () => {
  function staffOf(bars: readonly Partial<TabBar>[]): TabStaff {
    const bar = (p: Partial<TabBar>, index: number): TabBar => ({
      index,
      voices: [],
      clef: "G2",
      clefOctave: 0,
      key: 0,
      minor: false,
      ...p,
    });
    return { transposition: 0, lines: 5, bars: bars.map(bar) };
  }

  it.each([
    [
      "a line start shows clef and key",
      [{ key: 2 }],
      0,
      true,
      { clef: { glyph: "gClef", scale: 1 }, accidentals: 2, naturals: 0 },
    ],
    [
      "a clef change inside a line is smaller",
      [{}, { clef: "F4" }],
      1,
      false,
      { clef: { glyph: "fClef", scale: 0.75 }, accidentals: 0 },
    ],
    ["a change to C major shows naturals", [{ key: -3 }, { key: 0 }], 1, false, { clef: null, naturals: 3, accidentals: 0 }],
    ["nothing changes: nothing shown", [{ key: 1 }, { key: 1 }], 1, false, { clef: null, naturals: 0, accidentals: 0 }],
  ] as const)("%s", (_, bars, index, lineStart, expected) => {
    const h = headerOf(staffOf([...bars] as Partial<TabBar>[]), index, lineStart, true, false);
    expect(h).toMatchObject(expected);
    expect(headerWidth(h) > 0).toBe(h.clef !== null || h.naturals + h.accidentals > 0);
  });

  it("a percussion staff shows the neutral clef and no key signature", () => {
    const h = headerOf(staffOf([{ key: 3 }]), 0, true, true, true);
    expect(h).toMatchObject({ clef: { glyph: "unpitchedPercussionClef1" }, accidentals: 0 });
  });
});

describe("rests of two voices", () => {
  it("an upper-voice rest moves up in whole spaces to clear the lower voice's notes", () => {
    const { n } = notationOf(`\\voice r.2 g3.2 \\voice a3.2 e3.2`);
    const rest = n.rests.find((r) => r.voice === 0)!;
    const lower = n.chords.filter((c) => c.voice === 1).flatMap((c) => c.heads.map((h) => h.position));
    expect(rest.position % 2).toBe(4 % 2);
    expect(rest.position).toBeLessThan(4);
    expect(rest.position).toBeLessThan(Math.min(...lower));
  });
});
