import { describe, expect, it } from "vitest";
import { defaultTabStyle, type TabModel, type TabStyle } from "../../score/tabModel";
import type { Glyph, Line } from "./elements";
import { glyphAdvance, glyphHeight, glyphInfo } from "./glyphs";
import { layoutTrack, viewsOf } from "./layout";
import { fixedMeasure, modelFromTex } from "./testing";
import { bendShape } from "./tabArcs";
import { bendKind, bendLabel, bendLevels, whammyHeight, whammyLabel, whammyShape } from "./tabBends";
import { stemPieces, stringY } from "./tabStaff";

const guitar = `\\track "G" \\staff {tabs} \\tuning (E4 B3 G3 D3 A2 E2) .`;
// string index of alphaTex string k on six strings, and its line
const idx = (k: number) => 6 - k;
const yOf = (k: number) => stringY(6, idx(k));

function modelOf(tex: string, style: Partial<TabStyle> = {}): TabModel {
  const model = modelFromTex(`${guitar} ${tex}`);
  return { ...model, style: { ...defaultTabStyle, ...model.style, barNumbers: "none", ...style } };
}

function linesOf(tex: string, style: Partial<TabStyle> = {}, width = 100000): Line[] {
  const model = modelOf(tex, style);
  return layoutTrack(model, 0, width, fixedMeasure, viewsOf(model.tracks[0]!, "tab"));
}

const lineOf = (tex: string, style: Partial<TabStyle> = {}) => linesOf(tex, style)[0]!;

// x of each voice-0 beat of a bar, in time order
const beatXs = (line: Line, bar = 0) => line.beats.filter((b) => b.bar === bar && b.voice === 0).map((b) => b.x);

interface Arc {
  x1: number;
  x2: number;
  y: number;
  h: number;
  below: boolean;
}

// Filled arcs: M x1,y Q mx,y±(2h+t) x2,y Q mx,y±(2h−t) x1,y Z
function arcs(line: Line): Arc[] {
  const out: Arc[] = [];
  for (const g of line.glyphs) {
    if (g.kind !== "path" || !g.fill) continue;
    const n = g.d.match(/-?[\d.]+/g)?.map(Number);
    if (!n || n.length !== 10 || !g.d.includes("Q")) continue;
    const [x1, y, , c1, x2, , , c2] = n as [number, number, number, number, number, number, number, number];
    out.push({ x1, x2, y, h: (c1 - y + (c2 - y)) / 4, below: c1 > y });
  }
  return out.map((a) => ({ ...a, h: Math.abs(a.h) }));
}

function arcThickness(line: Line): number[] {
  return line.glyphs
    .filter((g): g is Extract<Glyph, { kind: "path" }> => g.kind === "path" && g.fill && g.d.includes("Q"))
    .map((g) => {
      const n = g.d.match(/-?[\d.]+/g)!.map(Number);
      return Math.abs(n[3]! - n[7]!) / 2;
    });
}

const texts = (line: Line, filter: (t: string) => boolean = () => true) =>
  line.glyphs.filter((g): g is Extract<Glyph, { kind: "text" }> => g.kind === "text" && filter(g.text));

// slanted lines 1.3 wide: slides
const slides = (line: Line) =>
  line.glyphs.filter((g): g is Extract<Glyph, { kind: "line" }> => g.kind === "line" && g.width === 1.3 && g.y1 !== g.y2);

// every field of want matches got to two decimals
function near(got: object | undefined, want: Record<string, number | boolean>) {
  expect(got).toBeDefined();
  const g = got as Record<string, number | boolean>;
  for (const [k, v] of Object.entries(want)) {
    if (typeof v === "number") expect(g[k], k).toBeCloseTo(v, 2);
    else expect(g[k], k).toBe(v);
  }
}

const half = (text: string) => (text.length * 13 * 0.6) / 2;

describe("fret texts", () => {
  it("a tie destination shows nothing inside the bar and its fret in parentheses at the next bar's start", () => {
    const line = lineOf("3.3.2 -.3.2 | -.3.1");
    expect(texts(line, (t) => t.includes("3")).map((t) => t.text)).toEqual(["3", "(3)"]);
  });

  it("a tie across a bar start without a note there is held: (fret) at the bar's first column", () => {
    const line = lineOf("3.3.2 3.3.2 | 0.1.4 -.3.4 r.2");
    const xs = beatXs(line, 1);
    const held = texts(line, (t) => t === "(3)");
    expect(held).toHaveLength(1);
    expect(held[0]).toMatchObject({ x: xs[0], y: yOf(3) });
  });

  it("the held note's text widens the first column", () => {
    const plain = linesOf("3.3.2 3.3.2 | 0.1.4 3.3.4 r.2")[0]!;
    const held = linesOf("3.3.2 3.3.2 | 0.1.4 -.3.4 r.2")[0]!;
    const lead = (l: Line) => beatXs(l, 1)[0]! - l.bars[1]!.x;
    // left = half of (text width + 6): "(3)" against "0"
    expect(lead(held) - lead(plain)).toBeCloseTo((3 * 7.8 + 6) / 2 - (7.8 + 6) / 2, 5);
  });
});

