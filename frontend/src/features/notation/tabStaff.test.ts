import { describe, expect, it } from "vitest";
import { defaultTabStyle, type TabModel, type TabStyle } from "../tabs/tabModel";
import type { Glyph, Line } from "./elements";
import { layoutTrack, viewsOf } from "./layout";
import { fixedMeasure, modelFromTex } from "./testing";
import { stringY } from "./tabStaff";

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
    const lines = linesOf("3.3.1 | -.3.1", {}, 60);
    expect(lines).toHaveLength(2);
    const a = arcs(lines[0]!);
    expect(a).toHaveLength(1);
    expect(a[0]!.x2).toBeCloseTo(lines[0]!.width, 5);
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
    expect(arcs(line)).toMatchObject([{ x1: xs[0], x2: xs[1], below: false }]);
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
      { x1: x - 12, below: false },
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
