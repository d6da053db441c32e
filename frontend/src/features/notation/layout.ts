// Laying out one track: views, bar plans, line breaking, the staves of each line, the rows of
// marks above and below them, staff positions, bar numbers and braces.
import type { TabBar, TabModel, TabTrack } from "../../score/tabModel";
import { barLength } from "./beams";
import { type Glyph, type Line, type LineBeat, type Mark, type PlacedMark, moveGlyph, shiftGlyph, wholeText } from "./elements";
import { standardFontSize, standardMetrics, tabMetrics as m, textHeight } from "./metrics";
import { type BarPlan, type Measurer, barFurniture, breakLines, multirestPlan, planBar, restGroups } from "./plan";
import { drawStandardStaff, headerWidthOf, standardMeasurer } from "./standardStaff";
import type { LineContext, MeasureText, PlacedBar, StaffDrawing, View } from "./staffTypes";
import { beatMarks, drawTabStaff, tabMeasurer, tabShape } from "./tabStaff";
import { trackChains } from "./tabArcs";
import { glyphAdvance, glyphInfo } from "./glyphs";
import { type Ink, addInk, glyphBox, mergeInk, noInk } from "./bounds";

export type Notation = "tab" | "notes";

export function viewsOf(track: TabTrack, notation: Notation): View[] {
  if (track.percussion) return [{ kind: "percussion", staff: 0 }];
  if (track.staves.length > 1) return track.staves.map((_, staff) => ({ kind: "standard", staff }));
  if (track.strings.length === 0 || notation === "notes") return [{ kind: "standard", staff: 0 }];
  return [{ kind: "tab", staff: 0 }];
}

const aboveOrder = [
  "tempo",
  "tripletFeel",
  "freeTime",
  "section",
  "direction",
  "text",
  "timer",
  "chord",
  "barre",
  "ending",
  "fermata",
  "whammy",
  "harmonic",
  "ornament",
  "rasgueado",
  "trill",
  "octave",
  "slapPop",
  "deadSlap",
  "leftHandTap",
  "tap",
  "vibrato",
  "whammyVibrato",
  "fade",
  "letRing",
  "palmMute",
  "pickScrape",
  "stringNumber",
  "wah",
  "golpe",
  "repeatCount",
  "bend",
];
const nearestGroup = ["accent", "legato", "slide", "multirest"];

// Row groups from the staff outward.
// The orders are fixed, so each is made once; with it, the group of each kind.
interface RowGroups {
  order: string[][];
  groupOf: Map<string, number[]>;
}
// by view kind: first view above, first below, other above, other below
const orders = new Map<string, (RowGroups | undefined)[]>();

function rowGroups(view: View, first: boolean, side: "above" | "below"): RowGroups {
  let perKind = orders.get(view.kind);
  if (!perKind) orders.set(view.kind, (perKind = []));
  const slot = (first ? 0 : 2) + (side === "above" ? 0 : 1);
  let known = perKind[slot];
  if (!known) {
    const order = makeRowOrder(view, first, side);
    const groupOf = new Map<string, number[]>();
    order.forEach((group, gi) => {
      for (const kind of group) groupOf.set(kind, [...(groupOf.get(kind) ?? []), gi]);
    });
    perKind[slot] = known = { order, groupOf };
  }
  return known;
}

export function rowOrder(view: View, first: boolean, side: "above" | "below"): string[][] {
  return rowGroups(view, first, side).order.map((group) => [...group]);
}

function makeRowOrder(view: View, first: boolean, side: "above" | "below"): string[][] {
  const farToNear = (kinds: string[]) => [...kinds].reverse().map((k) => [k]);
  if (view.kind === "tab") return side === "above" ? [nearestGroup, ...farToNear(aboveOrder)] : [["pickStroke"]];
  if (!first) return side === "above" ? [["octave", "multirest"]] : [["dynamic", "hairpin"], ["octaveBelow"]];
  if (side === "below") return [["dynamic", "hairpin"], ["octaveBelow"], ["pickStroke"]];
  const skip = new Set(["accent", "bend", "palmMute"]);
  return [nearestGroup.filter((k) => !skip.has(k)), ...farToNear(aboveOrder.filter((k) => !skip.has(k)))];
}

