import { describe, expect, it } from "vitest";
import type { TabBar, TabModel, TabNote, TabStaff, TabStyle } from "../../score/tabModel";
import { defaultTabStyle } from "../../score/tabModel";
import type { Glyph } from "./elements";
import { glyphInfo } from "./glyphs";
import { layoutTrack } from "./layout";
import {
  barNotation,
  bendSteps,
  ghostRuns,
  groupStemsUp,
  headerOf,
  headerWidth,
  noteheadOf,
  spellPitch,
  standardMeasurer,
  staffPosition,
  strum,
} from "./standardStaff";
import { fixedMeasure, modelFromTex } from "./testing";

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
      simileMark: "none",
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

// ties are 0.12 space thick in the middle: the two curves' controls lie half of that apart
// a tie's outer curve has its control point 2h + its middle thickness off the head
const tieThickness = 0.12 * 8;
const guitarScore = `\\track "G" \\staff {score} \\tuning (E4 B3 G3 D3 A2 E2) .`;
const sp = 8;

function styled(model: TabModel, style: Partial<TabStyle>): TabModel {
  return { ...model, style: { ...defaultTabStyle, ...style } };
}

// One line of standard notation for a guitar track; the staff's top line is at y = 0.
function drawn(tex: string, style: Partial<TabStyle> = {}, width = 100000) {
  const model = styled(modelFromTex(`${guitarScore} ${tex}`), style);
  const lines = layoutTrack(model, 0, width, fixedMeasure, [{ kind: "standard", staff: 0 }]);
  return { lines, line: lines[0]!, model };
}

// Filled arcs as the two-curve paths the staves write: ends, the middle's offset and its side.
function arcs(glyphs: readonly Glyph[]) {
  const out: { x1: number; y1: number; x2: number; y2: number; bulge: number }[] = [];
  for (const g of glyphs) {
    if (g.kind !== "path" || !g.fill) continue;
    const m = /^M(-?[\d.]+),(-?[\d.]+) Q(-?[\d.]+),(-?[\d.]+) (-?[\d.]+),(-?[\d.]+) Q/.exec(g.d);
    if (!m) continue;
    const [x1, y1, , cy, x2, y2] = m.slice(1).map(Number) as [number, number, number, number, number, number];
    out.push({ x1, y1, x2, y2, bulge: cy - (y1 + y2) / 2 });
  }
  return out;
}

const music = (glyphs: readonly Glyph[], name: string) =>
  glyphs.filter((g): g is Extract<Glyph, { kind: "music" }> => g.kind === "music" && g.name === name);
const texts = (glyphs: readonly Glyph[]) => glyphs.flatMap((g) => (g.kind === "text" ? [g.text] : []));
const centreY = (g: Extract<Glyph, { kind: "music" }>) => {
  const info = glyphInfo(g.name);
  return g.y - (((info.ne[1] + info.sw[1]) / 2) * g.size) / 4;
};

describe("stem directions of a group", () => {
  it.each([
    ["one high note stems down", [[0]], false],
    ["one low note stems up", [[8]], true],
    ["equal distances from the middle stem up", [[2], [6]], true],
    ["one far note outweighs a minority of 34 % or less", [[-2], [5], [6]], false],
    ["a group clearly on both sides goes by its beats' vote", [[0], [1], [5], [6], [7]], true],
    ["a vote of half the beats is enough to stem up", [[0], [1], [6], [7], [2], [9]], true],
  ])("%s", (_, perBeat, up) => {
    expect(groupStemsUp(perBeat, 4)).toBe(up);
  });
});

describe("beams", () => {
  const beamSlopes = (tex: string, style: Partial<TabStyle>) =>
    drawn(tex, style).line.glyphs.flatMap((g) => {
      const m = g.kind === "path" && g.fill ? /^M(-?[\d.]+),(-?[\d.]+) L(-?[\d.]+),(-?[\d.]+) L/.exec(g.d) : null;
      return m ? [Number(m[4]) - Number(m[2])] : [];
    });
  it.each([
    ["a steep rise is brought to one space", "0.5.8 12.1.8 r.4 r.2", {}, [-8]],
    ["a gentle one keeps its slope", "0.3.8 2.3.8 r.4 r.2", {}, [-4]],
    ["flatBeams makes it level", "0.5.8 12.1.8 r.4 r.2", { flatBeams: true }, [0]],
  ])("%s", (_, tex, style, slopes) => {
    expect(beamSlopes(tex, style).map((d) => Math.round(d * 100) / 100)).toEqual(slopes);
  });
});

