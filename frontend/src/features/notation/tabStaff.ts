// The tab staff of one line: string lines, fret numbers, rhythm beside the staff, bar lines,
// repeat signs, time signatures and multi-bar rests, and its column measurer.
import type { TabBeat, TabNote, TabTrack } from "../../score/tabModel";
import { beamCount, beamGroups } from "./beams";
import { type Ink, noInk } from "./bounds";
import type { Glyph, Mark, Paint } from "./elements";
import { flagName, glyphAdvance, glyphHeight, glyphInfo, restGlyph, timeSigName } from "./glyphs";
import { tabMetrics as m, repeatSignWidth, textHeight } from "./metrics";
import type { Column, Measurer, PlacedBeat } from "./plan";
import type { LineContext, MeasureText, PlacedBar, Shape, StaffDrawing, TextStyle } from "./staffTypes";
import {
  type HalfWidths,
  type Held,
  type PlacedNote,
  type TrackChains,
  arrowHead,
  bendShape,
  drawArcs,
  setHalf,
  trackChains,
} from "./tabArcs";
import { type MusicGlyph, type WhammyBeat, bendMark, wave, whammyMark } from "./tabBends";

export { arcPath } from "./tabArcs";

export function stringY(strings: number, s: number): number {
  return (strings - 1 - s) * m.stringGap;
}

export function fretText(note: TabNote, beat: TabBeat, firstColumn: boolean): string {
  if (note.tieFrom && !firstColumn) {
    const marked =
      note.vibrato !== null ||
      (note.bend !== null && note.bend.kind !== "hold" && note.bend.kind !== "release") ||
      note.slideIn !== null ||
      note.slideOut !== null ||
      note.legato !== null;
    if (!marked) return "";
  }
  void beat;
  let t = note.dead ? "X" : note.harmonic?.kind === "natural" ? `<${note.fret}>` : `${note.fret}`;
  if (note.tieFrom || note.ghost) t = `(${t})`;
  return t;
}

function secondText(note: TabNote): string | null {
  if (note.harmonic && note.harmonic.kind !== "natural" && note.harmonic.value > 0) return `<${note.fret + note.harmonic.value}>`;
  if (note.trill !== null) return `(${note.trill})`;
  return null;
}

const fretStyle = { size: m.fretSize };
const graceFretStyle = { size: m.graceFretSize };
const harmonicStyle = { size: m.harmonicSize };
const labelStyle = { size: m.labelSize };

const noAccents: string[] = [];
const accentGlyphs = (n: TabNote): string[] => {
  if (!n.staccato && n.accent === null) return noAccents;
  const out: string[] = [];
  if (n.staccato) out.push("articStaccatoAbove");
  if (n.accent === "normal") out.push("articAccentAbove");
  else if (n.accent === "heavy") out.push("articMarcatoAbove");
  else if (n.accent === "tenuto") out.push("articTenutoAbove");
  return out;
};

// Held notes of the bar (at its first column) count as fret texts there.
export function tabMeasurer(measureText: MeasureText, staff: number, held: readonly Held[] = []): Measurer {
  const fretW = (t: string, style: TextStyle) => (t ? measureText(t, style) : 0);
  return (columns: readonly Column[]) => {
    const accents: number[] = [];
    for (const c of columns) {
      let a = 0;
      for (const pb of c.beats)
        if (pb.staff === staff)
          for (const n of pb.beat.notes) for (const g of accentGlyphs(n)) a = Math.max(a, glyphAdvance(g, m.articulationSize));
      accents.push(a);
    }
    return columns.map((c, k) => {
      let widest = 0;
      let right = 0;
      let brush = false;
      let bend = false;
      let legato = 0;
      if (k === 0) for (const h of held) widest = Math.max(widest, fretW(`(${h.fret})`, fretStyle));
      for (const pb of c.beats) {
        if (pb.staff !== staff) continue;
        if (pb.beat.brush) brush = true;
        for (const n of pb.beat.notes) {
          const w = fretW(fretText(n, pb.beat, true), fretStyle);
          widest = Math.max(widest, w);
          const second = secondText(n);
          if (second) right = Math.max(right, (w + 2 * m.fretPad) / 2 + m.harmonicGap + fretW(second, harmonicStyle));
          if (n.bend && bendShape(n.bend.points)) bend = true;
          if (n.legato || n.slideOut === "legato")
            legato = Math.max(legato, measureText(n.legato === "pull" ? "P" : n.legato ? "H" : "sl.", labelStyle));
          else if (n.slideOut === "shift") legato = Math.max(legato, measureText("sl.", labelStyle));
        }
      }
      const half = widest > 0 ? (widest + 2 * m.fretPad) / 2 : 0;
      right = Math.max(right, half);
      const graces = c.graces.map((g) => {
        if (g.staff !== staff) return 0;
        let w = 0;
        for (const n of g.beat.notes) w = Math.max(w, fretW(fretText(n, g.beat, true), graceFretStyle));
        return w + 2 * m.fretPad;
      });
      let least = bend ? right + m.bendLength * 6 : 0;
      const a = accents[k]!;
      const next = accents[k + 1] ?? 0;
      if (legato > 0) least = Math.max(least, Math.max(a, next) + legato + 2 * m.markGap);
      else if (a > 0 && next > 0) least = Math.max(least, (a + next) / 2 + m.markGap);
      return { left: half + (brush ? m.brushRoom : 0), right, graces, least };
    });
  };
}

export function tabShape(track: TabTrack): Shape {
  const h = (Math.max(track.strings.length, 1) - 1) * m.stringGap;
  // a time signature as tall as the staff crowds its digits together: they take 0.8 of it, apart
  return { height: h, dots: [h / 2 - m.stringGap, h / 2 + m.stringGap], timeSigSize: 0.8 * h, timeSigGap: 0.05 * h };
}