export interface Stacked {
  glyphs: Glyph[];
  boxes: PlacedMark[];
  extent: number;
  // the glyphs' ink, as inkRange finds it
  ink: Ink;
}

// Greedy packing of each row group's marks into rows; above, rows grow upwards from start.
export function stackRows(
  marks: readonly Mark[],
  side: "above" | "below",
  start: number,
  order: readonly string[][],
  rowBase = 0,
): Stacked {
  const groupOf = new Map<string, number[]>();
  order.forEach((group, gi) => {
    for (const kind of group) groupOf.set(kind, [...(groupOf.get(kind) ?? []), gi]);
  });
  return stackGroups(marks, side, start, order, groupOf, rowBase);
}

function stackGroups(
  marks: readonly Mark[],
  side: "above" | "below",
  start: number,
  order: readonly (readonly string[])[],
  groupOf: ReadonlyMap<string, readonly number[]>,
  rowBase: number,
): Stacked {
  const glyphs: Glyph[] = [];
  const boxes: PlacedMark[] = [];
  const ink = noInk();
  let used = 0;
  let row = rowBase;
  // each group's marks in their given order, found in one pass over the marks (the sort is stable)
  const byGroup: (Mark[] | undefined)[] = new Array(order.length);
  for (const mk of marks) {
    const groups = groupOf.get(mk.kind);
    if (groups) for (const gi of groups) (byGroup[gi] ??= []).push(mk);
  }
  for (let gi = 0; gi < order.length; gi++) {
    const mine = byGroup[gi];
    if (!mine) continue;
    if (mine.length > 1) mine.sort((a, b) => a.x - b.x);
    const rows: { end: number; h: number; marks: Mark[] }[] = [];
    for (const mk of mine) {
      let target: { end: number; h: number; marks: Mark[] } | undefined;
      for (const rw of rows)
        if (mk.x >= rw.end + m.markGap) {
          target = rw;
          break;
        }
      if (!target) rows.push((target = { end: -Infinity, h: 0, marks: [] }));
      target.marks.push(mk);
      target.end = mk.x + mk.w;
      target.h = Math.max(target.h, mk.h);
    }
    for (const rw of rows) {
      used += boxes.length === 0 ? (side === "above" ? m.staffGap : m.rowGap) : m.betweenRows;
      const centre = side === "above" ? start - used - rw.h / 2 : start + used + rw.h / 2;
      used += rw.h;
      for (const mk of rw.marks) {
        if (mk.place) {
          const placed = mk.place(centre, ink);
          addInk(placed, ink, false);
          for (const g of placed) glyphs.push(g);
        } else {
          const from = glyphs.length;
          // a mark in one row group is placed once: its glyphs move where they are
          const once = groupOf.get(mk.kind)!.length === 1;
          for (const g of mk.glyphs) glyphs.push(once ? moveGlyph(g, 0, centre) : shiftGlyph(g, 0, centre));
          addInk(glyphs.slice(from), ink);
        }
        boxes.push({ kind: mk.kind, row, x: mk.x, y: centre - mk.h / 2, w: mk.w, h: mk.h });
      }
      row++;
    }
  }
  return { glyphs, boxes, extent: used, ink };
}

// A mark's box takes in all its glyphs (a tempo's note rises above its text), and the mark moves
// inside the line, so its row counts what it draws and nothing hangs past the line's ends.
function fitMark(mk: Mark, measureText: MeasureText, lineWidth: number): Mark {
  if (mk.place || mk.glyphs.length === 0) return mk;
  let x1 = mk.x;
  let x2 = mk.x + mk.w;
  let reach = mk.h / 2;
  // a stroke's half width past the box is no overhang
  const slack = 1;
  for (const g of mk.glyphs) {
    const b = glyphBox(g, measureText);
    if (b.x1 < x1 - slack) x1 = b.x1;
    if (b.x2 > x2 + slack) x2 = b.x2;
    if (-b.y1 > reach + slack) reach = -b.y1;
    if (b.y2 > reach + slack) reach = b.y2;
  }
  const dx = x2 - x1 > lineWidth ? -x1 : Math.min(Math.max(0, -x1), lineWidth - x2) || (x1 < 0 ? -x1 : 0);
  // the mark's glyphs are its own
  const glyphs = dx === 0 ? mk.glyphs : mk.glyphs.map((g) => moveGlyph(g, dx, 0));
  return { ...mk, x: x1 + dx, w: x2 - x1, h: 2 * reach, glyphs };
}