describe("flags", () => {
  it.each([
    ["a lone eighth", "3.3.8 r.8 r.4 r.2", [true]],
    ["beamed eighths", "3.3.8 5.3.8 r.4 r.2", [false, false]],
    ["a quarter", "3.3.4 r.4 r.2", [false]],
    ["a grace eighth before a quarter", "3.3.8{gr} 5.3.4 r.4 r.2", [true, false]],
  ])("%s", (_, tex, flags) => {
    const model = modelFromTex(`${guitarScore} ${tex}`);
    const staff = model.tracks[0]!.staves[0]!;
    const ctx = { staff, mb: model.masterBars[0]!, style: defaultTabStyle, percussion: false, lines: 5 };
    expect(barNotation(staff.bars[0]!, ctx, false).chords.map((c) => c.flag)).toEqual(flags);
  });

  it("a grace played before the beat gets a slash across its flag, one on the beat none", () => {
    const slashes = (tex: string) => {
      const { line } = drawn(tex);
      const [flag] = music(line.glyphs, "flag8thUp");
      return line.glyphs.filter(
        (g) => g.kind === "line" && flag && g.x1 < flag.x && g.x2 > flag.x && g.y1 > g.y2 && g.y1 !== g.y2,
      ).length;
    };
    expect(slashes("3.3.8{gr} 5.3.4 r.4 r.2")).toBe(1);
    expect(slashes("3.3.8{gr ob} 5.3.4 r.4 r.2")).toBe(0);
  });
});

describe("articulations", () => {
  it.each([
    // a low G3 alone stems up: the staccato goes below the head
    ["away from the stem", "0.3{st}.2 r.2", "articStaccatoBelow", (c: number, head: number) => c > head],
    // voice 1 of two stems up: the staccato goes above its stem's end
    [
      "on the stem side beyond the stem with two voices",
      "\\voice 0.3{st}.2 0.3.2 \\voice 0.6.2 0.6.2",
      "articStaccatoAbove",
      (c: number, head: number) => c < head - 3 * sp,
    ],
  ])("%s", (_, tex, name, where) => {
    const { line } = drawn(tex);
    const [art] = music(line.glyphs, name);
    const head = music(line.glyphs, "noteheadHalf")[0]!;
    expect(art).toBeDefined();
    expect(where(centreY(art!), head.y)).toBe(true);
  });
});

describe("drum technique symbols", () => {
  const drums = (tex: string) => {
    const model = modelFromTex(`\\track "Drums" \\instrument percussion \\staff {score} \\articulation defaults . ${tex}`);
    return layoutTrack(model, 0, 100000, fixedMeasure, [{ kind: "percussion", staff: 0 }])[0]!;
  };
  it.each([
    // high on the staff these stem down, so "outside" means above
    ["above the head", "(RideEdge).4 r.4 r.2", "pictEdgeOfCymbal", "above"],
    ["outside, away from a down stem", "(RideChoke).4 r.4 r.2", "articStaccatoAbove", "above"],
    ["inside the head", "(CongaHighMute).4 r.4 r.2", "noteheadParenthesis", "inside"],
  ])("%s", (_, tex, symbol, where) => {
    const line = drums(tex);
    const [sign] = music(line.glyphs, symbol);
    const head = line.glyphs.find((g) => g.kind === "music" && g.name.startsWith("notehead") && g.name !== symbol)!;
    expect(sign).toBeDefined();
    if (head.kind !== "music") return;
    if (where === "inside") expect([sign!.x, sign!.y]).toEqual([head.x, head.y]);
    else
      expect(head.y - centreY(sign!)).toBeCloseTo(
        0.5 * sp + 0.8 * sp + (glyphInfo(symbol).ne[1] - glyphInfo(symbol).sw[1]) * 4,
        6,
      );
  });
});

