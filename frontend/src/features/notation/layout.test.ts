import { describe, expect, it } from "vitest";
import type { TabModel } from "../../score/tabModel";
import { defaultTabStyle } from "../../score/tabModel";
import { beamGroups, beamSpans, tupletLabel } from "./beams";
import { glyphBox, overlap } from "./bounds";
import { layoutTrack, viewsOf } from "./layout";
import { barFurniture, breakLines, planWidth, restGroups, shortest } from "./plan";
import { fretText, tabShape } from "./tabStaff";
import { fixedMeasure, modelFromTex } from "./testing";

const guitar = `\\track "G" \\staff {tabs} \\tuning (E4 B3 G3 D3 A2 E2) .`;

function withStyle(model: TabModel, style: Partial<TabModel["style"]>): TabModel {
  return { ...model, style: { ...defaultTabStyle, ...model.style, ...style } };
}

function lay(model: TabModel, width: number, notation: "tab" | "notes" = "tab") {
  return layoutTrack(model, 0, width, fixedMeasure, viewsOf(model.tracks[0]!, notation));
}

function columnWidths(tex: string, bar = 0) {
  const model = modelFromTex(`${guitar} ${tex}`);
  const lines = lay(model, 100000);
  const beats = lines[0]!.beats.filter((b) => b.bar === bar && b.voice === 0);
  const xs = [...new Set(beats.map((b) => b.x))];
  return xs.slice(1).map((x, i) => x - xs[i]!);
}

describe("column spacing", () => {
  it.each([
    ["quarters alone are 34 each", "3.3.4 3.3.4 3.3.4 3.3.4", [34, 34, 34]],
    ["eighths beside quarters", "3.3.8 3.3.8 3.3.4 3.3.2", [31.71, 31.71, 44.85]],
  ])("%s", (_, tex, widths) => {
    const got = columnWidths(tex);
    expect(got).toHaveLength(widths.length);
    got.forEach((w, i) => expect(w).toBeCloseTo(widths[i]!, 1));
  });

  it("shortest note spacing follows the power law with a 30-tick floor", () => {
    expect(shortest(960)).toBe(34);
    expect(shortest(480)).toBeCloseTo(31.72, 2);
    expect(shortest(10)).toBe(shortest(30));
  });

  it("two voices switch to linear spacing", () => {
    const tex = `3.3.8 3.3.8 3.3.4 3.3.2 \\voice 5.1.1`;
    const got = columnWidths(`\\voice ${tex}`);
    const s = shortest(480);
    expect(got[0]).toBeCloseTo(s, 1);
    expect(got[2]).toBeCloseTo(s * 2, 1);
  });

  it("wide fret texts never overlap: a column is at least its right plus the next left", () => {
    const wide = columnWidths("(10.1 12.2 14.3).16 (10.1 12.2).16 3.3.4 3.3.2");
    // two-digit frets: half of (2 × 7.8 + 6) on each side
    expect(wide[0]).toBeGreaterThanOrEqual(21.6 - 1e-9);
  });
});

describe("bar furniture", () => {
  const model = modelFromTex(
    `${guitar} \\ts 3 4 3.3.2{d} | 3.3.2{d} | \\ts 4 4 3.3.1 | \\ro 3.3.1 | \\rc 2 3.3.1 | 3.3.1 | 3.3.1 | 3.3.1 | \\section "B" 3.3.1`,
  );
  const f = (i: number) => barFurniture(model.masterBars, i, 60);
  it.each([
    [0, { repeatStart: false, end: "single", tail: 0 }, true],
    [1, { repeatStart: false, end: "single" }, false],
    [2, { end: "single" }, true],
    [3, { repeatStart: true, repeat: 16.2, end: "single" }, false],
    [4, { end: "repeat", tail: 13.2 }, false],
    [7, { end: "double", tail: 4 }, false],
    [8, { end: "final", tail: 6 }, false],
  ])("bar %i", (i, expected, timeShown) => {
    expect(f(i)).toMatchObject(expected);
    expect(f(i).timeSignature !== null).toBe(timeShown);
    expect(f(i).lead).toBeCloseTo(f(i).repeat + f(i).time, 9);
  });
});