describe("ties", () => {
  it.each([
    {
      name: "upper string ties above, clamped to 8",
      tex: "3.3.2 -.3.2",
      style: {},
      expect: (xs: number[]) => {
        const x1 = xs[0]! + half("3") + 3;
        const x2 = xs[1]! - 3;
        return [{ x1, x2, y: yOf(3), h: Math.min(8, Math.max(2.5, 0.15 * (x2 - x1))), below: false }];
      },
    },
    {
      name: "lower string inside a bar with stems to the frets: 7 below, column to column",
      tex: "3.5.4 -.5.4 r.2",
      style: {},
      expect: (xs: number[]) => [
        { x1: xs[0]!, x2: xs[1]!, y: yOf(5) + 7, h: Math.min(6, 3 + 0.06 * (xs[1]! - xs[0]!)), below: true },
      ],
    },
    {
      name: "lower string without stems to the frets: below from the texts",
      tex: "3.5.4 -.5.4 r.2",
      style: { stemsToFrets: false },
      expect: (xs: number[]) => {
        const x1 = xs[0]! + half("3") + 3;
        const x2 = xs[1]! - 3;
        return [{ x1, x2, y: yOf(5), h: Math.min(6, 3 + 0.06 * (x2 - x1)), below: true }];
      },
    },
    {
      name: "a bent tie goes below even on an upper string",
      tex: "5.3{b (0 4)}.4 -.3.4 r.2",
      style: {},
      expect: (xs: number[]) => [
        { x1: xs[0]!, x2: xs[1]!, y: yOf(3) + 7, h: Math.min(6, 3 + 0.06 * (xs[1]! - xs[0]!)), below: true },
      ],
    },
    {
      name: "one arc per pair of columns, flat over a note on the string above",
      tex: "3.3.4 4.2.4 -.3.4 r.4",
      style: {},
      expect: (xs: number[]) => [
        { x1: xs[0]! + half("3") + 3, x2: xs[1]! - 3, y: yOf(3), h: 2.5, below: false },
        { x1: xs[1]! + 3, x2: xs[2]! - 3, y: yOf(3), h: 2.5, below: false },
      ],
    },
  ])("$name", ({ tex, style, expect: want }) => {
    const line = lineOf(tex, style);
    const got = arcs(line);
    const exp = want(beatXs(line));
    expect(got).toHaveLength(exp.length);
    got.forEach((a, i) => {
      const e = exp[i]!;
      expect(a.below).toBe(e.below);
      for (const k of ["x1", "x2", "y", "h"] as const) expect(a[k]).toBeCloseTo(e[k], 1);
    });
  });

  it("a tie across a bar line runs from text to text and is 1.3 thick", () => {
    const line = lineOf("3.5.1 | -.5.1");
    const [a] = arcs(line);
    const x0 = beatXs(line, 0)[0]!;
    const x1 = beatXs(line, 1)[0]!;
    expect(a!.x1).toBeCloseTo(x0 + half("3") + 3, 1);
    expect(a!.x2).toBeCloseTo(x1 - half("(3)") - 3, 1);
    expect(a!.below).toBe(true);
    expect(arcThickness(line)[0]).toBeCloseTo(1.3, 5);
  });

  it("a tie continuing on the next line runs to the line's end", () => {
    const lines = linesOf("3.3.1 | -.3.1", {}, 90);
    expect(lines).toHaveLength(2);
    const a = arcs(lines[0]!);
    expect(a).toHaveLength(1);
    expect(a[0]!.x2).toBeCloseTo(lines[0]!.width, 5);
  });

  it("a tie from the previous line arcs from the line's first column, here its held note", () => {
    const lines = linesOf("3.3.1 | 0.1.4 -.3.4 r.2", {}, 90);
    expect(lines).toHaveLength(2);
    const xs = beatXs(lines[1]!, 1);
    const a = arcs(lines[1]!);
    expect(a).toHaveLength(1);
    near(a[0], { x1: xs[0]! + half("(3)") + 3, x2: xs[1]! - 3, y: yOf(3), below: false });
  });
});