function textMark(
  kind: string,
  x: number,
  text: string,
  measureText: MeasureText,
  opts: { size?: number; bold?: boolean; italic?: boolean; paint?: "text" | "accent"; anchor?: "start" | "middle" } = {},
): Mark {
  const size = opts.size ?? m.labelSize;
  const w = measureText(text, { size, bold: opts.bold, italic: opts.italic });
  const left = opts.anchor === "middle" ? x - w / 2 : x;
  return {
    kind,
    x: left,
    w,
    h: textHeight(size),
    glyphs: [
      {
        kind: "text",
        x: left,
        y: 0,
        text,
        size,
        bold: opts.bold,
        italic: opts.italic,
        anchor: "start",
        paint: opts.paint ?? "text",
      },
    ],
  };
}

function chordName(name: string): string {
  return name.replace(/([A-G])b|b(?=\d)/g, (_, letter: string | undefined) => (letter ? `${letter}♭` : "♭")).replace(/#/g, "♯");
}

// The dashed "accel" or "rall" span of a gradual tempo change, from `start` to the next change or
// the line's end.
function tempoSpan(ctx: LineContext, bar: number, index: number, start: number): { glyphs: Glyph[]; end: number } | null {
  const mbs = ctx.model.masterBars;
  const from = mbs[bar]!.tempos[index]!;
  let next: { bar: number; position: number; bpm: number } | null = null;
  for (let i = bar; i < mbs.length && !next; i++) {
    const later = mbs[i]!.tempos.filter((_, k) => i > bar || k > index);
    if (later[0]) next = { bar: i, position: later[0].position, bpm: later[0].bpm };
  }
  if (!next || next.bpm === from.bpm) return null;
  const last = ctx.bars[ctx.bars.length - 1]!;
  const placed = ctx.bars.find((pb) => pb.index === next.bar);
  const end = placed ? placed.x + Math.min(Math.max(next.position, 0), 1) * placed.width : last.x + last.width;
  const text = next.bpm > from.bpm ? "accel" : "rall";
  const tw = ctx.measureText(text, { size: m.labelSize, italic: true });
  const glyphs: Glyph[] = [
    { kind: "text", x: start, y: 0, text, size: m.labelSize, italic: true, anchor: "start", paint: "accent" },
  ];
  if (end > start + tw + 4)
    glyphs.push({ kind: "line", x1: start + tw + 2, y1: 0, x2: end, y2: 0, width: m.thinLine, paint: "accent", dashed: true });
  return { glyphs, end: Math.max(end, start + tw) };
}

// Marks over the bars: sections, tempo changes, repeat counts, endings, chord names, texts.
function annotations(ctx: LineContext, views: readonly View[]): Mark[] {
  const out: Mark[] = [];
  const { model, measureText } = ctx;
  const mbs = model.masterBars;
  let lastTempo: string | null = null;
  for (let i = 0; i < ctx.bars[0]!.index; i++)
    for (const t of mbs[i]!.tempos) if (t.visible) lastTempo = t.text || String(Math.round(t.bpm));
  ctx.bars.forEach((b, bi) => {
    const mb = mbs[b.index]!;
    if (mb.section) {
      const label = mb.section.marker;
      const size = m.sectionSize;
      const h = textHeight(size);
      const g: Glyph[] = [];
      let w = 0;
      if (label) {
        const bw = Math.max(h, measureText(label, { size, bold: true }) + 6);
        g.push({
          kind: "path",
          d: `M${b.x},${-h / 2} L${b.x + bw},${-h / 2} L${b.x + bw},${h / 2} L${b.x},${h / 2} Z`,
          width: 1,
          paint: "accent",
          fill: false,
        });
        g.push({ kind: "text", x: b.x + bw / 2, y: 0, text: label, size, bold: true, anchor: "middle", paint: "accent" });
        w = bw + 4;
      }
      if (mb.section.text) {
        g.push({ kind: "text", x: b.x + w, y: 0, text: mb.section.text, size, anchor: "start", paint: "accent" });
        w += measureText(mb.section.text, { size });
      }
      out.push({ kind: "section", x: b.x, w, h, glyphs: g });
    }
    for (const [ti, t] of mb.tempos.entries()) {
      if (!t.visible) continue;
      const label = t.text || String(Math.round(t.bpm));
      if (label === lastTempo) continue;
      lastTempo = label;
      // positions are fractions of the bar
      const frac = Math.min(Math.max(t.position, 0), 1);
      const x = b.x + (bi === 0 && frac === 0 ? 3 : frac * b.width);
      const size = m.labelSize;
      const g: Glyph[] = [];
      let w = 0;
      if (t.text) {
        g.push({ kind: "text", x, y: 0, text: t.text, size, bold: true, anchor: "start", paint: "accent" });
        w += measureText(t.text, { size, bold: true }) + 4;
      }
      g.push({ kind: "music", name: "metNoteQuarterUp", x: x + w, y: m.tempoNoteDrop, size: m.musicSize, paint: "accent" });
      w += glyphAdvance("metNoteQuarterUp", m.musicSize) + 2;
      const { num, den } = mb.timeSignature;
      const dotted = ctx.style.dottedTempo && den === 8 && num > 3 && num % 3 === 0;
      if (dotted) {
        g.push({ kind: "music", name: "metAugmentationDot", x: x + w, y: m.tempoNoteDrop, size: m.musicSize, paint: "accent" });
        w += glyphAdvance("metAugmentationDot", m.musicSize) + 2;
      }
      const bpm = `= ${Math.round(dotted ? (t.bpm * 2) / 3 : t.bpm)}`;
      g.push({ kind: "text", x: x + w, y: 0, text: bpm, size, anchor: "start", paint: "accent" });
      w += measureText(bpm, { size });
      const span = t.linear ? tempoSpan(ctx, b.index, ti, x + w + 4) : null;
      if (span) {
        g.push(...span.glyphs);
        w = span.end - x;
      }
      out.push({ kind: "tempo", x, w, h: 18, glyphs: g });
    }
    const next = mbs[b.last + 1];
    const closing = mbs[b.last]!;
    if (closing.repeatCount > 2 && !(next && next.endings.length > 0))
      out.push(
        textMark(
          "repeatCount",
          b.x + b.width - measureText(`×${closing.repeatCount}`, { size: m.labelSize }),
          `×${closing.repeatCount}`,
          measureText,
        ),
      );
    if (mb.endings.length > 0) {
      const label = mb.endings.map((e) => `${e}.`).join(", ");
      const h = textHeight(m.labelSize);
      out.push({
        kind: "ending",
        x: b.x,
        w: b.width,
        h,
        glyphs: [
          {
            kind: "path",
            d: `M${b.x + 1},${h / 2} L${b.x + 1},${-h / 2} L${b.x + b.width - 2},${-h / 2}${closing.repeatCount > 0 ? ` L${b.x + b.width - 2},${h / 2}` : ""}`,
            width: 1,
            paint: "text",
            fill: false,
          },
          { kind: "text", x: b.x + 4, y: 1, text: label, size: m.labelSize, anchor: "start", paint: "text" },
        ],
      });
    }
    if (b.plan.rest) return;
    const staff = views[0]!.staff;
    b.plan.columns.forEach((c, k) => {
      const x = b.colX[k]!;
      let chord: string | null = null;
      let text: string | null = null;
      for (const pb of c.beats) {
        if (pb.staff !== staff) continue;
        chord ??= pb.beat.chord;
        text ??= pb.beat.text;
      }
      if (chord) out.push(textMark("chord", x, chordName(chord), measureText, { bold: true, anchor: "middle" }));
      if (text) out.push(textMark("text", x, text, measureText, { italic: true }));
    });
  });
  return out;
}

// A simile bar shows its sign instead of what it stores (rests, as a rule).
function withoutSimileContent(track: TabTrack): TabTrack {
  if (!track.staves.some((st) => st.bars.some((b) => b.simileMark !== "none"))) return track;
  const staves = track.staves.map((st) => ({
    ...st,
    bars: st.bars.map((b) => (b.simileMark === "none" ? b : { ...b, voices: [] })),
  }));
  return { ...track, staves, bars: staves[0]?.bars ?? [] };
}

// The one-bar sign in the middle of its bar; the two-bar sign on the bar line between its two
// bars (kept inside the line when the first ends it).
function simileSigns(
  track: TabTrack,
  view: View,
  bars: readonly PlacedBar[],
  height: number,
  lineWidth: number,
  top: number,
): Glyph[] {
  const out: Glyph[] = [];
  const size = view.kind === "tab" ? m.musicSize : standardFontSize;
  for (const b of bars) {
    const kind = track.staves[view.staff]?.bars[b.index]?.simileMark ?? "none";
    if (kind !== "simple" && kind !== "firstOfDouble") continue;
    const name = kind === "simple" ? "repeat1Bar" : "repeat2Bars";
    const info = glyphInfo(name);
    const w = glyphAdvance(name, size);
    const centre = kind === "simple" ? b.lead + (b.x + b.width - b.lead) / 2 : Math.min(b.x + b.width, lineWidth - w / 2);
    const y = top + height / 2 + ((info.ne[1] + info.sw[1]) * size) / 8;
    out.push({ kind: "music", name, x: centre - w / 2, y, size, paint: "text" });
  }
  return out;
}

function measurersOf(
  views: readonly View[],
  ctx: Pick<LineContext, "model" | "track" | "style">,
  measureText: MeasureText,
  index: number,
  lineStart: boolean,
): Measurer[] {
  return views.map((v) =>
    v.kind === "tab"
      ? tabMeasurer(measureText, v.staff, trackChains(ctx.track, v.staff).held.get(index))
      : standardMeasurer(ctx, v, index, lineStart),
  );
}

export function layoutTrack(
  model: TabModel,
  trackIndex: number,
  width: number,
  measureText: MeasureText,
  views: readonly View[],
  // lay out only the lines of the first this many bars (the first screen, drawn before the rest)
  firstBars = Infinity,
): Line[] {
  const steps = layoutSteps(model, trackIndex, width, measureText, views, firstBars);
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
  }
}