describe("multi-bar rests", () => {
  const rests = (n: number) => Array.from({ length: n }, () => "r.1").join(" | ");
  it("joins ten empty bars into one group and keeps played bars apart", () => {
    const model = modelFromTex(`${guitar} 3.3.1 | ${rests(10)} | 3.3.1`);
    expect(restGroups(model, model.tracks[0]!, true)).toEqual([
      [0, 0],
      [1, 10],
      [11, 11],
    ]);
    expect(restGroups(model, model.tracks[0]!, false)).toHaveLength(12);
    const lines = lay(withStyle(model, { multirests: true }), 2000);
    expect(lines.flatMap((l) => l.bars).map((b) => [b.index, b.last])).toEqual([
      [0, 0],
      [1, 10],
      [11, 11],
    ]);
  });

  it.each([
    ["a tempo change", `\\tempo 90`],
    ["a section", `\\section "B"`],
    ["a time signature", `\\ts 3 4`],
    ["a repeat start", `\\ro`],
  ])("%s inside breaks the group", (_, mark) => {
    const model = modelFromTex(`${guitar} ${rests(4)} | ${mark} r.1 | ${rests(4)}`);
    const groups = restGroups(model, model.tracks[0]!, true);
    expect(groups[0]).toEqual([0, 3]);
    expect(groups[1]![0]).toBe(4);
  });
});

describe("line breaking", () => {
  const plan = (natural: number[], least: number[] = natural.map((n) => n / 2), floor: number[] = least) => ({
    index: 0,
    length: 3840,
    columns: natural.map((_, i) => ({ start: i * 960, beats: [], graces: [], left: 0, right: 0, graceX: [] })),
    lead: 0,
    startLead: 0,
    tail: 0,
    natural,
    least,
    floor,
  });

  it("fills every line but a short last one, which keeps the previous spacing", () => {
    const plans = [plan([90]), plan([90]), plan([90]), plan([20])];
    const lines = breakLines(4, 220, (k) => plans[k]!);
    expect(lines.map((l) => [l.first, l.last])).toEqual([
      [0, 1],
      [2, 3],
    ]);
    const sumOf = (l: (typeof lines)[number]) => l.widths.flat().reduce((a, b) => a + b, 0);
    // bar width = barStart 10 + columns; the first line is stretched to 220
    expect(sumOf(lines[0]!) + 20).toBeCloseTo(220, 6);
    const factor = lines[0]!.widths[0]![0]! / 90;
    expect(lines[1]!.widths[1]![0]).toBeCloseTo(20 * factor, 6);
  });

  it("a lone short line stays unstretched", () => {
    const lines = breakLines(1, 1000, () => plan([40, 40]));
    expect(lines[0]!.widths[0]).toEqual([40, 40]);
  });

  it.each([
    ["a little too wide: between least and natural", 150, (w: number[]) => w.every((x) => x > 50 && x < 100)],
    ["too wide for the least widths: between floor and least", 90, (w: number[]) => w.every((x) => x > 20 && x < 50)],
    ["too wide even for the floor: all shrink alike", 30, (w: number[]) => w.every((x) => x === 10)],
  ])("squeezes a single bar that is %s, to the line's width", (_, width, check) => {
    const p = plan([100, 100], [50, 50], [20, 20]);
    const lines = breakLines(1, width, () => p);
    expect(check(lines[0]!.widths[0]!)).toBe(true);
    expect(10 + lines[0]!.widths[0]!.reduce((a, b) => a + b)).toBeLessThanOrEqual(width + 1e-9);
    expect(planWidth(p, true)).toBe(210);
  });
});