describe("hammer-ons, pull-offs and slides", () => {
  it("a chain 5h7p5 draws one arc over the three notes with H and P between", () => {
    const line = lineOf("5.3{h}.8 7.3{h}.8 5.3.8 r.8 r.2");
    const xs = beatXs(line);
    const labels = texts(line, (t) => t === "H" || t === "P");
    expect(labels.map((l) => [l.text, l.x])).toEqual([
      ["H", (xs[0]! + xs[1]!) / 2],
      ["P", (xs[1]! + xs[2]!) / 2],
    ]);
    const a = arcs(line);
    expect(a).toHaveLength(1);
    near(a[0], { x1: xs[0]!, x2: xs[2]!, below: false });
    expect(a[0]!.y).toBeCloseTo(yOf(3) - 5.2, 5);
    expect(a[0]!.h).toBeCloseTo(Math.min(15, 0.4 * (xs[2]! - xs[0]!)), 1);
  });

  it("with notes above the tab of the same staff, each staff labels the step once", () => {
    const model = modelOf("5.3{h}.8 7.3.8 5.3.4 r.2");
    const views = [
      { kind: "standard", staff: 0 },
      { kind: "tab", staff: 0 },
    ] as const;
    const [line] = layoutTrack(model, 0, 100000, fixedMeasure, views);
    // the slur over the notes and the arc over the tab each carry their own H
    const labels = texts(line!, (t) => t === "H");
    expect(labels).toHaveLength(2);
    expect(labels[0]!.y).not.toBeCloseTo(labels[1]!.y, 0);
    expect(texts(line!, (t) => t === "5" && t.length === 1)).toHaveLength(2);
  });

  it.each([
    [
      "strings on both halves: the highest above, the lowest below",
      "(5.3{h} 5.5{h}).4 (7.3 7.5).4 r.2",
      [
        [3, false],
        [5, true],
      ],
    ],
    ["both in the upper half: only the highest string's arc", "(5.2{h} 5.3{h}).4 (7.2 7.3).4 r.2", [[2, false]]],
    ["both in the lower half: only the lowest string's arc", "(5.4{h} 5.6{h}).4 (7.4 7.6).4 r.2", [[6, true]]],
  ])("chord hammer-ons, %s", (_, tex, want) => {
    const a = arcs(lineOf(tex));
    expect(a.map((x) => [x.below ? x.y - 5.2 : x.y + 5.2, x.below])).toEqual(
      (want as [number, boolean][]).map(([k, below]) => [yOf(k), below]),
    );
  });

  it("a grace note arcs to its main note", () => {
    const line = lineOf("3.3{gr}.16 5.3.4 r.2.");
    const [g, main] = texts(line, (t) => t === "3" || t === "5");
    const a = arcs(line);
    expect(a).toHaveLength(1);
    expect(a[0]).toMatchObject({ x1: g!.x, x2: main!.x, y: yOf(3) - 5.2, below: false });
  });

  it.each([
    ["a shift up rises", "3.3{ss}.4 5.3.4 r.2", [3, 3], true],
    ["a shift down falls", "5.3{ss}.4 3.3.4 r.2", [3, 3], false],
  ])("%s from 2 after the text to 2 before the next, with sl. midway", (_, tex, [k], rising) => {
    const line = lineOf(tex);
    const xs = beatXs(line);
    const [s] = slides(line);
    const y = yOf(k!);
    expect(s).toMatchObject({ x1: xs[0]! + half("3") + 2, x2: xs[1]! - half("3") - 2 });
    expect([s!.y1, s!.y2]).toEqual(rising ? [y + 3, y - 3] : [y - 3, y + 3]);
    const label = texts(line, (t) => t === "sl.");
    expect(label).toHaveLength(1);
    expect(label[0]!.x).toBeCloseTo((s!.x1 + s!.x2) / 2, 5);
  });

  it("a legato slide adds an arc over the two notes", () => {
    const line = lineOf("3.3{sl}.4 5.3.4 r.2");
    const xs = beatXs(line);
    const [arc, ...more] = arcs(line);
    expect(more).toEqual([]);
    expect(arc).toMatchObject({ below: false });
    expect(arc!.x1).toBeCloseTo(xs[0]!, 9);
    expect(arc!.x2).toBeCloseTo(xs[1]!, 9);
  });

  it.each([
    ["slide out up", "3.3{sou}.4 r.4 r.2", "after", true],
    ["slide out down", "3.3{sod}.4 r.4 r.2", "after", false],
    ["slide in from below", "3.3{sib}.4 r.4 r.2", "before", true],
    ["slide in from above", "3.3{sia}.4 r.4 r.2", "before", false],
  ])("%s: 6 long, rising or falling by 5", (_, tex, where, rising) => {
    const line = lineOf(tex);
    const x = beatXs(line)[0]!;
    const [s] = slides(line);
    const from = where === "after" ? x + half("3") + 2 : x - half("3") - 2 - 6;
    expect(s!.x1).toBeCloseTo(from, 5);
    expect(s!.x2 - s!.x1).toBeCloseTo(6, 5);
    expect(s!.y1 - s!.y2).toBeCloseTo(rising ? 5 : -5, 5);
  });

  it("a line starting with a hammer-on or slide destination takes its arc or line from 12 before", () => {
    const lines = linesOf("5.3.2 5.3{h}.2 | 7.3.2 7.3{ss}.2 | 9.3.2 r.2", {}, 60);
    expect(lines.length).toBeGreaterThanOrEqual(3);
    const second = lines[1]!;
    const x = beatXs(second, 1)[0]!;
    near(
      arcs(second).find((a) => Math.abs(a.x2 - x) < 0.01),
      { x1: x - 12, y: yOf(3) - 5.2, h: 0.4 * 12, below: false },
    );
    const third = lines[2]!;
    const x3 = beatXs(third, 2)[0]!;
    near(slides(third)[0], { x1: x3 - 12, x2: x3 - half("9") - 2 });
  });
});