function thin(x: number, y1: number, y2: number): Glyph {
  return { kind: "line", x1: x, y1, x2: x, y2, width: m.thinLine, paint: "barLine" };
}
function thick(x: number, y1: number, y2: number): Glyph {
  return { kind: "rect", x, y: y1, w: m.thickLine, h: y2 - y1, paint: "barLine" };
}
function dots(x: number, shape: Shape): Glyph[] {
  return shape.dots.map(
    (cy) => ({ kind: "ellipse", cx: x, cy, rx: m.repeatDot, ry: m.repeatDot, width: 0, paint: "barLine" }) as Glyph,
  );
}

function digits(n: number, cx: number, y: number, size: number, paint: Paint): Glyph[] {
  const text = String(n);
  let w = 0;
  for (const d of text) w += glyphAdvance(timeSigName(d), size);
  let x = cx - w / 2;
  const out: Glyph[] = [];
  for (const d of text) {
    const name = timeSigName(d);
    out.push({ kind: "music", name, x, y, size, paint });
    x += glyphAdvance(name, size);
  }
  return out;
}

// Bar lines, repeat signs and time signatures of a line, for tab and standard staves alike.
export function drawBarLines(bars: readonly PlacedBar[], shape: Shape, top = 0, bottom = shape.height): Glyph[] {
  const out: Glyph[] = [];
  const first = bars[0];
  if (first && !first.furniture.repeatStart) out.push(thin(first.x, top, bottom));
  for (const b of bars) {
    const f = b.furniture;
    if (f.repeatStart) {
      out.push(
        thick(b.x, top, bottom),
        thin(b.x + 6, top, bottom),
        ...dots(b.x + 6 + m.thinLine + m.repeatGap + m.repeatDot, shape),
      );
    }
    if (f.timeSignature) {
      const cx = b.x + f.repeat + b.header + f.time / 2;
      const mid = shape.height / 2;
      const q = shape.timeSigSize / 4 + (shape.timeSigGap ?? 0) / 2;
      out.push(...digits(f.timeSignature.num, cx, mid - q, shape.timeSigSize, "text"));
      out.push(...digits(f.timeSignature.den, cx, mid + q, shape.timeSigSize, "text"));
    }
    const end = b.x + b.width;
    switch (b.closing.end) {
      case "single":
        out.push(thin(end, top, bottom));
        break;
      case "double":
        out.push(thin(end - m.repeatGap - m.thinLine, top, bottom), thin(end, top, bottom));
        break;
      case "final":
        out.push(thin(end - m.thickLine - m.repeatGap, top, bottom), thick(end - m.thickLine, top, bottom));
        break;
      case "repeat": {
        const x0 = end - repeatSignWidth;
        out.push(
          ...dots(x0 + m.repeatDot, shape),
          thin(x0 + 2 * m.repeatDot + m.repeatGap, top, bottom),
          thick(end - m.thickLine, top, bottom),
        );
        break;
      }
    }
  }
  return out;
}

// The multi-bar rest's bar across the middle and the count as a mark above.
export function drawMultirest(b: PlacedBar, shape: Shape): { glyphs: Glyph[]; mark: Mark } {
  const mid = shape.height / 2;
  const x1 = b.lead;
  const x2 = b.x + b.width - b.closing.tail - m.barEnd;
  const glyphs: Glyph[] = [
    { kind: "rect", x: x1, y: mid - m.multirestBar / 2, w: x2 - x1, h: m.multirestBar, paint: "text" },
    { kind: "line", x1, y1: mid - 9.6, x2: x1, y2: mid + 9.6, width: m.thinLine, paint: "text" },
    { kind: "line", x1: x2, y1: mid - 9.6, x2, y2: mid + 9.6, width: m.thinLine, paint: "text" },
  ];
  const size = 24;
  const count = digits(b.plan.rest ?? 1, (x1 + x2) / 2, size / 4, size, "text");
  return { glyphs, mark: { kind: "multirest", x: x1, w: x2 - x1, h: size / 2, glyphs: count } };
}

type SpanKind = "palmMute" | "letRing" | "vibrato" | "whammyVibrato" | "trill";

const spanTexts: Record<"palmMute" | "letRing", { text: string; bold?: boolean; italic?: boolean }> = {
  palmMute: { text: "P.M.", bold: true },
  letRing: { text: "let ring", italic: true },
};

function hasEffect(kind: SpanKind, beat: TabBeat, chains: TrackChains): boolean {
  if (kind === "whammyVibrato") return beat.vibrato !== null;
  for (const n of beat.notes) {
    // a tied note carrying on a bend without one of its own has its vibrato drawn in the bend
    if (kind === "vibrato") {
      if (n.vibrato !== null && !(chains.chain.get(n)?.state === "continue" && !n.bend)) return true;
    } else if (kind === "trill") {
      if (n.trill !== null) return true;
    } else if (n[kind]) return true;
  }
  return false;
}