describe("extra heads and rest dots", () => {
  it("an artificial harmonic adds a diamond head at the pitch it sounds", () => {
    const { line } = drawn("5.3{ah 12}.4 r.4 r.2");
    const [plain] = music(line.glyphs, "noteheadBlack");
    const [diamond] = music(line.glyphs, "noteheadDiamondBlack");
    expect(plain).toBeDefined();
    // the octave above: seven positions higher
    expect(diamond!.y - plain!.y).toBe(-28);
  });

  it.each([
    ["a quarter rest's dot sits in the space above the middle line", "r.4{d} 3.3.8 r.2", 1],
    ["two dots", "r.4{dd} 3.3.16 r.2", 2],
  ])("%s", (_, tex, count) => {
    const { line } = drawn(tex);
    const [rest] = music(line.glyphs, "restQuarter");
    const dots = line.glyphs.filter((g) => g.kind === "ellipse" && g.cy === 12);
    expect(dots).toHaveLength(count);
    const first = dots[0]!;
    expect(first.kind === "ellipse" && first.cx).toBeCloseTo(rest!.x + glyphInfo("restQuarter").advance * 8 + 0.5 * sp, 9);
  });
});

describe("ghost notes", () => {
  const note = (ghost: boolean) => ({ ghost }) as TabNote;
  it.each([
    ["one ghost head", [[4, true]], [[4, 4]]],
    [
      "adjacent ghosts share one pair",
      [
        [6, true],
        [4, true],
        [2, false],
      ],
      [[4, 6]],
    ],
    [
      "a plain head between splits the run",
      [
        [2, true],
        [4, false],
        [6, true],
      ],
      [
        [2, 2],
        [6, 6],
      ],
    ],
    ["no ghosts, no parentheses", [[3, false]], []],
  ] as [string, [number, boolean][], [number, number][]][])("%s", (_, heads, runs) => {
    expect(ghostRuns(heads.map(([position, ghost]) => ({ position, note: note(ghost) })))).toEqual(runs);
  });

  it("parentheses widen the chord by their width and gap on each side", () => {
    const chord = (tex: string) => {
      const model = modelFromTex(`${guitarScore} ${tex} r.4 r.2`);
      const staff = model.tracks[0]!.staves[0]!;
      const ctx = { staff, mb: model.masterBars[0]!, style: defaultTabStyle, percussion: false, lines: 5 };
      return barNotation(staff.bars[0]!, ctx, false).chords[0]!;
    };
    const plain = chord("5.3.4");
    const ghost = chord("5.3{g}.4");
    expect(plain.left - ghost.left).toBeCloseTo(3.6 + 1.6, 9);
    expect(ghost.right - plain.right).toBeCloseTo(3.6 + 1.6, 9);
    const parens = arcs(drawn("5.3{g}.4 r.4 r.2").line.glyphs).filter((a) => a.x1 === a.x2);
    expect(parens).toHaveLength(2);
  });
});

describe("ties", () => {
  it.each([
    // low G3 stems up: the tie goes opposite, below
    ["a single tie sits opposite the stem", "0.3.4 0.3{t}.4 r.2", [1]],
    ["the upper half of a chord's ties above, the lower half below", "(0.3 0.2).4 (0.3{t} 0.2{t}).4 r.2", [-1, 1]],
    ["one tied head of a chord goes opposite the stem", "(0.3 0.2).4 (0.3 0.2{t}).4 r.2", [1]],
    ["two voices tie on their stem side", "\\voice 0.3.2 0.3{t}.2 \\voice 0.6.2 0.6{t}.2", [-1, 1]],
  ])("%s", (_, tex, sides) => {
    const ties = arcs(drawn(tex).line.glyphs)
      .filter((a) => a.y1 === a.y2 && a.x2 - a.x1 > 8)
      .sort((a, b) => a.y1 - b.y1);
    expect(ties.map((t) => Math.sign(t.bulge))).toEqual(sides);
  });

  it.each([
    ["short ties curve by at least 0.35 space", 10],
    ["longer ones by 0.12 of their length", 120],
    ["and never more than 1.2 spaces", 2000],
  ])("%s", (_, gap) => {
    // the second quarter sits `gap` further right when its column is that much wider
    const { line } = drawn(`0.3.${gap > 1000 ? 1 : gap > 100 ? 2 : 8} 0.3{t}.8 r.4 r.2`);
    const [tie] = arcs(line.glyphs).filter((a) => a.y1 === a.y2);
    const len = tie!.x2 - tie!.x1;
    const h = Math.min(1.2 * sp, Math.max(0.35 * sp, 0.12 * len));
    expect(Math.abs(tie!.bulge)).toBeCloseTo(2 * h + tieThickness, 1);
  });

  it("a tie arriving at a line's first chord starts 2.5 spaces before it", () => {
    const { lines } = drawn("0.3.1 | 0.3{t}.1 | 0.3.1", {}, 120);
    const second = lines[1]!;
    const [tie] = arcs(second.glyphs).filter((a) => a.y1 === a.y2);
    const head = music(second.glyphs, "noteheadWhole")[0]!;
    expect(tie!.x2).toBeCloseTo(head.x - 0.15 * sp, 1);
    expect(tie!.x2 - tie!.x1).toBeCloseTo(2.5 * sp, 1);
    expect(Math.abs(tie!.bulge)).toBeCloseTo(2 * 0.35 * sp + tieThickness, 1);
  });
});