describe("line assembly", () => {
  it("lays out the first screen of a long track alone, its bars and no more", () => {
    const model = modelFromTex(`${guitar} ${Array.from({ length: 300 }, (_, i) => `${i % 12}.3.4 3.2 5.2 7.1`).join(" | ")}`);
    const views = viewsOf(model.tracks[0]!, "tab");
    const first = layoutTrack(model, 0, 1000, fixedMeasure, views, 40);
    const whole = layoutTrack(model, 0, 1000, fixedMeasure, views);
    const lastBar = (lines: typeof first) => lines[lines.length - 1]!.bars.at(-1)!.last;
    expect(lastBar(first)).toBe(39);
    expect(lastBar(whole)).toBe(299);
    expect(first[0]!.bars[0]!.index).toBe(0);
  });

  it("a section marker on bar 9 gives bar 8 a double bar line", () => {
    const bars = Array.from({ length: 8 }, () => "3.3.1").join(" | ");
    const model = modelFromTex(`${guitar} ${bars} | \\section "Chorus" 3.3.1`);
    expect(barFurniture(model.masterBars, 7, 60).end).toBe("double");
    const lines = lay(model, 3000);
    expect(lines[0]!.rows.some((r) => r.kind === "section")).toBe(true);
  });

  it.each([
    ["all", 12],
    ["lineStart", 3],
    ["none", 0],
  ] as const)("bar numbers %s", (barNumbers, count) => {
    const bars = Array.from({ length: 12 }, () => "3.3.4 3.3.4 3.3.4 3.3.4").join(" | ");
    const model = withStyle(modelFromTex(`${guitar} ${bars}`), { barNumbers });
    const lines = lay(model, 700);
    expect(lines).toHaveLength(3);
    const numbers = lines.flatMap((l) => l.glyphs.filter((g) => g.kind === "text" && g.part === "barNumber"));
    expect(numbers).toHaveLength(count);
  });

  it("stacks lines from 0 and keeps every staff inside its line", () => {
    const bars = Array.from({ length: 20 }, () => "3.3.8 5.3.8 7.2.4 5.2.2").join(" | ");
    const model = modelFromTex(`${guitar} ${bars}`);
    const lines = lay(model, 500);
    let top = 0;
    for (const l of lines) {
      expect(l.top).toBe(top);
      top += l.height;
      expect(l.staffTop + l.staves[0]!.height).toBeLessThan(l.height);
      expect(l.width).toBeLessThanOrEqual(500 + 1e-6);
    }
  });

  it("a six-string tab staff is 60 high with its time signature drawn at size 48, the digits apart", () => {
    const model = modelFromTex(`${guitar} \\ts (12 8) 3.3.1.`);
    const shape = tabShape(model.tracks[0]!);
    expect(shape.height).toBe(60);
    expect(shape.timeSigSize).toBe(48);
    const line = layoutTrack(model, 0, 1000, fixedMeasure, viewsOf(model.tracks[0]!, "tab"))[0]!;
    const boxes = line.glyphs
      .filter((g) => g.kind === "music" && g.name.startsWith("timeSig"))
      .map((g) => glyphBox(g, fixedMeasure));
    expect(boxes).toHaveLength(3);
    const [one, two, eight] = boxes;
    expect(overlap(one!, eight!, 0.5) || overlap(two!, eight!, 0.5)).toBe(false);
    expect(eight!.y2 - one!.y1).toBeLessThan(shape.height);
  });

  it("a two-staff track gets a brace and one staff per view", () => {
    const model = modelFromTex(`\\track "Piano" \\staff {score} \\tuning piano . c4.4 d4 e4 f4 \\staff {score} \\clef F4 c3.1`);
    const track = model.tracks[0]!;
    expect(viewsOf(track, "tab")).toEqual([
      { kind: "standard", staff: 0 },
      { kind: "standard", staff: 1 },
    ]);
    const [line] = lay(model, 600);
    expect(line!.staves).toHaveLength(2);
    expect(line!.staves[1]!.top).toBeGreaterThanOrEqual(line!.staves[0]!.height + 16);
    expect(line!.glyphs.some((g) => g.kind === "music" && g.name === "brace")).toBe(true);
  });
});

describe("fret texts", () => {
  const model = modelFromTex(`${guitar} 5.3{g}.4 0.3{x}.4 12.3{nh}.4 5.3.4 | -.3.4 r.2.`);
  const beats = model.tracks[0]!.bars[0]!.voices[0]!.beats;
  it.each([
    ["a ghost note", 0, "(5)"],
    ["a dead note", 1, "X"],
    ["a natural harmonic", 2, "<12>"],
    ["a plain note", 3, "5"],
  ])("%s", (_, i, text) => {
    const beat = beats[i]!;
    expect(fretText(beat.notes[0]!, beat, false)).toBe(text);
  });

  it("a tied note shows nothing inside a bar and its fret in parentheses in the bar's first column", () => {
    const tied = modelFromTex(`${guitar} 5.3.2 -.3.2 | -.3.1`).tracks[0]!;
    const inside = tied.bars[0]!.voices[0]!.beats[1]!;
    const next = tied.bars[1]!.voices[0]!.beats[0]!;
    expect(fretText(inside.notes[0]!, inside, false)).toBe("");
    expect(fretText(next.notes[0]!, next, true)).toBe("(5)");
  });
});

