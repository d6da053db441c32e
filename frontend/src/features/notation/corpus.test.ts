// Every track of every corpus file, laid out and drawn at two widths in both notations: every bar
// and every mark lies inside its line, and no two labels overlap.
import { describe, expect, it } from "vitest";
import { loadCorpus } from "../../score/corpus/load";
import { toTabModel } from "../../score/tabModel";
import { beamGroups } from "./beams";
import { type Box, glyphBox, overlap } from "./bounds";
import type { Line } from "./elements";
import { layoutTrack, type Notation, viewsOf } from "./layout";
import { fixedMeasure } from "./testing";

const widths = [520, 1000];
const corpus = loadCorpus().map((c) => ({ ...c, model: toTabModel(c.score) }));

interface Problem {
  line: number;
  what: string;
}

function problemsOf(lines: readonly Line[], width: number): Problem[] {
  const out: Problem[] = [];
  lines.forEach((line, li) => {
    const where = (g: { kind: string }, b: Box) =>
      `${g.kind} ${"text" in g ? `"${String(g.text)}"` : "name" in g ? String(g.name) : ""} at ${[b.x1, b.y1, b.x2, b.y2].map((v) => v.toFixed(1)).join(",")}`;
    if (line.width > width + 0.5) out.push({ line: li, what: `line ${line.width.toFixed(1)} wide` });
    for (const b of line.bars)
      if (b.x < -0.5 || b.x + b.width > width + 0.5) out.push({ line: li, what: `bar ${b.index + 1} reaches ${b.x + b.width}` });
    // in staff coordinates the line spans from -staffTop to its height less staffTop
    const top = -line.staffTop;
    const bottom = line.height - line.staffTop;
    const labels: { box: Box; text: string }[] = [];
    for (const g of line.glyphs) {
      const b = glyphBox(g, fixedMeasure);
      if (b.y1 < top - 0.5 || b.y2 > bottom + 0.5 || b.x1 < -0.5 || b.x2 > line.width + 0.5)
        out.push({
          line: li,
          what: `outside ${top.toFixed(1)}..${bottom.toFixed(1)} x ${line.width.toFixed(1)}: ${where(g, b)}`,
        });
      if (g.kind === "text") labels.push({ box: b, text: g.text });
    }
    labels.sort((a, b) => a.box.x1 - b.box.x1);
    for (let i = 0; i < labels.length; i++)
      for (let k = i + 1; k < labels.length && labels[k]!.box.x1 < labels[i]!.box.x2; k++)
        if (overlap(labels[i]!.box, labels[k]!.box, 0.5))
          out.push({ line: li, what: `"${labels[i]!.text}" overlaps "${labels[k]!.text}"` });
    for (let i = 0; i < line.rows.length; i++)
      for (let k = i + 1; k < line.rows.length; k++) {
        const a = line.rows[i]!;
        const c = line.rows[k]!;
        if (a.row === c.row && a.x < c.x + c.w && c.x < a.x + a.w)
          out.push({ line: li, what: `${a.kind} and ${c.kind} share row ${a.row} at x ${a.x.toFixed(1)}` });
      }
  });
  return out;
}

describe("the corpus drawn", () => {
  const cases = corpus.flatMap((c) =>
    c.model.tracks.flatMap((t) =>
      (["tab", "notes"] as Notation[]).flatMap((notation) =>
        widths.map((width) => ({ name: `${c.file} track ${t.index} ${notation} at ${width}`, c, t, notation, width })),
      ),
    ),
  );
  it.each(cases)("$name", ({ c, t, notation, width }) => {
    const lines = layoutTrack(c.model, t.index, width, fixedMeasure, viewsOf(t, notation));
    expect(lines.length).toBeGreaterThan(0);
    const barsDrawn = new Set(lines.flatMap((l) => l.bars.flatMap((b) => [b.index, b.last])));
    expect(barsDrawn.has(c.model.masterBars.length - 1)).toBe(true);
    expect(problemsOf(lines, width).map((p) => `line ${p.line + 1}: ${p.what}`)).toEqual([]);
  });
});