describe("slurs and slides", () => {
  it("a hammer-on and pull-off chain gets one slur and an H and a P between its notes", () => {
    const { line } = drawn("5.3{h}.8 7.3{h}.8 5.3.8 r.8 r.2");
    const heads = music(line.glyphs, "noteheadBlack");
    const slurs = arcs(line.glyphs).filter((a) => a.x2 - a.x1 > 20);
    expect(slurs).toHaveLength(1);
    const half = heads[0]!.size === 32 ? glyphInfo("noteheadBlack").advance * 4 : 0;
    expect(slurs[0]!.x1).toBeCloseTo(heads[0]!.x + half, 1);
    expect(slurs[0]!.x2).toBeCloseTo(heads[2]!.x + half, 1);
    const legato = line.rows.filter((r) => r.kind === "legato");
    expect(legato).toHaveLength(2);
    expect(texts(line.glyphs).filter((t) => t === "H" || t === "P")).toEqual(["H", "P"]);
  });

  // between chords each step reads as the tab's does, by the direction on its own strings, whatever
  // the other notes of the chords do; the chords list their top string first, as Guitar Pro files do
  it.each([
    ["two hammer-ons", "(5.2{h} 5.3{h}).8 (7.2 7.3).8 (5.2{h} 5.3{h}).8 (7.2 7.3).8 r.2", ["H", "H"]],
    ["hammer, pull, hammer", "(5.2{h} 5.3{h}).8 (7.2{h} 7.3{h}).8 (5.2{h} 5.3{h}).8 (7.2 7.3).8 r.2", ["H", "P", "H"]],
    ["a hammer-on beside a higher note", "(9.1 2.3{h}).8 (7.1 4.3).8 r.4 r.2", ["H"]],
    ["a pull-off to a chord with a higher note", "(0.2 4.3{h}).8 (9.1 2.3).8 r.4 r.2", ["P"]],
    ["one string up, one down", "(7.2{h} 5.3{h}).8 (5.2 7.3).8 r.4 r.2", ["H", "P"]],
  ])("%s between chords", (_, tex, expected) => {
    const { line } = drawn(tex);
    expect(texts(line.glyphs).filter((t) => t === "H" || t === "P")).toEqual(expected);
  });

  it("a shift slide is a line between the heads with one sl. mark", () => {
    const { line } = drawn("5.3{ss}.4 7.3.4 r.2");
    const heads = music(line.glyphs, "noteheadBlack");
    const w = glyphInfo("noteheadBlack").advance * 8;
    const slide = line.glyphs.find((g) => g.kind === "line" && g.width === 1.3);
    expect(slide).toMatchObject({ x1: heads[0]!.x + w + 0.3 * sp, x2: heads[1]!.x - 0.3 * sp });
    expect(line.rows.filter((r) => r.kind === "slide")).toHaveLength(1);
  });

  it.each([
    ["out upwards", "5.3{sou}.4 r.4 r.2", 1.5 * sp, -sp],
    ["out downwards", "5.3{sod}.4 r.4 r.2", 1.5 * sp, sp],
    ["in from below", "5.3{sib}.4 r.4 r.2", 1.5 * sp, -sp],
  ])("a slide %s runs 1.5 spaces and one space", (_, tex, dx, dy) => {
    const slide = drawn(tex).line.glyphs.find((g) => g.kind === "line" && g.width === 1.3);
    expect(slide?.kind === "line" && [slide.x2 - slide.x1, slide.y2 - slide.y1]).toEqual([dx, dy]);
  });
});