describe("beams and tuplets", () => {
  const bar = (num: number, den: number) => ({ timeSignature: { num, den }, beaming: null });
  it.each([
    [3, 4, [0, 960, 1920, 2880]],
    [6, 8, [0, 1440, 2880]],
    [4, 4, [0, 960, 1920, 2880, 3840]],
    [7, 8, [0, 1440, 2400, 3360]],
  ])("%i/%i spans", (num, den, spans) => {
    expect(beamSpans(bar(num, den))).toEqual(spans);
  });

  it.each([
    ["3/4 eighths beam in pairs", "\\ts 3 4 3.3.8 3.3.8 3.3.8 3.3.8 3.3.8 3.3.8", [2, 2, 2]],
    ["6/8 eighths beam in threes", "\\ts 6 8 3.3.8 3.3.8 3.3.8 3.3.8 3.3.8 3.3.8", [3, 3]],
    ["a quarter stands alone", "\\ts 2 4 3.3.8 3.3.8 3.3.4", [2, 1]],
    ["a rest breaks the beam", "\\ts 2 4 3.3.16 r.16 3.3.8 3.3.4", [1, 1, 1, 1]],
  ])("%s", (_, tex, sizes) => {
    const model = modelFromTex(`${guitar} ${tex}`);
    const groups = beamGroups(model.tracks[0]!.bars[0]!.voices[0]!.beats, model.masterBars[0]!, false);
    expect(groups.map((g) => g.beats.length)).toEqual(sizes);
  });

  it("a triplet of eighths is labelled 3 and beamed as one group", () => {
    const model = modelFromTex(`${guitar} \\ts 2 4 3.3.8{tu 3} 3.3.8{tu 3} 3.3.8{tu 3} 3.3.4`);
    const groups = beamGroups(model.tracks[0]!.bars[0]!.voices[0]!.beats, model.masterBars[0]!, false);
    expect(groups[0]).toMatchObject({ tuplet: "3" });
    expect(groups[0]!.beats).toHaveLength(3);
    expect([tupletLabel({ num: 3, den: 2 }), tupletLabel({ num: 5, den: 3 })]).toEqual(["3", "5:3"]);
  });
});

describe("ties and legato across lines", () => {
  const arcs = (l: ReturnType<typeof lay>[number]) =>
    l.glyphs
      .filter((g) => g.kind === "path" && g.fill)
      .map((g) => (g.kind === "path" ? g.d.match(/-?[\d.]+/g)!.map(Number) : []));

  it("a tab tie that crosses a line break runs to the line's end and shows its fret in parentheses on the next line", () => {
    const model = modelFromTex(`${guitar} 3.3.2 5.3.2 | -.3.1`);
    const lines = lay(model, 150);
    expect(lines).toHaveLength(2);
    const [first] = arcs(lines[0]!);
    // M x1,y Q mx,cy x2,y …: the arc ends at the line's right edge
    expect(first![4]).toBeCloseTo(lines[0]!.width, 1);
    const texts = lines[1]!.glyphs
      .filter((g) => g.kind === "text" && g.part === "fret")
      .map((g) => (g.kind === "text" ? g.text : ""));
    expect(texts).toEqual(["(5)"]);
  });

  it("a hammer-on and pull-off chain 5h7p5 draws one arc over three notes labelled H and P", () => {
    const model = modelFromTex(`${guitar} 5.3{h}.4 7.3{h}.4 5.3.4 r.4`);
    const [l] = lay(model, 1000);
    const xs = l!.beats.map((b) => b.x);
    const paths = arcs(l!);
    expect(paths).toHaveLength(1);
    expect(paths[0]![0]).toBeCloseTo(xs[0]!, 6);
    expect(paths[0]![4]).toBeCloseTo(xs[2]!, 6);
    const labels = l!.glyphs
      .filter((g) => g.kind === "text" && (g.text === "H" || g.text === "P"))
      .map((g) => (g.kind === "text" ? g.text : ""));
    expect(labels).toEqual(["H", "P"]);
    expect(l!.rows.filter((r) => r.kind === "legato")).toHaveLength(2);
  });

  it("a standard-staff tie across a line break ends at the line's end and restarts short before the next line's note", () => {
    const model = modelFromTex(`\\track "P" \\staff {score} \\tuning piano . c2.1 | c2{t}.1`);
    const lines = lay(model, 120, "notes");
    expect(lines).toHaveLength(2);
    const [out] = arcs(lines[0]!);
    expect(out![4]).toBeCloseTo(lines[0]!.width, 6);
    const [back] = arcs(lines[1]!);
    const head = lines[1]!.beats[0]!.x;
    expect(back![4]).toBeLessThan(head);
    expect(head - back![0]!).toBeLessThanOrEqual(2.5 * 8 + 8);
  });
});