// Spans of palm mute, let ring, vibrato and trill over the line's columns: a span ends at a column
// with a new note lacking the effect, or, where it may not run over rests, at a column of rests.
function spanMarks(ctx: LineContext, staff: number, lineEnd: number, chains: TrackChains, kinds: readonly SpanKind[]): Mark[] {
  const out: Mark[] = [];
  // most lines have none of these effects: nothing is measured or kept for them
  let fret = NaN;
  for (const kind of kinds) {
    const overRests = kind === "palmMute" || kind === "letRing" ? ctx.style.spansOverRests[kind] : false;
    let open = null as Span | null;
    for (const b of ctx.bars) {
      if (b.plan.rest) continue;
      const columns = b.plan.columns;
      for (let k = 0; k < columns.length; k++) {
        const beats = columns[k]!.beats;
        const x = b.colX[k]!;
        // the span reaches the end of its last beat: the next beat of its voice, or the bar's end
        let next = -Infinity;
        let marked = false;
        let shown = false;
        for (const pb of beats) {
          if (pb.staff !== staff) continue;
          shown = true;
          if (hasEffect(kind, pb.beat, chains)) {
            marked = true;
            next = Math.max(next, beatEnds(b, staff).get(pb.beat) ?? x);
          }
        }
        if (!shown) continue;
        if (marked) {
          let wide = false;
          for (const pb of beats)
            if (pb.staff === staff && (pb.beat.vibrato === "wide" || pb.beat.notes.some((nt) => nt.vibrato === "wide")))
              wide = true;
          if (open) {
            open.last = x;
            open.end = next;
            open.count++;
            open.wide ||= wide;
          } else {
            if (Number.isNaN(fret)) fret = ctx.measureText("0", fretStyle);
            open = { x: x - fret / 2, last: x, end: next, count: 1, wide };
          }
          continue;
        }
        if (!open) continue;
        let fresh = false;
        let rests = true;
        for (const pb of beats) {
          if (pb.staff !== staff) continue;
          const bt = pb.beat;
          if (!bt.rest && bt.notes.some((nt) => !nt.tieFrom)) fresh = true;
          if (!bt.rest) rests = false;
        }
        if (fresh || (rests && !overRests)) {
          out.push(spanMark(kind, open, ctx.measureText));
          open = null;
        }
      }
    }
    if (open) {
      open.end = Math.min(open.end, lineEnd);
      out.push(spanMark(kind, open, ctx.measureText));
    }
  }
  return out;
}

const harmonicTexts: Record<string, string> = { artificial: "AH", pinch: "PH", tap: "TH", semi: "SH", feedback: "FH" };
const strikeTexts = { tap: "T", slap: "S", pop: "P" } as const;
// beat techniques drawn as their text, each kind in the row of its name; those that may last
// over several beats run on as a dashed span
const labelSpans = new Set(["harmonic", "rasgueado", "pickScrape", "stringNumber", "barre"]);

const noLabels: ReadonlyMap<string, string> = new Map();

function beatLabels(beat: TabBeat): ReadonlyMap<string, string> {
  // most beats have none: no map for them
  if (!beat.strike && beat.others.length === 0 && !beat.notes.some((n) => n.harmonic && harmonicTexts[n.harmonic.kind]))
    return noLabels;
  const out = new Map<string, string>();
  for (const n of beat.notes) {
    const h = n.harmonic ? harmonicTexts[n.harmonic.kind] : undefined;
    if (h && !out.has("harmonic")) out.set("harmonic", h);
  }
  if (beat.strike) out.set(beat.strike === "tap" ? "tap" : "slapPop", strikeTexts[beat.strike]);
  for (const o of beat.others) if (!out.has(o.kind)) out.set(o.kind, o.text);
  return out;
}

// Texts of the beat techniques over the line's columns: one per column and kind, the same text
// over consecutive columns of a lasting technique joined into one span.
function techniqueMarks(ctx: LineContext, staff: number): Mark[] {
  const out: Mark[] = [];
  const open = new Map<string, { text: string; span: Span }>();
  const close = (kind: string) => {
    const o = open.get(kind);
    if (!o) return;
    open.delete(kind);
    out.push(labelMark(kind, o.text, o.span, ctx.measureText));
  };
  const fret = ctx.measureText("0", fretStyle);
  for (const b of ctx.bars) {
    if (b.plan.rest) continue;
    b.plan.columns.forEach((c, k) => {
      const x = b.colX[k]!;
      let labels = noLabels as Map<string, string>;
      for (const pb of c.beats)
        if (pb.staff === staff)
          for (const [kind, t] of beatLabels(pb.beat)) {
            if (labels === noLabels) labels = new Map();
            if (!labels.has(kind)) labels.set(kind, t);
          }
      if (labels.size === 0 && open.size === 0) return;
      const fresh = c.beats.some((pb) => pb.staff === staff && !pb.beat.rest);
      for (const kind of [...open.keys()]) {
        const o = open.get(kind)!;
        if (labels.get(kind) === o.text && labelSpans.has(kind)) continue;
        if (fresh || labels.has(kind)) close(kind);
      }
      for (const [kind, text] of labels) {
        const o = open.get(kind);
        if (o) {
          o.span.last = x;
          o.span.count++;
        } else open.set(kind, { text, span: { x: x - fret / 2, last: x, end: x, count: 1, wide: false } });
        if (!labelSpans.has(kind)) close(kind);
      }
    });
  }
  for (const kind of [...open.keys()]) close(kind);
  return out;
}

function labelMark(kind: string, text: string, span: Span, measureText: MeasureText): Mark {
  const size = m.labelSize;
  const italic = kind === "rasgueado" || kind === "fade" || kind === "ornament";
  const tw = measureText(text, { size, italic });
  const glyphs: Glyph[] = [{ kind: "text", x: span.x, y: 0, text, size, italic, anchor: "start", paint: "text" }];
  const end = span.last + m.spanEnd;
  if (span.count > 1 && end > span.x + tw + 2) {
    glyphs.push({ kind: "line", x1: span.x + tw + 2, y1: 0, x2: end, y2: 0, width: m.thinLine, paint: "text", dashed: true });
    glyphs.push({ kind: "line", x1: end, y1: -3, x2: end, y2: 3, width: m.thinLine, paint: "text" });
  }
  return { kind, x: span.x, w: Math.max(tw, end - span.x), h: textHeight(size), glyphs };
}