describe("brushes", () => {
  it.each([
    ["down: the arrow at the top", "(0.6 2.5 2.4).4{bd} r.4 r.2", true],
    ["up: the arrow at the bottom", "(0.6 2.5 2.4).4{bu} r.4 r.2", false],
  ])("%s", (_, tex, up) => {
    const line = lineOf(tex);
    const x = beatXs(line)[0]! - half("2") - 3.5;
    const top = yOf(4) - 13 * 0.45;
    const bottom = yOf(6) + 13 * 0.45;
    const stroke = line.glyphs.find((g) => g.kind === "line" && g.width === 1.3 && g.x1 === g.x2);
    expect(stroke).toMatchObject({ x1: x, y1: up ? top + 4.5 : top, y2: up ? bottom : bottom - 4.5 });
    const head = line.glyphs.find((g) => g.kind === "path" && g.fill && g.d.startsWith(`M${Math.round(x * 100) / 100},`));
    expect(head && head.kind === "path" && head.d).toContain(
      `M${Math.round(x * 100) / 100},${Math.round((up ? top : bottom) * 100) / 100}`,
    );
  });

  it("a brush adds its room left of the column", () => {
    const xs = (tex: string) => beatXs(lineOf(tex))[0]! - lineOf(tex).bars[0]!.x;
    expect(xs("(0.6 2.5).4{bd} r.4 r.2") - xs("(0.6 2.5).4 r.4 r.2")).toBeCloseTo(7, 5);
  });
});

describe("bend values, kinds and labels", () => {
  it.each([
    [
      "a bend up",
      [
        [0, 0],
        [60, 4],
      ],
      { o: 0, m: 50, d: 100 },
    ],
    [
      "a bend and release",
      [
        [0, 0],
        [20, 4],
        [40, 4],
        [60, 0],
      ],
      { o: 0, m: 100, d: 0 },
    ],
    [
      "a dip below both ends",
      [
        [0, 4],
        [30, 0],
        [60, 4],
      ],
      { o: 100, m: 0, d: 100 },
    ],
    [
      "a bend that stays at 0",
      [
        [0, 0],
        [60, 0],
      ],
      null,
    ],
  ])("%s", (_, pts, want) => {
    expect(bendShape((pts as number[][]).map(([offset, value]) => ({ offset: offset!, value: value! })))).toEqual(want);
  });

  it.each([
    [0, 50, 100, false, "bend"],
    [50, 75, 100, true, "bend"],
    [50, 75, 100, false, "prebendBend"],
    [50, 50, 50, false, "prebend"],
    [50, 50, 50, true, "hold"],
    [100, 50, 0, true, "release"],
    [100, 50, 0, false, "prebendRelease"],
    [0, 100, 50, false, "bendRelease"],
    [100, 0, 100, false, null],
  ])("o %d, m %d, d %d, tie destination %s: %s", (o, mid, d, tie, kind) => {
    expect(bendKind(o, mid, d, tie)).toBe(kind);
  });

  it.each([
    [100, "full"],
    [25, "¼"],
    [50, "½"],
    [75, "¾"],
    [150, "1½"],
    [200, "2"],
    [225, "2¼"],
  ])("bend label of %d is %s", (v, text) => expect(bendLabel(v)).toBe(text));

  it.each([
    [-1, "-1"],
    [-0.5, "-½"],
    [2.5, "2½"],
    [0.25, "¼"],
    [-2.75, "-2¾"],
  ])("whammy label of %d is %s", (v, text) => expect(whammyLabel(v)).toBe(text));

  it.each([
    ["one full bend", [0, 100], { 100: (2 + Math.log(0.8)) * 6 }],
    [
      "a half under a full is pushed to 7.95 below it",
      [0, 50, 100],
      { 50: ((2 + Math.log(0.8)) * 6) / 2, 100: ((2 + Math.log(0.8)) * 6) / 2 + 7.95 },
    ],
    ["two steps", [200], { 200: (2 + Math.log(1.6)) * 6 }],
  ])("levels: %s", (_, values, want) => {
    const got = bendLevels(values);
    expect([...got.keys()]).toEqual(Object.keys(want).map(Number));
    for (const [v, h] of Object.entries(want)) expect(got.get(Number(v))).toBeCloseTo(h, 5);
  });
});

// the curve, rise and arrow glyphs of the bend mark, and its labels, in line coordinates
function bendParts(line: Line) {
  const curves = line.glyphs
    .filter((g): g is Extract<Glyph, { kind: "path" }> => g.kind === "path" && g.d.includes("C"))
    .map((g) => g.d.match(/-?[\d.]+/g)!.map(Number));
  const heads = line.glyphs
    .filter((g): g is Extract<Glyph, { kind: "path" }> => g.kind === "path" && g.fill && g.d.includes("L") && !g.d.includes("Q"))
    .map((g) =>
      g.d
        .match(/-?[\d.]+/g)!
        .map(Number)
        .slice(0, 2),
    );
  const labels = texts(line).filter((t) => t.part === "bend");
  const row = line.rows.find((b) => b.kind === "bend");
  return { curves, heads, labels, row };
}