// The same layout in steps: it pauses after each bar's plan and each staff's drawing, so that a
// page can lay out a track in short pieces between which it answers.
export function* layoutSteps(
  model: TabModel,
  trackIndex: number,
  width: number,
  measureText: MeasureText,
  views: readonly View[],
  firstBars = Infinity,
): Generator<void, Line[]> {
  const stored = model.tracks[trackIndex];
  if (!stored) throw new Error(`no track ${trackIndex}`);
  const track = withoutSimileContent(stored);
  if (views.length === 0) throw new Error("no views to lay out");
  if (!(width > 0) || !Number.isFinite(width)) throw new Error(`bad width ${width}`);
  const style = model.style;
  const base = { model, track, style };
  const timeSigSize = views[0]!.kind === "tab" ? tabShape(track).timeSigSize : 4 * standardMetrics.space;
  const allGroups = restGroups(model, track, style.multirests);
  const groups = Number.isFinite(firstBars) ? allGroups.filter(([a]) => a < firstBars) : allGroups;
  const furniture = model.masterBars.map((_, i) => barFurniture(model.masterBars, i, timeSigSize));
  const header = (i: number, start: boolean) => {
    let w = 0;
    for (const v of views) w = Math.max(w, headerWidthOf(base, v, i, start));
    return w;
  };

  const plans: (BarPlan | undefined)[] = [];
  const planOf = (k: number): BarPlan => {
    let p = plans[k];
    if (p) return p;
    const [a, b] = groups[k]!;
    const f = furniture[a]!;
    const head = { lead: f.lead + header(a, false), startLead: f.lead + header(a, true), tail: furniture[b]!.tail };
    const mb = model.masterBars[a]!;
    if (b > a) p = multirestPlan(a, b - a + 1, barLength(mb), head);
    else {
      const staffBars: { staff: number; bar: TabBar }[] = [];
      for (const v of views) {
        const bar = track.staves[v.staff]?.bars[a];
        if (bar) staffBars.push({ staff: v.staff, bar });
      }
      // standard-staff extents do not depend on the line start except for accidentals of ties
      p = planBar(a, staffBars, barLength(mb), head, measurersOf(views, base, measureText, a, false));
    }
    plans[k] = p;
    return p;
  };

  // the mark kinds each view has rows for above its staff
  const rowKinds = views.map((v, k) => rowGroups(v, k === 0, "above").groupOf);
  for (let k = 0; k < groups.length; k++) {
    planOf(k);
    yield;
  }
  const broken = breakLines(groups.length, width, planOf);
  const lines: Line[] = [];
  let top = 0;
  for (const bl of broken) {
    const bars: PlacedBar[] = [];
    let x = 0;
    for (let k = bl.first; k <= bl.last; k++) {
      const plan = planOf(k);
      const [a, b] = groups[k]!;
      const lineStart = k === bl.first;
      const widths = bl.widths[k - bl.first]!;
      const leadW = lineStart ? plan.startLead : plan.lead;
      const start = x + leadW + m.barStart;
      const colX: number[] = [];
      let cx = start + (plan.columns[0]?.left ?? 0);
      for (const w of widths) {
        colX.push(cx);
        cx += w;
      }
      const w = cx - x + plan.tail;
      bars.push({
        index: a,
        last: b,
        plan,
        x,
        width: w,
        lead: start,
        colX,
        furniture: furniture[a]!,
        closing: furniture[b]!,
        header: header(a, lineStart),
        lineStart,
        ends: [],
      });
      x += w;
    }
    // one context for the first view and one for the others, shared by everything drawn on the line
    const firstCtx: LineContext = { model, track, style, bars, width: x, measureText, first: true };
    const otherCtx: LineContext = { model, track, style, bars, width: x, measureText, first: false };
    const drawings: StaffDrawing[] = [];
    for (let vi = 0; vi < views.length; vi++) {
      const v = views[vi]!;
      const ctx = vi === 0 ? firstCtx : otherCtx;
      drawings.push(v.kind === "tab" ? drawTabStaff(ctx, v.staff) : drawStandardStaff(ctx, v));
      yield;
    }
    const notes = annotations(firstCtx, views);
    // each mark of the track's beats goes to the first view with a row for its kind
    const beatMarksOf: Mark[][] = [];
    for (let vi = 0; vi < views.length; vi++) beatMarksOf.push([]);
    for (let vi = 0; vi < views.length; vi++) {
      const staff = views[vi]!.staff;
      if (views.findIndex((v) => v.staff === staff) !== vi) continue;
      for (const mk of beatMarks(firstCtx, staff, x)) {
        let to = 0;
        while (to < rowKinds.length && !rowKinds[to]!.has(mk.kind)) to++;
        if (to < rowKinds.length) beatMarksOf[to]!.push(mk);
      }
    }

    let glyphs: Glyph[] = [];
    // whatever reaches past the staves and rows (bar numbers, arcs over the top string, clefs)
    // still counts in the line's height
    const ink = noInk();
    const rows: PlacedMark[] = [];
    const staves: Line["staves"] = [];
    let cursor = 0;
    let firstTop = 0;
    for (let vi = 0; vi < drawings.length; vi++) {
      const d = drawings[vi]!;
      const view = views[vi]!;
      const aboveMarks: Mark[] = [];
      for (const mk of d.marks) aboveMarks.push(fitMark(mk, measureText, x));
      for (const mk of beatMarksOf[vi]!) aboveMarks.push(fitMark(mk, measureText, x));
      if (vi === 0) for (const mk of notes) aboveMarks.push(fitMark(mk, measureText, x));
      const belowMarks: Mark[] = [];
      for (const mk of d.marksBelow) belowMarks.push(fitMark(mk, measureText, x));
      const above = rowGroups(view, vi === 0, "above");
      const below = rowGroups(view, vi === 0, "below");
      const up = stackGroups(aboveMarks, "above", -d.above, above.order, above.groupOf, 100 * vi);
      const down = stackGroups(belowMarks, "below", d.shape.height + d.below, below.order, below.groupOf, 100 * vi + 50);
      yield;
      let staffTop: number;
      if (vi === 0) {
        firstTop = d.above + up.extent + m.rowGap;
        staffTop = 0;
      } else staffTop = cursor + standardMetrics.staveGap + up.extent + d.above;
      cursor = staffTop + d.shape.height + d.below + down.extent;
      staves.push({ top: staffTop, height: d.shape.height });
      const signs = simileSigns(track, view, bars, d.shape.height, x, staffTop);
      for (const g of signs) glyphs.push(g);
      addInk(signs, ink);
      if (staffTop === 0) {
        addInk(d.glyphs, ink, !d.pathInk);
        // the first staff's drawing is the line's to keep: its list goes on as the line's
        if (glyphs.length === 0) glyphs = d.glyphs;
        else for (const g of d.glyphs) glyphs.push(g);
        for (const list of [up.glyphs, down.glyphs]) for (const g of list) glyphs.push(g);
        if (d.pathInk) mergeInk(ink, d.pathInk);
        mergeInk(ink, up.ink);
        mergeInk(ink, down.ink);
      } else {
        const from = glyphs.length;
        for (const list of [d.glyphs, up.glyphs, down.glyphs]) for (const g of list) glyphs.push(shiftGlyph(g, 0, staffTop));
        addInk(glyphs.slice(from), ink);
      }
      // the boxes are the stacking's own
      for (const list of [up.boxes, down.boxes])
        for (const bx of list) {
          bx.y += staffTop;
          rows.push(bx);
        }
      if (vi === 0 && style.barNumbers !== "none") {
        const y = -d.above - 5.2;
        const from = glyphs.length;
        for (let bi = 0; bi < bars.length; bi++) {
          if (style.barNumbers === "lineStart" && bi > 0) break;
          const b = bars[bi]!;
          glyphs.push({
            kind: "text",
            x: b.x,
            y,
            text: wholeText(b.index + 1),
            size: m.barNumberSize,
            anchor: bi === 0 ? "start" : "middle",
            paint: "muted",
            part: "barNumber",
          });
        }
        addInk(glyphs.slice(from), ink);
      }
    }
    if (views.length > 1) {
      const from = glyphs.length;
      const lastStaff = staves[staves.length - 1]!;
      const h = lastStaff.top + lastStaff.height;
      const size = h;
      glyphs.push({
        kind: "music",
        name: "brace",
        x: -standardMetrics.braceGap - glyphAdvance("brace", size),
        y: h,
        size,
        paint: "text",
      });
      if (style.barLinesThrough) {
        for (let s = 0; s + 1 < staves.length; s++) {
          const y1 = staves[s]!.top + staves[s]!.height;
          const y2 = staves[s + 1]!.top;
          glyphs.push({ kind: "line", x1: 0, y1, x2: 0, y2, width: m.thinLine, paint: "barLine" });
          for (const b of bars)
            glyphs.push({ kind: "line", x1: b.x + b.width, y1, x2: b.x + b.width, y2, width: m.thinLine, paint: "barLine" });
        }
      }
      addInk(glyphs.slice(from), ink);
    }
    const beats: LineBeat[] = [];
    const firstStaff = views[0]!.staff;
    for (const b of bars) {
      if (b.plan.rest) continue;
      const mb = model.masterBars[b.index]!;
      // a simile bar's cursor stop is its start, where its sign stands for the repeated notes
      if ((track.staves[firstStaff]?.bars[b.index]?.simileMark ?? "none") !== "none")
        beats.push({ bar: b.index, voice: 0, tick: mb.start, x: b.colX[0] ?? b.lead });
      const columns = b.plan.columns;
      for (let k = 0; k < columns.length; k++)
        for (const pb of columns[k]!.beats)
          if (pb.staff === firstStaff)
            beats.push({ bar: b.index, voice: pb.voice, tick: mb.start + pb.beat.start, x: b.colX[k]! });
    }
    // beats come in time order but for voices sharing a column
    let ordered = true;
    for (let i = 1; i < beats.length && ordered; i++) {
      const p = beats[i - 1]!;
      const q = beats[i]!;
      if (p.tick > q.tick || (p.tick === q.tick && p.voice > q.voice)) ordered = false;
    }
    if (!ordered) beats.sort((p, q) => p.tick - q.tick || p.voice - q.voice);
    const inkTop = ink.top < 0 ? ink.top : 0;
    const inkBottom = ink.bottom > cursor ? ink.bottom : cursor;
    firstTop = Math.max(firstTop, -inkTop + 1);
    const height = firstTop + Math.max(cursor, inkBottom + 1) + m.lineGap;
    lines.push({
      top,
      height,
      width: x,
      staffTop: firstTop,
      staves,
      bars: bars.map((b) => ({ index: b.index, last: b.last, x: b.x, width: b.width })),
      beats,
      glyphs,
      rows,
    });
    top += height;
    yield;
  }
  return lines;
}