// The marks that follow the track's beats whichever staves show them: vibrato, trill, the whammy
// bar and the beat techniques. The line places them above its first view that has rows for them.
export function beatMarks(ctx: LineContext, staff: number, lineEnd: number): Mark[] {
  const chains = trackChains(ctx.track, staff);
  // most lines hold few of these marks, or none: only those held are looked for
  const held = lineFeatures(ctx, staff);
  const kinds: SpanKind[] = [];
  if (held & Feature.vibrato) kinds.push("vibrato");
  if (held & Feature.beatVibrato) kinds.push("whammyVibrato");
  if (held & Feature.trill) kinds.push("trill");
  const out = kinds.length > 0 ? spanMarks(ctx, staff, lineEnd, chains, kinds) : [];
  if (held & Feature.whammy) for (const run of whammyRuns(ctx, staff)) out.push(whammyMark(run, ctx.measureText, lineEnd));
  if (held & Feature.labels) for (const mk of techniqueMarks(ctx, staff)) out.push(mk);
  return out;
}

// What the beats of a line's staff hold, as flags, for the marks and arcs to look for only those.
const enum Feature {
  vibrato = 1,
  beatVibrato = 2,
  trill = 4,
  palmMute = 8,
  letRing = 16,
  whammy = 32,
  labels = 64,
  arcs = 128,
}

function lineFeatures(ctx: LineContext, staff: number): number {
  let held = 0;
  for (const b of ctx.bars) {
    if (b.plan.rest) continue;
    for (const c of b.plan.columns) {
      for (const pb of c.graces) if (pb.staff === staff) held |= Feature.arcs;
      for (const pb of c.beats) {
        if (pb.staff !== staff) continue;
        const beat = pb.beat;
        if (beat.vibrato !== null) held |= Feature.beatVibrato;
        if (beat.whammy !== null) held |= Feature.whammy;
        if (beat.strike || beat.others.length > 0) held |= Feature.labels;
        for (const n of beat.notes) {
          if (n.vibrato !== null) held |= Feature.vibrato;
          if (n.trill !== null) held |= Feature.trill;
          if (n.palmMute) held |= Feature.palmMute;
          if (n.letRing) held |= Feature.letRing;
          if (n.harmonic) held |= Feature.labels;
          if (n.tieFrom || n.tieTo || n.legato || n.legatoFrom || n.slideIn || n.slideOut || n.slideFrom) held |= Feature.arcs;
        }
      }
    }
  }
  return held;
}

const waveWidth = (g: MusicGlyph) => (g.repeat ?? 1) * glyphAdvance(g.name, g.size);

// Runs of consecutive columns holding whammy-bar beats, each beat with where it ends.
function whammyRuns(ctx: LineContext, staff: number): WhammyBeat[][] {
  const runs: WhammyBeat[][] = [];
  let run: WhammyBeat[] = [];
  for (const b of ctx.bars) {
    if (b.plan.rest) {
      if (run.length > 0) {
        runs.push(run);
        run = [];
      }
      continue;
    }
    const columns = b.plan.columns;
    for (let k = 0; k < columns.length; k++) {
      let pb: PlacedBeat | undefined;
      for (const p of columns[k]!.beats)
        if (p.staff === staff && p.beat.whammy !== null) {
          pb = p;
          break;
        }
      if (pb) run.push({ x: b.colX[k]!, end: beatEnds(b, staff).get(pb.beat)!, beat: pb.beat });
      else if (run.length > 0) {
        runs.push(run);
        run = [];
      }
    }
  }
  if (run.length > 0) runs.push(run);
  return runs;
}

interface Span {
  x: number;
  last: number;
  end: number;
  count: number;
  wide: boolean;
}

function spanMark(kind: SpanKind, span: Span, measureText: MeasureText): Mark {
  if (kind === "vibrato" || kind === "whammyVibrato") {
    const g = wave(span.x, span.end, 0, span.wide);
    return { kind, x: span.x, w: waveWidth(g), h: glyphHeight(g.name, m.vibratoSize), glyphs: [g] };
  }
  if (kind === "trill") {
    const size = m.labelSize;
    const tw = measureText("tr", { size, bold: true, italic: true });
    const g = wave(span.x + tw + 2, span.end, 0, false);
    return {
      kind,
      x: span.x,
      w: tw + 2 + waveWidth(g),
      h: Math.max(textHeight(size), glyphHeight(g.name, m.vibratoSize)),
      glyphs: [{ kind: "text", x: span.x, y: 0, text: "tr", size, bold: true, italic: true, anchor: "start", paint: "text" }, g],
    };
  }
  const { text, bold, italic } = spanTexts[kind];
  const size = m.labelSize;
  const tw = measureText(text, { size, bold, italic });
  const glyphs: Glyph[] = [{ kind: "text", x: span.x, y: 0, text, size, bold, italic, anchor: "start", paint: "text" }];
  const end = span.last + m.spanEnd;
  if (span.count > 1 && end > span.x + tw + 2) {
    glyphs.push({ kind: "line", x1: span.x + tw + 2, y1: 0, x2: end, y2: 0, width: m.thinLine, paint: "text", dashed: true });
    glyphs.push({ kind: "line", x1: end, y1: -3, x2: end, y2: 3, width: m.thinLine, paint: "text" });
  }
  return { kind, x: span.x, w: Math.max(tw, end - span.x), h: textHeight(size), glyphs };
}

export interface Band {
  voice: number;
  below: boolean;
  reaching: boolean;
  start: number;
  end: number;
}