describe("the bend mark", () => {
  const full = (2 + Math.log(0.8)) * 6;

  it("a full bend curves from beside the text up to its level, labelled above the arrow", () => {
    const line = lineOf("5.3{b (0 4)}.4 r.4 r.2");
    const xs = beatXs(line);
    const { curves, heads, labels, row } = bendParts(line);
    const bottom = row!.y + row!.h;
    const x1 = xs[0]! + half("5") + 1.2;
    const x2 = xs[1]! - 6;
    expect(curves).toHaveLength(1);
    const c = curves[0]!;
    near(
      { x1: c[0]!, y1: c[1]!, c1: c[2]!, c2: c[4]!, x2: c[6]!, ye: c[7]! },
      {
        x1,
        y1: yOf(3) - 3.575,
        c1: x1 + 0.4 * (x2 - x1),
        c2: x1 + 0.97 * (x2 - x1),
        x2,
        ye: bottom - full + 4.5,
      },
    );
    expect(heads[0]![0]).toBeCloseTo(x2, 2);
    expect(heads[0]![1]).toBeCloseTo(bottom - full, 2);
    expect(labels.map((l) => l.text)).toEqual(["full"]);
    near(labels[0], { x: x2, y: bottom - (full + 4.5 + 1.8 + 5.5) });
    // the row holds the label: its top is the label's top plus 1
    expect(row!.h).toBeCloseTo(full + 4.5 + 1.8 + 11 + 1, 2);
  });

  it("a bend's room: where the line has room, its column is at least 72 wider than its right", () => {
    const line = linesOf("5.3{b (4 4)}.4 -.3{b (4 4)}.16 r.16 r.8 r.2", {}, 300)[0]!;
    const xs = beatXs(line);
    expect(xs[1]! - xs[0]!).toBeGreaterThanOrEqual(half("5") + 3 + 72 - 1e-9);
  });

  it("a tied note with vibrato carrying on a bend waves at the bend's level, ending nearer a short beat's end", () => {
    // the tied note asks no room of its column, so squeezed its span is shorter than 12
    const line = linesOf("5.3{b (0 4)}.4 -.3{v}.16 r.16 r.8 r.2", {}, 100)[0]!;
    const xs = beatXs(line);
    const plain = xs[2]! - 6;
    const len = plain - xs[1]!;
    expect(len).toBeLessThan(12);
    const end = Math.max(xs[1]!, plain + 0.9 * 6 * (1 - len / 12));
    const waves = line.glyphs.filter((g) => g.kind === "music" && g.name === "guitarVibratoStroke");
    // drawn in the bend, not as a vibrato span of its own
    expect(waves).toHaveLength(1);
    expect(line.rows.some((b) => b.kind === "vibrato")).toBe(false);
    const advance = glyphAdvance("guitarVibratoStroke", 36);
    near(waves[0], { x: xs[1]! + 4, repeat: Math.max(1, Math.round((end - 2 - xs[1]! - 4) / advance)) });
    const { heads } = bendParts(line);
    const [, level] = heads[0]!;
    const g = waves[0] as Extract<Glyph, { kind: "music" }>;
    expect(g.y - glyphHeight("guitarVibratoStroke", 36) / 2).toBeCloseTo(level!, 2);
  });

  it("a prebend rises straight from above the note at its x", () => {
    const line = lineOf("5.3{b (4 4)}.4 r.4 r.2");
    const x = beatXs(line)[0]!;
    const { labels, heads, row } = bendParts(line);
    const bottom = row!.y + row!.h;
    const riseLine = line.glyphs.find((g) => g.kind === "line" && g.x1 === x && g.x2 === x && g.y2 < 0);
    near(riseLine, { y1: yOf(3) - 3.575, y2: bottom - full + 4.5 });
    near({ x: heads[0]![0]!, y: heads[0]![1]! }, { x, y: bottom - full });
    near(labels[0], { x });
  });

  it("a tied release continues the sequence down to the note, with no label at 0", () => {
    const line = lineOf("5.3{b (0 4)}.4 -.3{b (4 0)}.4 r.2");
    const xs = beatXs(line);
    const { curves, labels } = bendParts(line);
    expect(curves).toHaveLength(2);
    // the bend ends at the tied note, the release starts there and ends on the string
    expect(curves[0]![6]).toBeCloseTo(xs[1]!, 2);
    expect(curves[1]![0]).toBeCloseTo(xs[1]!, 2);
    expect(curves[1]![7]).toBeCloseTo(yOf(3) - 3.575 - 4.5, 2);
    expect(labels.map((l) => l.text)).toEqual(["full"]);
  });

  it("of equal releases in a chord only the highest string's is drawn; equal labels once", () => {
    const line = lineOf("(5.3{b (0 4)} 5.2{b (0 4)}).4 (-.3{b (4 0)} -.2{b (4 0)}).4 r.2");
    const xs = beatXs(line);
    const { curves, labels } = bendParts(line);
    const releases = curves.filter((c) => Math.abs(c[0]! - xs[1]!) < 0.01);
    expect(releases).toHaveLength(1);
    // it ends on the highest string's note
    expect(releases[0]![7]).toBeCloseTo(yOf(2) - 3.575 - 4.5, 2);
    expect(curves).toHaveLength(3);
    expect(labels.map((l) => l.text)).toEqual(["full"]);
  });

  it("a bend carried onto the next line opens it with a dashed hold at its level", () => {
    const lines = linesOf("5.3{b (0 4)}.1 | -.3{b (4 0)}.1", {}, 60);
    expect(lines).toHaveLength(2);
    const second = lines[1]!;
    const x = beatXs(second, 1)[0]!;
    const { curves, row } = bendParts(second);
    const bottom = row!.y + row!.h;
    const hold = second.glyphs.find((g) => g.kind === "line" && g.dashed);
    near(hold, { x1: second.bars[0]!.x, x2: x, y1: bottom - full });
    // then the release from that level down to the note
    near({ x: curves[0]![0]!, y: curves[0]![1]! }, { x, y: bottom - full });
  });

  it("a chord bend draws the smallest value and stacks its labels by rank", () => {
    const line = lineOf("(5.3{b (0 4)} 5.2{b (0 2)}).4 r.4 r.2");
    const { curves, labels, row } = bendParts(line);
    const bottom = row!.y + row!.h;
    const half50 = bendLevels([50]).get(50)!;
    expect(curves.map((c) => c[7])).toEqual([bottom - half50 + 4.5, bottom - half50 + 4.5].map((v) => expect.closeTo(v, 2)));
    const byText = Object.fromEntries(labels.map((l) => [l.text, l.y]));
    expect(byText["½"]! - byText["full"]!).toBeCloseTo(12, 2);
  });

  it.each([
    ["a bend", "r.2 r.4 5.3{b (0 4)}.4", "full"],
    ["a whammy dive", "r.2 r.4 0.6.4{tb (0 -8)}", "-2"],
  ])("%s on the line's last beat keeps its label inside the line", (_, tex, text) => {
    const line = linesOf(tex, {}, 400)[0]!;
    const last = line.bars[line.bars.length - 1]!;
    const label = texts(line, (t) => t === text)[0]!;
    expect(label.x + half(text) * (label.size / 13)).toBeLessThanOrEqual(last.x + last.width + 1e-9);
  });
});