describe("spans above the tab", () => {
  it.each([
    ["runs over its notes and ends at a new note without it", "3.3{pm}.8 3.3{pm}.8 3.3{pm}.8 3.3.8 r.2", [["P.M.", 3]]],
    ["a single column is its text alone", "3.3{pm}.4 3.3.4 r.2", [["P.M.", 1]]],
    [
      "two runs make two spans",
      "3.3{pm}.4 3.3.4 3.3{pm}.4 3.3{pm}.4",
      [
        ["P.M.", 1],
        ["P.M.", 3],
      ],
    ],
  ])("palm mute %s", (_, tex, expected) => {
    const [l] = lay(modelFromTex(`${guitar} ${tex}`), 1000);
    const spans = l!.rows.filter((r) => r.kind === "palmMute");
    expect(spans).toHaveLength(expected.length);
    const dashed = l!.glyphs.filter((g) => g.kind === "line" && g.dashed);
    expect(dashed).toHaveLength(expected.filter(([, n]) => (n as number) > 1).length);
  });
});

describe("dynamics below the first standard staff", () => {
  it("marks the first beat that is not forte and every change after it, over the whole track", () => {
    const tex = `\\track "P" \\staff {score} \\tuning piano . c2.4 c2.4 {dy p} c2.4 c2.4 | c2.4 {dy p} c2.4 {dy ff} c2.4 r.4`;
    const model = withStyle(modelFromTex(tex), { dynamics: true });
    const rows = lay(model, 2000, "notes").flatMap((l) => l.rows.filter((r) => r.kind === "dynamic"));
    expect(rows).toHaveLength(2);
    const glyphs = lay(model, 2000, "notes").flatMap((l) =>
      l.glyphs.filter((g) => g.kind === "music" && g.name.startsWith("dynamic")),
    );
    expect(glyphs.map((g) => (g.kind === "music" ? g.name : ""))).toEqual(["dynamicPiano", "dynamicFF"]);
    const off = withStyle(modelFromTex(tex), { dynamics: false });
    expect(lay(off, 2000, "notes").flatMap((l) => l.rows.filter((r) => r.kind === "dynamic"))).toHaveLength(0);
  });
});

describe("beams and heads on the drawn staves", () => {
  // beams are the filled four-corner paths of a standard staff
  const beamSlopes = (model: TabModel) => {
    const [l] = lay(model, 2000, "notes");
    return l!.glyphs
      .filter((g) => g.kind === "path" && g.fill && g.d.split("L").length === 4)
      .map((g) => {
        const n = (g.kind === "path" ? g.d : "").match(/-?[\d.]+/g)!.map(Number);
        return n[3]! - n[1]!;
      });
  };
  const steep = `\\track "P" \\staff {score} \\tuning piano . c3.8 c4.8 r.4 r.2`;

  it("a steeply rising group is flattened to one space; with flat beams it is horizontal", () => {
    const [slope] = beamSlopes(modelFromTex(steep));
    expect(Math.abs(slope!)).toBeCloseTo(8, 6);
    const [flat] = beamSlopes(withStyle(modelFromTex(steep), { flatBeams: true }));
    expect(flat).toBeCloseTo(0, 6);
  });

  it("a percussion staff draws the drum map's heads: X heads for the hi-hat, heavy X for the crash", () => {
    const model = modelFromTex(
      `\\track "Kit" \\instrument percussion \\staff {score} \\articulation defaults . (KickHit HiHatClosed).4 (SnareHit CrashHighHit).4 r.2`,
    );
    const [l] = layoutTrack(model, 0, 1000, fixedMeasure, viewsOf(model.tracks[0]!, "notes"));
    const heads = l!.glyphs
      .filter((g) => g.kind === "music" && g.name.startsWith("notehead"))
      .map((g) => (g.kind === "music" ? g.name : ""));
    expect([...heads].sort()).toEqual(["noteheadBlack", "noteheadBlack", "noteheadHeavyX", "noteheadXBlack"]);
    expect(l!.glyphs.some((g) => g.kind === "music" && g.name === "unpitchedPercussionClef1")).toBe(true);
  });
});