// Where each beat of the bar ends: the next beat of its voice, or the bar's end. The staff, its
// spans and its whammy marks each ask, so a placed bar keeps its answer.
function beatEnds(b: PlacedBar, staff: number): Map<TabBeat, number> {
  let ends = b.ends[staff];
  if (!ends) b.ends[staff] = ends = findBeatEnds(b, staff, b.x + b.width - b.closing.tail);
  return ends;
}

function findBeatEnds(b: PlacedBar, staff: number, barEnd: number): Map<TabBeat, number> {
  const byVoice = new Map<number, { beat: TabBeat; x: number }[]>();
  b.plan.columns.forEach((c, k) => {
    for (const pb of c.beats) {
      if (pb.staff !== staff) continue;
      let list = byVoice.get(pb.voice);
      if (!list) byVoice.set(pb.voice, (list = []));
      list.push({ beat: pb.beat, x: b.colX[k]! });
    }
  });
  const out = new Map<TabBeat, number>();
  for (const list of byVoice.values()) list.forEach((e, i) => out.set(e.beat, list[i + 1]?.x ?? barEnd));
  b.plan.columns.forEach((c, k) => {
    for (const g of c.graces) if (g.staff === staff) out.set(g.beat, b.colX[k]!);
  });
  return out;
}

// A brush's line beside the chord's widest text, 13 × 0.45 beyond its outer texts, with the arrow
// head where the strum ends: a down brush starts on the low string, so it points up the staff.
export function brush(direction: "up" | "down", left: number, top: number, bottom: number, ink?: Ink): Glyph[] {
  const x = left - m.brushRoom / 2;
  const reach = m.fretSize * 0.45;
  const y1 = top - reach;
  const y2 = bottom + reach;
  const up = direction === "down";
  return [
    {
      kind: "line",
      x1: x,
      y1: up ? y1 + 4.5 : y1,
      x2: x,
      y2: up ? y2 : y2 - 4.5,
      width: m.slideLine,
      paint: "text",
    },
    up ? arrowHead(x, y1, 0, -1, ink) : arrowHead(x, y2, 0, 1, ink),
  ];
}