describe("whammy bar and trill", () => {
  it.each([
    ["custom", [0, 1, 1], "dive"],
    ["custom", [0, -1, 0], "dip"],
    ["custom", [1, 1], "hold"],
    ["custom", [1, 2], "prediveDive"],
    ["predive", [1, 1], "predive"],
  ] as const)("shape of %s %j is %s", (kind, values, shape) => {
    expect(whammyShape(kind, values)).toBe(shape);
  });

  it.each([
    [0, 0],
    [-1, -(Math.log10(0.5) + 2) * 7],
    [0.25, (Math.log10(0.125) + 2) * 7],
    [0.01, 0.5 * 7],
  ])("height of %d is %d", (v, h) => expect(whammyHeight(v)).toBeCloseTo(h, 5));

  it("a dip draws down and back through its points, labelled below the low point", () => {
    const line = lineOf("0.6.4{tb (0 -4 0)} r.4 r.2");
    const xs = beatXs(line);
    const row = line.rows.find((b) => b.kind === "whammy")!;
    const segs = line.glyphs.filter(
      (g): g is Extract<Glyph, { kind: "line" }> => g.kind === "line" && g.width === 1 && g.y1 !== g.y2 && g.y1 < 0,
    );
    const w = xs[1]! - xs[0]!;
    const depth = -whammyHeight(-1);
    expect(segs.map((s) => [s.x1, s.x2, s.y2 - s.y1])).toEqual([
      [xs[0], xs[0]! + w / 2, depth].map((v) => expect.closeTo(v!, 2)),
      [xs[0]! + w / 2, xs[1], -depth].map((v) => expect.closeTo(v!, 2)),
    ]);
    const label = texts(line, (t) => t === "-1")[0]!;
    expect(label.x).toBeCloseTo(xs[0]! + w / 2, 2);
    expect(label.y).toBeGreaterThan(segs[0]!.y2);
    expect(row.h).toBeCloseTo(depth + 1 + 11 * 1.3, 2);
  });

  it("a vibrato wave reaches the next beat of its own voice, not another voice's", () => {
    const line = lineOf("\\voice 5.3{v}.2 r.2 \\voice 3.5.4 3.5.4 3.5.2");
    const v0 = beatXs(line);
    const wave = line.glyphs.find((g) => g.kind === "music" && g.name === "guitarVibratoStroke");
    const x = v0[0]! - (13 * 0.6) / 2;
    near(wave, { x, repeat: Math.max(1, Math.round((v0[1]! - x) / glyphAdvance("guitarVibratoStroke", 36))) });
  });

  it("a trill shows its fret small after the note and tr with a wave above", () => {
    const line = lineOf("5.3{tr 7 16}.4 r.4 r.2");
    const x = beatXs(line)[0]!;
    const small = texts(line, (t) => t === "(7)")[0]!;
    near(small, { x: x + half("5") + 1.5, size: 9 });
    const tr = texts(line, (t) => t === "tr")[0]!;
    expect(tr).toMatchObject({ bold: true, italic: true });
    const waveGlyph = line.glyphs.find((g) => g.kind === "music" && g.name === "guitarVibratoStroke");
    expect(waveGlyph && waveGlyph.kind === "music" && waveGlyph.x).toBeCloseTo(tr.x + 2 * 11 * 0.6 * 1 + 2, 2);
    expect(line.rows.some((b) => b.kind === "trill")).toBe(true);
  });
});