describe("tuplets", () => {
  it("quarter triplets get their label and a bracket with hooks on the stem side", () => {
    const { line } = drawn("3.3.4{tu 3} 3.3.4{tu 3} 3.3.4{tu 3} r.2");
    const label = line.glyphs.find((g) => g.kind === "text" && g.part === "tuplet");
    expect(label).toBeDefined();
    const bracket = line.glyphs.filter(
      (g) => g.kind === "line" && label?.kind === "text" && (g.y1 === label.y || g.y2 === label.y),
    );
    expect(bracket).toHaveLength(4);
    const hooks = bracket.filter((g) => g.kind === "line" && g.x1 === g.x2);
    // low notes stem up: the bracket is above them and its hooks point down by 0.6 space
    for (const h of hooks) expect(h.kind === "line" && Math.abs(h.y2 - h.y1)).toBeCloseTo(0.6 * sp, 9);
    expect(label!.kind === "text" && label!.y).toBeLessThan(0);
  });

  it("no bracket without tupletBrackets", () => {
    const { line } = drawn("3.3.8{tu 3} 3.3.8{tu 3} 3.3.8{tu 3} r.4 r.2", { tupletBrackets: false });
    const label = line.glyphs.find((g) => g.kind === "text" && g.part === "tuplet");
    expect(label).toBeDefined();
    expect(line.glyphs.filter((g) => g.kind === "line" && label?.kind === "text" && g.y1 === label.y)).toHaveLength(0);
  });
});

describe("bends on the staff", () => {
  const bend = (kind: NonNullable<TabNote["bend"]>["kind"], values: number[]) => ({
    kind,
    points: values.map((value, i) => ({ offset: (i * 60) / Math.max(values.length - 1, 1), value })),
  });
  it.each([
    ["a full bend reaches two semitones", bend("bend", [0, 4]), null, [2]],
    ["a bend and release shows the peak and the end", bend("bendRelease", [0, 4, 4, 0]), null, [2, 0]],
    ["a pre-bend shows only its start", bend("prebend", [4, 4]), 2, []],
    ["a pre-bend released shows its start and the end", bend("prebendRelease", [4, 0]), 2, [0]],
    ["a half-step bend rounds to a semitone", bend("bend", [0, 2]), null, [1]],
    ["a hold shows nothing", bend("hold", [4, 4]), null, []],
  ])("%s", (_, b, prebend, steps) => {
    expect(bendSteps(b)).toEqual({ prebend, steps });
  });

  it("a bent head adds a small head at the pitch reached, joined by a dashed line", () => {
    const { line } = drawn("5.3{b (0 4)}.4 r.4 r.2");
    const heads = music(line.glyphs, "noteheadBlack");
    const [main, small] = heads;
    expect(small!.size).toBeCloseTo(32 * 0.65, 9);
    // C4 bent a whole step is D4: one position higher
    expect(small!.y - main!.y).toBe(-4);
    expect(line.glyphs.filter((g) => g.kind === "line" && g.dashed)).toHaveLength(1);
  });

  it("a pre-bend's start sits in parentheses 1.6 spaces before the note", () => {
    const { line } = drawn("5.3{b (4 4)}.4 r.4 r.2");
    const [small, main] = music(line.glyphs, "noteheadBlack").sort((a, b) => a.x - b.x);
    expect(main!.x - (small!.x + glyphInfo("noteheadBlack").advance * 32 * 0.65 * 0.25)).toBeCloseTo(1.6 * sp, 9);
    expect(arcs(line.glyphs).filter((a) => a.x1 === a.x2)).toHaveLength(2);
  });

  it("a bending note's column is at least 3 spaces wider than its right extent", () => {
    const model = modelFromTex(`${guitarScore} 5.3{b (0 4)}.4 5.3.4 r.2`);
    const beats = model.tracks[0]!.staves[0]!.bars[0]!.voices[0]!.beats;
    const columns = beats.map((beat) => ({
      start: beat.start,
      beats: [{ staff: 0, voice: 0, beat }],
      graces: [],
      left: 0,
      right: 0,
      graceX: [],
    }));
    for (const [bendsOnStaff, least] of [
      [true, (r: number) => r + 3 * sp],
      [false, () => 0],
    ] as const) {
      const ctx = {
        model: styled(model, { bendsOnStaff }),
        track: model.tracks[0]!,
        style: { ...defaultTabStyle, bendsOnStaff },
      };
      const measured = standardMeasurer(ctx, { kind: "standard", staff: 0 }, 0, false)(columns);
      expect(measured[0]!.least).toBeCloseTo(least(measured[0]!.right), 9);
      expect(measured[1]!.least).toBe(0);
    }
  });
});