export function drawTabStaff(ctx: LineContext, staff: number): StaffDrawing {
  const { track, style, measureText } = ctx;
  const n = Math.max(track.strings.length, 1);
  const shape = tabShape(track);
  // bar lines first, under everything else
  const glyphs: Glyph[] = drawBarLines(ctx.bars, shape);
  const marks: Mark[] = [];
  const marksBelow: Mark[] = [];
  // per string, the x ranges the string line leaves out, as pairs of numbers
  const cuts: number[][] = [];
  for (let s = 0; s < n; s++) cuts.push([]);
  const placed: PlacedNote[] = [];
  // per beat: the lines of its notes (and of the held notes of its voice), which its stem avoids
  const outer = new Map<TabBeat, number[]>();
  const chains = trackChains(track, staff);
  const heldHalves: HalfWidths = new Map();
  const columnXs: number[] = [];
  // every path drawn here notes its ink
  const pathInk = noInk();
  let above = 0;
  let below = 0;
  const fret = (x: number, y: number, text: string, size: number, paint: Paint) =>
    glyphs.push({ kind: "text", x, y, text, size, anchor: "middle", paint, part: "fret" });

  // the bar and column being drawn, for put
  let b = ctx.bars[0]!;
  let k = 0;
  let barEnd = 0;
  let ends: Map<TabBeat, number> = new Map();
  let heldReach: Map<number, number[]> | null = null;
  const put = (list: readonly PlacedBeat[], i: number, gx: number, size: number) => {
    const pb = list[i]!;
    if (pb.staff !== staff) return;
    const beat = pb.beat;
    // a standard view of the same staff puts each beat in its column a second time
    for (let j = 0; j < i; j++) if (list[j]!.beat === beat) return;
    let lo = Infinity;
    let hi = -Infinity;
    let widest = -Infinity;
    const grace = size !== m.fretSize;
    const textStyle = grace ? graceFretStyle : fretStyle;
    const end = ends.get(beat) ?? barEnd;
    const ys: number[] | null = grace ? null : [];
    for (const note of beat.notes) {
      if (note.string < 0 || note.string >= n) continue;
      const y = stringY(n, note.string);
      ys?.push(y);
      const t = fretText(note, beat, k === 0);
      const half = t ? measureText(t, textStyle) / 2 : 0;
      placed.push({ voice: pb.voice, string: note.string, x: gx, half, note, beat, grace, bar: b.index, end });
      if (!t) continue;
      widest = Math.max(widest, half);
      fret(gx, y, t, size, note.moved ? "moved" : "text");
      const cut = cuts[note.string]!;
      cut.push(gx - half - m.fretClip, gx + half + m.fretClip);
      const second = grace ? null : secondText(note);
      if (second) {
        const sx = gx + half + m.harmonicGap;
        const sw = measureText(second, harmonicStyle);
        glyphs.push({
          kind: "text",
          x: sx,
          y,
          text: second,
          size: m.harmonicSize,
          anchor: "start",
          paint: "text",
          part: "fret",
        });
        cut.push(sx - 0.5, sx + sw + 0.5);
      }
      lo = Math.min(lo, y);
      hi = Math.max(hi, y);
      const accents = accentGlyphs(note);
      if (accents.length > 0 && !grace) {
        let h = 0;
        for (const a of accents) h += glyphHeight(a, m.articulationSize) + 1;
        const g: Glyph[] = [];
        let above = 0;
        for (const a of accents) {
          g.push({
            kind: "music",
            name: a,
            x: gx - glyphAdvance(a, m.articulationSize) / 2,
            y: -above + h / 2,
            size: m.articulationSize,
            paint: "text",
          });
          above += glyphHeight(a, m.articulationSize) + 1;
        }
        marks.push({ kind: "accent", x: gx - 4, w: 8, h, glyphs: g });
      }
    }
    if (lo <= hi && !grace && beat.brush) glyphs.push(...brush(beat.brush.direction, gx - widest, lo, hi, pathInk));
    if (ys) {
      const h = k === 0 ? heldReach?.get(pb.voice) : undefined;
      if (h) ys.push(...h);
      if (ys.length > 0) outer.set(beat, ys);
    }
    if (style.circles && !beat.rest && beat.duration <= 2 && lo <= hi) {
      const rx = widest + 3;
      const ry = (hi - lo) / 2 + m.fretSize * 0.55;
      glyphs.push({ kind: "ellipse", cx: gx, cy: (lo + hi) / 2, rx, ry, width: 0.9, paint: "text" });
      for (let s = 0; s < n; s++) {
        const y = stringY(n, s);
        if (y >= (lo + hi) / 2 - ry && y <= (lo + hi) / 2 + ry) cuts[s]!.push(gx - rx - 0.5, gx + rx + 0.5);
      }
    }
    if (beat.pickStroke && !grace) {
      const name = beat.pickStroke === "down" ? "stringsDownBow" : "stringsUpBow";
      const h = glyphHeight(name, m.articulationSize);
      marksBelow.push({
        kind: "pickStroke",
        x: gx - 4,
        w: 8,
        h,
        glyphs: [
          {
            kind: "music",
            name,
            x: gx - glyphAdvance(name, m.articulationSize) / 2,
            y: h / 2,
            size: m.articulationSize,
            paint: "text",
          },
        ],
      });
    }
  };

  for (b of ctx.bars) {
    if (b.plan.rest) {
      const r = drawMultirest(b, shape);
      glyphs.push(...r.glyphs);
      marks.push(r.mark);
      continue;
    }
    const bar = track.staves[staff]?.bars[b.index];
    if (!bar) continue;
    barEnd = b.x + b.width - b.closing.tail;
    ends = beatEnds(b, staff);
    const held = chains.held.get(b.index);
    // held notes' texts at the bar's first column, and their reach for the stems of that column
    heldReach = null;
    const x0 = b.colX[0];
    if (x0 !== undefined && held)
      for (const h of held) {
        if (h.string < 0 || h.string >= n) continue;
        const y = stringY(n, h.string);
        const text = `(${h.fret})`;
        const half = measureText(text, fretStyle) / 2;
        fret(x0, y, text, m.fretSize, h.moved ? "moved" : "text");
        setHalf(heldHalves, h.string, x0, half);
        cuts[h.string]!.push(x0 - half - m.fretClip, x0 + half + m.fretClip);
        heldReach ??= new Map();
        heldReach.set(h.voice, [...(heldReach.get(h.voice) ?? []), y]);
      }
    const columns = b.plan.columns;
    for (k = 0; k < columns.length; k++) {
      const c = columns[k]!;
      const x = b.colX[k]!;
      columnXs.push(x);
      for (let i = 0; i < c.graces.length; i++) put(c.graces, i, x + (c.graceX[i] ?? 0), m.graceFretSize);
      for (let i = 0; i < c.beats.length; i++) put(c.beats, i, x, m.fretSize);
    }
  }

  const lineEnd = ctx.bars.length > 0 ? ctx.bars[ctx.bars.length - 1]!.x + ctx.bars[ctx.bars.length - 1]!.width : 0;
  const frame = {
    strings: n,
    columns: columnXs,
    barEnds: ctx.bars.slice(0, -1).map((b) => b.x + b.width),
    start: ctx.bars[0]?.x ?? 0,
    end: lineEnd,
    stemsToFrets: style.stemsToFrets,
    chains,
    heldHalves,
  };
  const held = lineFeatures(ctx, staff);
  if (held & Feature.arcs) for (const g of drawArcs(placed, frame, marks, measureText, pathInk)) glyphs.push(g);
  const spans: SpanKind[] = [];
  if (held & Feature.palmMute) spans.push("palmMute");
  if (held & Feature.letRing) spans.push("letRing");
  if (spans.length > 0) for (const mk of spanMarks(ctx, staff, lineEnd, chains, spans)) marks.push(mk);
  const bends = bendMark(placed, chains, n, frame.start, measureText, lineEnd);
  if (bends) marks.push(bends);

  // rhythm bands
  const shownVoices = new Set<number>();
  const tupletVoices = new Set<number>();
  for (const b of ctx.bars) {
    if (b.plan.rest) continue;
    const bar = track.staves[staff]?.bars[b.index];
    for (const v of bar?.voices ?? []) {
      if (v.beats.some((bt) => !bt.grace && (v.index === 0 || !bt.rest))) shownVoices.add(v.index);
      if (v.beats.some((bt) => !bt.grace && bt.tuplet)) tupletVoices.add(v.index);
    }
  }
  const bands: Band[] = [];
  for (const side of ["below", "above"] as const) {
    let edge = 0;
    for (const v of [0, 1, 2, 3]) {
      if (!shownVoices.has(v) || style.rhythm[v] !== side) continue;
      const firstBand = bands.every((bd) => bd.below !== (side === "below"));
      const reaching = firstBand && style.stemsToFrets;
      // a band that does not reach the frets keeps the voice gap from the staff or the band before
      const startOff = reaching ? 0 : edge + m.voiceGap;
      const endOff = reaching ? m.stemBelow : startOff + m.halfStemGap;
      edge = endOff + (tupletVoices.has(v) ? 12 : 0);
      const sign = side === "below" ? 1 : -1;
      const base = side === "below" ? shape.height : 0;
      bands.push({ voice: v, below: side === "below", reaching, start: base + sign * startOff, end: base + sign * endOff });
    }
  }
  for (const band of bands) {
    const reach = drawRhythm(ctx, staff, band, shape, outer, glyphs);
    if (band.below) below = Math.max(below, reach - shape.height);
    else above = Math.max(above, -reach);
  }

  // string lines between the cuts
  const x0 = ctx.bars[0]?.x ?? 0;
  const last = ctx.bars[ctx.bars.length - 1];
  const x1 = last ? last.x + last.width : 0;
  for (let s = 0; s < n; s++) {
    const y = stringY(n, s);
    const list = inOrder(cuts[s]!);
    let from = x0;
    for (let i = 0; i < list.length; i += 2) {
      const a = list[i]!;
      if (a > from) glyphs.push({ kind: "line", x1: from, y1: y, x2: a, y2: y, width: m.thinLine, paint: "staff" });
      from = Math.max(from, list[i + 1]!);
    }
    if (from < x1) glyphs.push({ kind: "line", x1: from, y1: y, x2: x1, y2: y, width: m.thinLine, paint: "staff" });
  }
  return { glyphs, shape, above, below, marks, marksBelow, pathInk };
}