describe("the marks that follow the track's beats", () => {
  it("a notes-only view of a guitar track draws its vibrato, trill and whammy bar above the staff as the tab does", () => {
    const tex = "5.3{v}.4 5.3{tr 7 16}.4 0.6.4{tb (0 -4 0)} r.4";
    const model = modelOf(tex);
    const tab = layoutTrack(model, 0, 100000, fixedMeasure, viewsOf(model.tracks[0]!, "tab"))[0]!;
    const notes = layoutTrack(model, 0, 100000, fixedMeasure, viewsOf(model.tracks[0]!, "notes"))[0]!;
    for (const line of [tab, notes]) {
      expect(line.rows.map((row) => row.kind).sort()).toEqual(expect.arrayContaining(["trill", "vibrato", "whammy"]));
      for (const row of line.rows.filter((rw) => ["trill", "vibrato", "whammy"].includes(rw.kind)))
        expect(row.y + row.h).toBeLessThanOrEqual(line.staves[0]!.top + 1e-9);
      expect(texts(line, (t) => t === "tr")).toHaveLength(1);
      expect(texts(line, (t) => t === "-1")).toHaveLength(1);
    }
  });
});

describe("rhythm marks", () => {
  // the staff is 60 high; the first band's stems end 26 below it
  const stemEnd = 60 + 26;

  it.each([
    [8, "tremolo1"],
    [16, "tremolo2"],
    [32, "tremolo3"],
  ])("tremolo picking in %ds sits centred on the stem as %s", (value, name) => {
    const line = lineOf(`3.3.8{tp ${value}} r.8 r.4 r.2`);
    const x = beatXs(line)[0]!;
    const g = line.glyphs.find((e) => e.kind === "music" && e.name.startsWith("tremolo"));
    expect(g).toMatchObject({ name });
    const info = glyphInfo(name);
    const k = 24 / 4;
    const start = yOf(3) + 7;
    near(g, {
      x: x - ((info.ne[0] + info.sw[0]) / 2) * k,
      y: (start + stemEnd) / 2 + ((info.ne[1] + info.sw[1]) / 2) * k,
    });
  });

  it.each([
    ["with brackets", true],
    ["without", false],
  ])("a triplet shows 3 beyond the stems, %s", (_, on) => {
    const line = lineOf("5.3.8{tu 3} 7.3.8{tu 3} 8.3.8{tu 3} r.4 r.2", { tupletBrackets: on });
    const xs = beatXs(line);
    const label = texts(line, (t) => t === "3").find((t) => t.part === "tuplet")!;
    near(label, { x: (xs[0]! + xs[2]!) / 2, y: stemEnd + 6 });
    const bracket = line.glyphs.filter((g) => g.kind === "line" && (g.y1 === stemEnd + 6 || g.y2 === stemEnd + 6));
    if (!on) return expect(bracket).toEqual([]);
    const hooks = bracket.filter((g) => g.kind === "line" && g.x1 === g.x2);
    expect(hooks.map((g) => g.kind === "line" && [g.x1, g.y1, g.y2])).toEqual([
      [xs[0]! - 2, stemEnd + 3, stemEnd + 6],
      [xs[2]! + 2, stemEnd + 3, stemEnd + 6],
    ]);
    const spans = bracket.filter((g) => g.kind === "line" && g.y1 === g.y2);
    const w = 10 * 0.6;
    expect(spans.map((g) => g.kind === "line" && [g.x1, g.x2])).toEqual([
      [xs[0]! - 2, label.x - w / 2 - 2],
      [label.x + w / 2 + 2, xs[2]! + 2],
    ]);
  });
});