describe("articulations on the standard staff", () => {
  it("sit on the side away from the stem, staccato nearest", () => {
    const model = modelFromTex(`\\track "P" \\staff {score} \\tuning piano . c4{st ac}.4 c3{st}.4 r.2`);
    const [l] = lay(model, 1000, "notes");
    const names = l!.glyphs
      .filter((g) => g.kind === "music" && g.name.startsWith("artic"))
      .map((g) => (g.kind === "music" ? [g.name, g.y] : []));
    // c4 sits high and stems down, so its marks go above; c3 stems up, its staccato below
    expect(names.map(([n]) => n)).toEqual(["articStaccatoAbove", "articAccentAbove", "articStaccatoBelow"]);
    expect(names[1]![1]).toBeLessThan(names[0]![1] as number);
  });
});

describe("tempo marks", () => {
  type Tempo = TabModel["masterBars"][number]["tempos"][number];
  const tempo = (bpm: number, position: number, linear = false): Tempo => ({ bpm, text: "", position, visible: true, linear });
  // four bars on one line, their tempo changes set by hand
  function tempoLine(tempos: Tempo[][], style: Partial<TabModel["style"]> = {}, time = "") {
    const model = modelFromTex(`${guitar} ${time} 3.3.1 | 3.3.1 | 3.3.1 | 3.3.1`);
    tempos.forEach((ts, i) => (model.masterBars[i]!.tempos = ts));
    const [line] = lay(withStyle(model, style), 100000);
    const marks = line!.rows.filter((r) => r.kind === "tempo");
    const words = line!.glyphs.flatMap((g) => (g.kind === "text" && g.paint === "accent" ? [g.text] : []));
    return { line: line!, marks, words };
  }

  it("a change halfway through a bar sits halfway across it", () => {
    const { line, marks } = tempoLine([[tempo(100, 0)], [tempo(140, 0.5)]]);
    const bar = line.bars[1]!;
    expect(marks[1]!.x).toBeCloseTo(bar.x + bar.width / 2, 9);
  });

  it.each([
    ["faster", 140, "accel"],
    ["slower", 60, "rall"],
  ])("a gradual change to a %s tempo spans to the next change, labelled %s", (_, next, word) => {
    const { line, marks, words } = tempoLine([[tempo(100, 0, true)], [], [tempo(next, 0)]]);
    expect(words).toContain(word);
    expect(marks[0]!.x + marks[0]!.w).toBeCloseTo(line.bars[2]!.x, 9);
    expect(line.glyphs.some((g) => g.kind === "line" && g.dashed && g.paint === "accent")).toBe(true);
  });

  it("a sudden change or a gradual one to the same tempo draws no span", () => {
    expect(tempoLine([[tempo(100, 0)], [tempo(140, 0)]]).words).not.toContain("accel");
    expect(tempoLine([[tempo(100, 0, true)], [tempo(100, 0.5)]]).words).not.toContain("rall");
  });

  it.each([
    ["6/8 with dottedTempo shows a dotted quarter at two thirds", true, "= 60", 1],
    ["without it the plain quarter", false, "= 90", 0],
  ])("%s", (_, dottedTempo, text, dots) => {
    const { line, words } = tempoLine([[tempo(90, 0)]], { dottedTempo }, "\\ts 6 8");
    expect(words).toContain(text);
    expect(line.glyphs.filter((g) => g.kind === "music" && g.name === "metAugmentationDot")).toHaveLength(dots);
  });
});