// Pairs of numbers ordered by their first, in place, the order of equal firsts kept (pairs come
// nearly in order, column by column, so an insertion sort moves few).
function inOrder(pairs: number[]): number[] {
  for (let i = 2; i < pairs.length; i += 2) {
    const a = pairs[i]!;
    if (!(a < pairs[i - 2]!)) continue;
    const b = pairs[i + 1]!;
    let j = i;
    while (j > 0 && pairs[j - 2]! > a) {
      pairs[j] = pairs[j - 2]!;
      pairs[j + 1] = pairs[j - 1]!;
      j -= 2;
    }
    pairs[j] = a;
    pairs[j + 1] = b;
  }
  return pairs;
}

// A music glyph whose box is centred on (x, y).
function centredGlyph(name: string, x: number, y: number): Glyph {
  const g = glyphInfo(name);
  const k = m.musicSize / 4;
  return {
    kind: "music",
    name,
    x: x - ((g.ne[0] + g.sw[0]) / 2) * k,
    y: y + ((g.ne[1] + g.sw[1]) / 2) * k,
    size: m.musicSize,
    paint: "text",
  };
}

// From 2 before the first stem to 2 after the last, hooked 3 towards the stems, open around the
// label centred on y.
export function tupletBracket(x1: number, x2: number, y: number, sign: number, labelWidth: number): Glyph[] {
  const a = x1 - 2;
  const b = x2 + 2;
  const mid = (x1 + x2) / 2;
  const gapL = mid - labelWidth / 2 - 2;
  const gapR = mid + labelWidth / 2 + 2;
  const hook = y - sign * 3;
  const line = (xa: number, ya: number, xb: number, yb: number): Glyph => ({
    kind: "line",
    x1: xa,
    y1: ya,
    x2: xb,
    y2: yb,
    width: m.thinLine,
    paint: "text",
  });
  const out = [line(a, hook, a, y), line(b, hook, b, y)];
  if (gapL > a) out.push(line(a, y, gapL, y));
  if (gapR < b) out.push(line(gapR, y, b, y));
  return out;
}

// A stem of a band reaching the frets starts 7 beyond the note farthest from the band and runs
// through the chord in pieces that keep 7 from each note (pieces under 2 dropped); halves and
// wholes start 18 into the band; stems of other bands fill their band.
export function stemPieces(band: Band, sign: number, ys: readonly number[] | undefined): [number, number][] {
  if (!band.reaching) return [[band.start, band.end]];
  if (!ys || ys.length === 0) return [[band.start + sign * m.halfStemGap, band.end]];
  // a single note (most beats) needs no set or sort
  const order = ys.length === 1 ? ys : [...new Set(ys)].sort((a, b) => sign * (a - b));
  const out: [number, number][] = [];
  order.forEach((y, i) => {
    const from = y + sign * m.stemGap;
    const to = i + 1 < order.length ? order[i + 1]! - sign * m.stemGap : band.end;
    if (sign * (to - from) >= 2 || i + 1 === order.length) out.push([from, to]);
  });
  return out;
}

interface Stem {
  x: number;
  start: number;
  // its pieces, or null for a stem of one piece from start to end
  pieces: [number, number][] | null;
  end: number;
  beat: TabBeat;
}

// whether another voice of the staff plays notes in the column starting at this tick
function othersPlay(columns: readonly Column[], staff: number, voice: number, start: number): boolean {
  for (const c of columns)
    if (
      c.start === start &&
      c.beats.some((pb) => pb.staff === staff && pb.voice !== voice && !pb.beat.rest && pb.beat.notes.length > 0)
    )
      return true;
  return false;
}