describe("what the corpus shows", () => {
  const entry = (file: string) => corpus.find((c) => c.file === file)!;
  const lay = (file: string, notation: Notation, width = 1000) => {
    const { model } = entry(file);
    return layoutTrack(model, 0, width, fixedMeasure, viewsOf(model.tracks[0]!, notation));
  };
  const music = (lines: readonly Line[]) => lines.flatMap((l) => l.glyphs.flatMap((g) => (g.kind === "music" ? [g.name] : [])));
  const texts = (lines: readonly Line[]) => lines.flatMap((l) => l.glyphs.flatMap((g) => (g.kind === "text" ? [g.text] : [])));

  it.each(["tab", "notes"] as Notation[])("simile bars draw their signs, not their rests (%s)", (notation) => {
    const names = music(lay("simile.gp", notation));
    expect(names.filter((n) => n === "repeat1Bar")).toHaveLength(1);
    expect(names.filter((n) => n === "repeat2Bars")).toHaveLength(1);
    expect(names.filter((n) => n.startsWith("rest"))).toEqual([]);
    // the cursor stops at each simile bar's start
    const stops = lay("simile.gp", notation).flatMap((l) => l.beats.map((b) => b.bar));
    for (const bar of [1, 4, 5]) expect(stops).toContain(bar);
  });

  it("a chord's hammer-on and pull-off read one H and one P, and a grace hammer-on its own H", () => {
    const words = texts(lay("rhythm.gpx", "tab"));
    // the chord's H, the grace note's H; the chord's P
    expect(words.filter((t) => t === "H")).toHaveLength(2);
    expect(words.filter((t) => t === "P")).toHaveLength(1);
  });

  it.each(["tab", "notes"] as Notation[])("every beat technique shows its text, in its own row (%s)", (notation) => {
    const lines = lay("techniques.gp", notation);
    const kinds = new Set(lines.flatMap((l) => l.rows.map((r) => r.kind)));
    for (const kind of [
      "harmonic",
      "tap",
      "slapPop",
      "fade",
      "wah",
      "barre",
      "rasgueado",
      "golpe",
      "deadSlap",
      "timer",
      "ornament",
      "leftHandTap",
      "pickScrape",
      "stringNumber",
    ])
      expect(kinds, kind).toContain(kind);
    const words = texts(lines);
    for (const t of [
      "AH",
      "PH",
      "TH",
      "SH",
      "FH",
      "T",
      "S",
      "P",
      "fade in",
      "fade out",
      "rasg.",
      "golpe",
      "dead slap",
      "L.H. tap",
      "P.S.",
      "turn",
    ])
      expect(words, t).toContain(t);
  });

  it.each(["old-file.gp5", "old-file.gp4", "old-file.gp3"])(
    "%s: the bend that bends, releases and bends again draws all three",
    (file) => {
      const lines = lay(file, "tab");
      expect(texts(lines).filter((t) => t === "full")).toHaveLength(2);
      const arrows = lines.flatMap((l) => l.glyphs.filter((g) => g.kind === "path" && g.fill));
      // three arrow heads for the seven-point bend, one for the half-step bend
      expect(arrows.length).toBeGreaterThanOrEqual(4);
    },
  );

  it("the 32 bent sixteenths fit the line, each label once", () => {
    for (const width of widths) {
      const lines = lay("wide-bar.gp", "tab", width);
      expect(lines[0]!.bars[0]!.width).toBeLessThanOrEqual(width + 1e-6);
      expect(texts(lines).filter((t) => t === "full" || t === "¾")).toHaveLength(32);
    }
  });

  it.each(["old-file.gp5", "old-file.gp4", "old-file.gp3"])(
    "%s: empty bars join into one multi-bar rest, and dynamics show under the notes",
    (file) => {
      const tab = lay(file, "tab");
      expect(tab.flatMap((l) => l.bars).find((b) => b.index === 1)).toMatchObject({ last: 3 });
      const notes = lay(file, "notes");
      const dynamics = music(notes).filter((n) => n.startsWith("dynamic"));
      // notes without a dynamic of their own play forte
      expect(dynamics).toEqual(["dynamicPP", "dynamicMF", "dynamicFF", "dynamicForte", "dynamicFFF", "dynamicForte"]);
    },
  );
});

describe("forced beams", () => {
  it("run over the rests between the beats the file joins, and only there", () => {
    const { model } = corpus.find((c) => c.file === "rhythm.gpx")!;
    const beats = model.tracks[0]!.bars[0]!.voices[0]!.beats;
    const groups = beamGroups(beats, model.masterBars[0]!, model.style.beamsOverRests);
    expect(groups.map((g) => g.beats.map((b) => (b.rest ? "r" : b.notes[0]!.fret)))).toEqual([
      [5, "r", 7, "r", 5],
      ["r"],
      [7],
      ["r"],
    ]);
    expect(groups[0]!.forced).toBe(true);
  });
});