describe("beams", () => {
  const beams = (line: Line) => line.glyphs.filter((g) => g.kind === "rect" && g.h === 3.5);
  const flags = (line: Line) => line.glyphs.filter((g) => g.kind === "music" && g.name.startsWith("flag"));
  it.each([
    ["a rest inside a triplet breaks its beam", false, 0, 2],
    ["unless beams run over rests", true, 1, 0],
  ])("%s", (_, over, beamCount, flagCount) => {
    const line = lineOf("5.3.8{tu 3} r.8{tu 3} 8.3.8{tu 3} r.4 r.2", { beamsOverRests: over });
    const xs = beatXs(line);
    expect(beams(line)).toHaveLength(beamCount);
    if (beamCount) near(beams(line)[0], { x: xs[0]!, w: xs[2]! - xs[0]! });
    expect(flags(line)).toHaveLength(flagCount);
    expect(texts(line, (t) => t === "3").filter((t) => t.part === "tuplet")).toHaveLength(1);
  });

  it("a lone eighth's flag hangs on the stem by its anchor", () => {
    const line = lineOf("5.3.8 r.8 r.4 r.2");
    const x = beatXs(line)[0]!;
    const [flag] = flags(line);
    const anchor = glyphInfo("flag8thDown").anchors!.stemDownSW!;
    near(flag, { x: x - 0.5 - anchor[0] * 6, y: 86 + anchor[1] * 6 });
  });
});

describe("stems and rests beside the staff", () => {
  const reaching = { voice: 0, below: true, reaching: true, start: 60, end: 86 };
  it.each([
    ["one note", [24], [[31, 86]]],
    [
      "a chord with a string between: a piece between its notes",
      [60, 36],
      [
        [43, 53],
        [67, 86],
      ],
    ],
    ["neighbouring strings leave no piece between", [48, 36], [[55, 86]]],
    ["a half note starts 18 into the band", undefined, [[78, 86]]],
  ])("%s", (_, ys, want) => {
    expect(stemPieces(reaching, 1, ys)).toEqual(want);
  });

  it("a band above the staff runs the other way", () => {
    const above = { voice: 2, below: false, reaching: true, start: 0, end: -26 };
    expect(stemPieces(above, -1, [0, 24])).toEqual([
      [17, 7],
      [-7, -26],
    ]);
  });

  it("stems of a band that does not reach the frets fill the band", () => {
    expect(stemPieces({ voice: 1, below: true, reaching: false, start: 94, end: 112 }, 1, [24])).toEqual([[94, 112]]);
  });

  it.each([
    ["without stems to the frets the band keeps 8 from the staff", "3.3.4 r.4 r.2", { stemsToFrets: false }, 0, [68, 86]],
    ["a second voice's band starts 8 beyond the first", "\\voice r.1 \\voice 3.5.4 r.4 r.2", {}, 1, [94, 112]],
    [
      "and 12 further when the first shows tuplet numbers",
      "\\voice 3.3.8{tu 3} 3.3.8{tu 3} 3.3.8{tu 3} r.4 r.2 \\voice 3.5.4 r.4 r.2",
      {},
      1,
      [106, 124],
    ],
  ])("%s", (_, tex, style, voice, want) => {
    const line = lineOf(tex, style);
    const x = line.beats.find((b) => b.voice === voice && b.bar === 0)!.x;
    const stems = line.glyphs.filter((g) => g.kind === "line" && g.x1 === x && g.x2 === x && g.width === 1 && g.y1 > 60);
    expect(stems.map((g) => g.kind === "line" && [g.y1, g.y2])).toContainEqual(want);
  });

  it("a chord's stem is drawn in its pieces", () => {
    const line = lineOf("(0.6 2.4).4 r.4 r.2");
    const x = beatXs(line)[0]!;
    const stem = line.glyphs.filter((g) => g.kind === "line" && g.x1 === x && g.x2 === x && g.width === 1);
    expect(stem.map((g) => g.kind === "line" && [g.y1, g.y2])).toEqual([
      [yOf(4) + 7, yOf(6) - 7],
      [yOf(6) + 7, 86],
    ]);
  });

  const rests = (line: Line) =>
    line.glyphs.filter((g): g is Extract<Glyph, { kind: "music" }> => g.kind === "music" && g.name.startsWith("rest"));

  it.each([
    ["alone: the staff's middle", "3.3.4 r.4 r.2", 30],
    ["beside another voice's notes: 0.55 × 26 below the staff", "\\voice 3.3.4 r.4 r.2 \\voice r.4 3.5.4 r.2", 60 + 0.55 * 26],
  ])("a rest of the reaching band, %s", (_, tex, y) => {
    const line = lineOf(tex, { rhythm: ["below", "below", "above", "above"] });
    const x = beatXs(line)[1]!;
    const rest = rests(line).find((g) => Math.abs(g.x + glyphAdvance(g.name, 24) / 2 - x) < 0.01 && g.y > 0);
    expect(rest?.y).toBeCloseTo(y, 5);
  });

  it("a dotted rest shows its dot 3 after the glyph", () => {
    const line = lineOf("3.3.4 r.4{d} r.8 r.2");
    const rest = rests(line).find((g) => g.name === "restQuarter")!;
    const dot = line.glyphs.find((g) => g.kind === "ellipse" && g.rx === 1.4 && g.cy === rest.y);
    near(dot, { cx: rest.x + glyphAdvance("restQuarter", 24) + 3 + 1.4 });
  });
});