describe("dynamics and hairpins", () => {
  it.each([
    ["a crescendo opens to the right", "cre", 1],
    ["a decrescendo closes", "dec", -1],
  ])("%s, 0.9 space high, over its beats to the end of the last", (_, kind, opens) => {
    const { line } = drawn(`3.3.4{dy pp ${kind}} 3.3.4{${kind}} 3.3.4 3.3.4{dy f}`);
    expect(line.rows.filter((r) => r.kind === "dynamic")).toHaveLength(2);
    const [pin] = line.rows.filter((r) => r.kind === "hairpin");
    const beats = line.beats.filter((b) => b.bar === 0);
    expect(pin).toMatchObject({ x: beats[0]!.x, h: 0.9 * sp });
    expect(pin!.x + pin!.w).toBeCloseTo(beats[2]!.x, 9);
    const legs = line.glyphs.filter(
      (g): g is Extract<Glyph, { kind: "line" }> => g.kind === "line" && g.y1 !== g.y2 && g.x1 !== g.x2,
    );
    expect(legs).toHaveLength(2);
    const [p, q] = legs as [Extract<Glyph, { kind: "line" }>, Extract<Glyph, { kind: "line" }>];
    // the legs meet at the shut end and stand 0.9 space apart at the open one
    expect(p.y1).toBe(q.y1);
    expect(Math.abs(p.y2 - q.y2)).toBeCloseTo(0.9 * sp, 9);
    expect(Math.sign(p.x2 - p.x1)).toBe(opens);
  });
});

describe("tremolo, strums and ottava lines", () => {
  it.each([
    ["on a whole note two spaces from the head, on the stem side", "0.5.1{tp 8}", "tremolo1"],
    ["on a stem at its middle", "0.5.4{tp 16} r.4 r.2", "tremolo2"],
  ])("tremolo strokes %s", (_, tex, name) => {
    const { line } = drawn(tex);
    const head = line.glyphs.find((g) => g.kind === "music" && g.name.startsWith("notehead"))!;
    const stem = line.glyphs.find((g) => g.kind === "line" && g.x1 === g.x2 && g.paint === "text");
    const [stroke] = music(line.glyphs, name);
    // a low A stems up
    const expected = stem?.kind === "line" ? (stem.y1 + stem.y2) / 2 : head.kind === "music" ? head.y - 2 * sp : NaN;
    expect(centreY(stroke!)).toBeCloseTo(expected, 6);
    expect(name === "tremolo1").toBe(stem === undefined);
  });

  it.each([
    ["down", true, "top"],
    ["up", false, "bottom"],
  ] as const)("a strum %s has its arrow at the %s, 0.6 space beyond the heads", (direction, arpeggio, end) => {
    const heads = [{ position: 2 }, { position: 6 }] as { position: number }[];
    const out = strum({ heads, left: -5 } as never, 100, { direction, arpeggio });
    const arrow = out[out.length - 1]!;
    const tip = arrow.kind === "path" ? Number(/^M-?[\d.]+,(-?[\d.]+)/.exec(arrow.d)![1]) : NaN;
    expect(tip).toBe(end === "top" ? 2 * 4 - 0.6 * sp : 6 * 4 + 0.6 * sp);
    expect(out[0]!.kind).toBe(arpeggio ? "path" : "line");
  });

  it("an ottava spans its beats with the sign, a dashed line and a hook; 8vb goes below", () => {
    const { line } = drawn("3.3.4{ot 8va} 3.3.4{ot 8va} 3.3.4 3.3.4{ot 8vb}");
    const kinds = line.rows.map((r) => r.kind).filter((k) => k.startsWith("octave"));
    expect(kinds.sort()).toEqual(["octave", "octaveBelow"]);
    expect(music(line.glyphs, "ottavaAlta")).toHaveLength(1);
    expect(music(line.glyphs, "ottavaBassaVb")).toHaveLength(1);
    const above = line.rows.find((r) => r.kind === "octave")!;
    const below = line.rows.find((r) => r.kind === "octaveBelow")!;
    expect(above.y + above.h).toBeLessThan(0);
    expect(below.y).toBeGreaterThan(4 * sp);
    // the run ends where its last beat ends: at the third column
    const beats = line.beats.filter((b) => b.bar === 0);
    expect(above.x + above.w).toBeCloseTo(beats[2]!.x, 9);
    const dashed = line.glyphs.filter((g) => g.kind === "line" && g.dashed);
    expect(dashed.map((g) => g.kind === "line" && g.x2)).toContain(beats[2]!.x);
  });
});