// Stems, beams, flags, rests and tuplet numbers of one voice's band; answers how far it reaches.
function drawRhythm(
  ctx: LineContext,
  staff: number,
  band: Band,
  shape: Shape,
  outer: Map<TabBeat, number[]>,
  out: Glyph[],
): number {
  const sign = band.below ? 1 : -1;
  const edge = band.below ? shape.height : 0;
  let reach = band.end;
  for (const b of ctx.bars) {
    if (b.plan.rest) continue;
    const mb = ctx.model.masterBars[b.index]!;
    const bar = ctx.track.staves[staff]?.bars[b.index];
    const voice = bar?.voices.find((v) => v.index === band.voice);
    if (!voice) continue;
    const xOf = new Map<TabBeat, number>();
    const columns = b.plan.columns;
    for (let k = 0; k < columns.length; k++)
      for (const pb of columns[k]!.beats) if (pb.staff === staff && pb.voice === band.voice) xOf.set(pb.beat, b.colX[k]!);
    let mains = 0;
    for (const bt of voice.beats) if (!bt.grace) mains++;
    for (const beat of voice.beats) {
      if (beat.grace || !beat.rest) continue;
      const alone = mains === 1;
      const x = alone ? b.lead + (b.x + b.width - b.closing.tail - b.lead) / 2 : (xOf.get(beat) ?? b.lead);
      const name = restGlyph(beat.duration, 1);
      let y = (band.start + band.end) / 2;
      if (band.reaching)
        y = othersPlay(columns, staff, band.voice, beat.start) ? edge + sign * 0.55 * m.stemBelow : shape.height / 2;
      const gx = x - glyphAdvance(name, m.musicSize) / 2;
      out.push({ kind: "music", name, x: gx, y, size: m.musicSize, paint: "text" });
      for (let d = 0; d < beat.dots; d++) {
        const cx = gx + glyphAdvance(name, m.musicSize) + 3 + 1.4 + 4 * d;
        out.push({ kind: "ellipse", cx, cy: y, rx: 1.4, ry: 1.4, width: 0, paint: "text" });
      }
    }
    for (const group of beamGroups(voice.beats, mb, ctx.style.beamsOverRests)) {
      const stems: Stem[] = [];
      for (const bt of group.beats) {
        if (bt.rest) continue;
        const x = xOf.get(bt) ?? b.lead;
        const ys = bt.duration <= 2 ? undefined : outer.get(bt);
        // stemPieces' one piece of a stem beside a single note or none, without its lists
        if (band.reaching && ys && ys.length > 1) {
          const pieces = stemPieces(band, sign, ys);
          stems.push({ x, start: pieces[0]?.[0] ?? band.end, pieces, end: band.end, beat: bt });
        } else {
          const start = !band.reaching
            ? band.start
            : ys?.length === 1
              ? ys[0]! + sign * m.stemGap
              : band.start + sign * m.halfStemGap;
          stems.push({ x, start, pieces: null, end: band.end, beat: bt });
        }
      }
      if (stems.length === 0) continue;
      for (const s of stems) {
        if (s.beat.duration < 2) continue;
        if (s.pieces)
          for (const [y1, y2] of s.pieces) out.push({ kind: "line", x1: s.x, y1, x2: s.x, y2, width: m.thinLine, paint: "text" });
        else out.push({ kind: "line", x1: s.x, y1: s.start, x2: s.x, y2: s.end, width: m.thinLine, paint: "text" });
        if (s.beat.tremolo)
          out.push(centredGlyph(`tremolo${Math.min(4, Math.max(1, s.beat.tremolo))}`, s.x, (s.start + band.end) / 2));
        for (let d = 0; d < s.beat.dots; d++) {
          const cy = band.end - sign * (Math.max(beamCount(s.beat.duration), 1) * 6 + 1);
          out.push({ kind: "ellipse", cx: s.x + 4 + 4 * d, cy, rx: 1.4, ry: 1.4, width: 0, paint: "text" });
        }
      }
      // rests break the beams unless they may run over them
      const runs: Stem[][] = [];
      let current: Stem[] = [];
      // the stems are the group's beats other than rests, in order
      let next = 0;
      for (const bt of group.beats) {
        const st = bt.rest ? undefined : stems[next++];
        if (st) current.push(st);
        else if (!ctx.style.beamsOverRests && !group.forced && current.length > 0) {
          runs.push(current);
          current = [];
        }
      }
      if (current.length > 0) runs.push(current);
      for (const run of runs) {
        if (run.length === 1) {
          const s = run[0]!;
          const count = beamCount(s.beat.duration);
          if (count > 0) {
            const name = flagName(count, !band.below);
            // the flag's stem anchor on the stem's end
            const anchor = glyphInfo(name).anchors?.[band.below ? "stemDownSW" : "stemUpNW"] ?? [0, 0];
            const k = m.musicSize / 4;
            const x = s.x - m.thinLine / 2 - anchor[0] * k;
            out.push({ kind: "music", name, x, y: band.end + anchor[1] * k, size: m.musicSize, paint: "text" });
          }
        } else {
          let levels = -Infinity;
          for (const s of run) levels = Math.max(levels, beamCount(s.beat.duration));
          for (let level = 1; level <= levels; level++) {
            const y = band.end - sign * (level - 1) * 6 - (band.below ? m.beamThickness : 0);
            run.forEach((s, i) => {
              if (beamCount(s.beat.duration) < level) return;
              const next = run[i + 1];
              if (next && beamCount(next.beat.duration) >= level) {
                out.push({ kind: "rect", x: s.x, y, w: next.x - s.x, h: m.beamThickness, paint: "text" });
                return;
              }
              const prev = run[i - 1];
              if (prev && beamCount(prev.beat.duration) >= level) return;
              const w = m.partialBeam;
              out.push({ kind: "rect", x: i === 0 ? s.x : s.x - w, y, w, h: m.beamThickness, paint: "text" });
            });
          }
        }
      }
      if (group.tuplet && group.beats.length > 1) {
        const x1 = stems[0]!.x;
        const x2 = stems[stems.length - 1]!.x;
        const y = band.end + sign * 6;
        if (ctx.style.tupletBrackets)
          out.push(...tupletBracket(x1, x2, y, sign, ctx.measureText(group.tuplet, { size: m.tupletSize, italic: true })));
        out.push({
          kind: "text",
          x: (x1 + x2) / 2,
          y,
          text: group.tuplet,
          size: m.tupletSize,
          italic: true,
          anchor: "middle",
          paint: "text",
          part: "tuplet",
        });
        reach = band.end + sign * 12;
      }
    }
  }
  return band.below ? Math.max(reach, edge) : Math.min(reach, edge);
}

export const fretTextHeight = textHeight(m.fretSize);
