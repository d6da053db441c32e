// Ties, hammer-on and pull-off arcs, grace arcs and slides between the notes of one tab line, and
// the walk over the whole track that finds held notes, bent ties and bend chains.
import type { CurvePoint, TabBeat, TabNote, TabTrack } from "../../score/tabModel";
import { type Ink, arcInk, triangleInk } from "./bounds";
import { type Glyph, type Mark, r, rs } from "./elements";
import { tabMetrics as m, textHeight } from "./metrics";
import type { MeasureText } from "./staffTypes";

export interface PlacedNote {
  voice: number;
  string: number;
  x: number;
  // half the fret text's width, 0 when the text is hidden
  half: number;
  note: TabNote;
  beat: TabBeat;
  grace: boolean;
  bar: number;
  // where its beat ends: the next beat of its voice, or the bar's end
  end: number;
}

export interface Held {
  voice: number;
  string: number;
  fret: number;
  moved: boolean;
}

export type ChainState = "start" | "continue";

export interface TrackChains {
  // per bar index, the ties that run across the bar's start without a note there
  held: Map<number, Held[]>;
  // bend chain state of each bent or continuing note, with the bend value reached before it
  chain: Map<TabNote, { state: ChainState; reached: number }>;
  // tie origins whose tie is bent, and the destinations of those ties
  bentTies: Set<TabNote>;
  bentDestinations: Set<TabNote>;
}

// A bend's start, middle and end in hundredths of a whole step; null for a bend that stays at 0.
export function bendShape(points: readonly CurvePoint[]): { o: number; m: number; d: number } | null {
  if (points.length === 0) return null;
  const o = points[0]!.value * 25;
  const d = points[points.length - 1]!.value * 25;
  let hi = -Infinity;
  let lo = Infinity;
  for (const p of points) {
    hi = Math.max(hi, p.value * 25);
    lo = Math.min(lo, p.value * 25);
  }
  const mid = hi > o && hi > d ? hi : lo < o && lo < d ? lo : (o + d) / 2;
  if (o === 0 && mid === 0 && d === 0) return null;
  return { o, m: mid, d };
}

// The chains of the track laid out last, by staff, for its relayouts at another width (one track
// at a time: a table of every track ever laid out would only grow between collections).
let chainsOf: { track: TabTrack; byStaff: Map<number, TrackChains> } | null = null;

export function trackChains(track: TabTrack, staff: number): TrackChains {
  if (chainsOf?.track !== track) chainsOf = { track, byStaff: new Map() };
  const perStaff = chainsOf.byStaff;
  const known = perStaff.get(staff);
  if (known) return known;
  const out: TrackChains = { held: new Map(), chain: new Map(), bentTies: new Set(), bentDestinations: new Set() };
  // the last note on each voice's string, kept in one record per string
  const last = new Map<number, { note: TabNote; bar: number; bentIn: boolean; chained: boolean; reached: number }>();
  for (const bar of track.staves[staff]?.bars ?? [])
    for (const voice of bar.voices)
      for (const beat of voice.beats) {
        if (beat.grace) continue;
        for (const n of beat.notes) {
          if (n.string < 0) continue;
          const key = noteKey(voice.index, n.string);
          const prev = last.get(key);
          const tied = n.tieFrom && prev !== undefined && prev.note.tieTo;
          let bentIn = false;
          if (tied) {
            for (let b = prev.bar + 1; b <= bar.index; b++) {
              if (b === bar.index && beat.start === 0) continue;
              let list = out.held.get(b);
              if (!list) out.held.set(b, (list = []));
              list.push({ voice: voice.index, string: n.string, fret: n.fret, moved: n.moved !== null });
            }
            bentIn = prev.note.bend !== null || n.bend !== null || prev.bentIn;
            if (bentIn) {
              out.bentTies.add(prev.note);
              out.bentDestinations.add(n);
            }
          }
          const shape = n.bend ? bendShape(n.bend.points) : null;
          const slidOut = n.slideOut === "outUp" || n.slideOut === "outDown";
          const reached = prev?.reached ?? 0;
          let state: ChainState | null = null;
          if (n.tieFrom && prev?.chained && (shape !== null || !(n.legato !== null || slidOut))) state = "continue";
          else if (shape) state = "start";
          if (state) out.chain.set(n, { state, reached: state === "continue" ? reached : 0 });
          const record = prev ?? { note: n, bar: bar.index, bentIn, chained: false, reached: 0 };
          record.note = n;
          record.bar = bar.index;
          record.bentIn = bentIn;
          record.chained = state !== null;
          record.reached = shape ? shape.d : reached;
          if (!prev) last.set(key, record);
        }
      }
  perStaff.set(staff, out);
  return out;
}

// A filled arc between two quadratic curves from (x1, y) to (x2, y), bulging by h towards its side
// and `thickness` thick in the middle (a quadratic's middle lies halfway to its control point).
// With ink, its ink is noted there.
export function arcPath(x1: number, x2: number, y: number, h: number, below: boolean, thickness = 1.3, ink?: Ink): Glyph {
  const s = below ? 1 : -1;
  const mx = (x1 + x2) / 2;
  const outer = y + s * (2 * h + thickness);
  const inner = y + s * (2 * h - thickness);
  const ry = rs(y);
  const rmx = rs(mx);
  const rx1 = rs(x1);
  const d = `M${rx1},${ry} Q${rmx},${rs(outer)} ${rs(x2)},${ry} Q${rmx},${rs(inner)} ${rx1},${ry} Z`;
  if (ink) arcInk(ink, d, y, outer, inner);
  return { kind: "path", d, width: 0, paint: "text", fill: true };
}

// A filled head 4.5 long and 2.7 wide whose tip is (x, y), pointing along (dx, dy).
// With ink, its ink is noted there.
export function arrowHead(x: number, y: number, dx: number, dy: number, ink?: Ink): Glyph {
  // most heads point straight up or down, where the length is plain (hypot is slow)
  const len = (dx === 0 ? Math.abs(dy) : dy === 0 ? Math.abs(dx) : Math.hypot(dx, dy)) || 1;
  const ux = dx / len;
  const uy = dy / len;
  const bx = x - ux * 4.5;
  const by = y - uy * 4.5;
  const w = 2.7 / 2;
  const y1 = by + ux * w;
  const y2 = by - ux * w;
  const d = `M${rs(x)},${rs(y)} L${rs(bx - uy * w)},${rs(y1)} L${rs(bx + uy * w)},${rs(y2)} Z`;
  if (ink) triangleInk(ink, d, y, y1, y2);
  return { kind: "path", d, width: 0, paint: "text", fill: true };
}

// A slide between notes runs from 3 below to 3 above the string (or the reverse when falling).
export function slideLine(x1: number, x2: number, y: number, rising: boolean, rise = 6): Glyph {
  const d = rise / 2;
  return { kind: "line", x1, y1: y + (rising ? d : -d), x2, y2: y + (rising ? -d : d), width: m.slideLine, paint: "text" };
}

export function labelMark(kind: string, x: number, text: string, measureText: MeasureText): Mark {
  const w = measureText(text, { size: m.labelSize });
  return {
    kind,
    x: x - w / 2,
    w,
    h: textHeight(m.labelSize),
    glyphs: [{ kind: "text", x, y: 0, text, size: m.labelSize, anchor: "middle", paint: "text" }],
  };
}

export interface ArcFrame {
  strings: number;
  // every column of the line in x order, and where each bar but the last ends
  columns: readonly number[];
  barEnds: readonly number[];
  start: number;
  end: number;
  stemsToFrets: boolean;
  chains: TrackChains;
  // half text widths of held notes, by string and column x
  heldHalves: HalfWidths;
}

// By string, then by column x (numbers as keys: a text key would write the x, which is slow).
export type HalfWidths = Map<number, Map<number, number>>;

export function setHalf(table: HalfWidths, s: number, x: number, half: number) {
  let row = table.get(s);
  if (!row) table.set(s, (row = new Map()));
  row.set(x, half);
}

// a voice's string as one number (strings and voices are few)
export const noteKey = (voice: number, string: number) => voice * 1024 + string;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const lowerHalf = (strings: number, s: number) => s < Math.floor(strings / 2);
const belowHeight = (crowded: boolean, len: number) => (crowded ? 3 : Math.min(6, 3 + 0.06 * len));
const aboveTieHeight = (crowded: boolean, len: number) => (crowded ? 2.5 : clamp(0.15 * len, 2.5, 8));

interface ChainArc {
  string: number;
  x1: number;
  x2: number;
}

// The arcs' ink is noted in ink.
export function drawArcs(
  notes: readonly PlacedNote[],
  frame: ArcFrame,
  marks: Mark[],
  measureText: MeasureText,
  ink: Ink,
): Glyph[] {
  const out: Glyph[] = [];
  const n = frame.strings;
  const y = (s: number) => (n - 1 - s) * m.stringGap;
  const mains = new Map<number, PlacedNote[]>();
  const graces: PlacedNote[] = [];
  for (const p of notes) {
    if (p.grace) {
      graces.push(p);
      continue;
    }
    const key = noteKey(p.voice, p.string);
    let list = mains.get(key);
    if (!list) mains.set(key, (list = []));
    list.push(p);
  }
  // half the widest text on a string at a column, held notes' among them (only ties ask, so the
  // table is made at the first)
  let halves: HalfWidths | null = null;
  const halfAt = (s: number, x: number) => {
    if (!halves) {
      halves = new Map();
      for (const [string, row] of frame.heldHalves) halves.set(string, new Map(row));
      for (const p of notes) if (!p.grace) setHalf(halves, p.string, p.x, Math.max(halves.get(p.string)?.get(p.x) ?? 0, p.half));
    }
    return halves.get(s)?.get(x) ?? 0;
  };
  // a note on the string beside s (above it on the staff, or below) strictly between x1 and x2
  const crowded = (s: number, above: boolean, x1: number, x2: number) =>
    notes.some((p) => !p.grace && p.string === s + (above ? 1 : -1) && p.x > x1 && p.x < x2);

  // a chord's hammer-ons between the same two columns read one "H" (one "P"), not one a string
  // (the same x being the same x to the hundredth, as written)
  const labelled = new Set<number>();
  const legatoLabel = (x: number, text: "P" | "H") => {
    const key = Math.round(x * 100) * 2 + (text === "P" ? 1 : 0);
    if (labelled.has(key)) return;
    labelled.add(key);
    marks.push(labelMark("legato", x, text, measureText));
  };

  const chainArcs: ChainArc[] = [];
  for (const list of mains.values()) {
    list.sort((a, b) => a.x - b.x);
    const s = list[0]!.string;
    const sy = y(s);
    // one arc per pair of consecutive columns from xa to xb (xb being the line's end when the tie
    // goes on to the next line)
    const tie = (xa: number, xb: number, bent: boolean, open: boolean) => {
      const below = lowerHalf(n, s) || bent;
      const busy = crowded(s, !below, xa, xb);
      const cols = frame.columns.filter((c) => c >= xa && c <= xb);
      if (open) cols.push(frame.end);
      for (let k = 0; k + 1 < cols.length; k++) {
        const c = cols[k]!;
        const d = cols[k + 1]!;
        const x1 = c + halfAt(s, c) + m.arcGap;
        const x2 = open && k + 2 === cols.length ? d : d - halfAt(s, d) - m.arcGap;
        if (below && frame.stemsToFrets && !frame.barEnds.some((e) => e > c && e < d)) {
          out.push(arcPath(c, d, sy + 7, belowHeight(busy, d - c), true, undefined, ink));
        } else if (x2 > x1) {
          const h = below ? belowHeight(busy, x2 - x1) : aboveTieHeight(busy, x2 - x1);
          out.push(arcPath(x1, x2, sy, h, below, undefined, ink));
        }
      }
    };
    for (let i = 0; i < list.length; i++) {
      const a = list[i]!;
      const b = list[i + 1];
      if (a.note.tieTo && (!b || b.note.tieFrom)) tie(a.x, b ? b.x : frame.end, frame.chains.bentTies.has(a.note), !b);
      // a tie from the previous line covers the columns from the line's first to its destination
      if (i === 0 && a.note.tieFrom && frame.columns[0] !== undefined && frame.columns[0] < a.x)
        tie(frame.columns[0], a.x, frame.chains.bentDestinations.has(a.note), false);
      // a legato note or a slide destination whose origin lies on the previous line
      if (i === 0 && a.x - m.stringGap >= frame.start) {
        const from = a.note.slideFrom;
        if (from) out.push(slideLine(a.x - m.stringGap, a.x - a.half - 2, sy, a.note.fret >= from.fret));
        if (a.note.legatoFrom || from?.kind === "legato") chainArcs.push({ string: s, x1: a.x - m.stringGap, x2: a.x });
      }
      if (a.note.legato && !(i > 0 && list[i - 1]!.note.legato)) {
        let j = i;
        while (list[j]!.note.legato && j + 1 < list.length) {
          const from = list[j]!;
          const to = list[j + 1]!;
          legatoLabel((from.x + to.x) / 2, from.note.legato === "pull" ? "P" : "H");
          j++;
        }
        const end = list[j]!;
        chainArcs.push({ string: s, x1: a.x, x2: end.note.legato ? frame.end : end.x });
      }
      const slide = a.note.slideOut;
      if (slide === "shift" || slide === "legato") {
        const x1 = a.x + a.half + 2;
        const x2 = b ? b.x - b.half - 2 : frame.end;
        out.push(slideLine(x1, x2, sy, !b || b.note.fret >= a.note.fret));
        if (slide === "legato") chainArcs.push({ string: s, x1: a.x, x2: b ? b.x : frame.end });
        marks.push(labelMark("slide", (x1 + x2) / 2, "sl.", measureText));
      } else if (slide === "outUp" || slide === "outDown") {
        const x1 = a.x + a.half + 2;
        out.push(slideLine(x1, x1 + m.slideWidth, sy, slide === "outUp", m.slideRise));
      }
      if (a.note.slideIn) {
        const x2 = a.x - a.half - 2;
        out.push(slideLine(x2 - m.slideWidth, x2, sy, a.note.slideIn === "fromBelow", m.slideRise));
      }
    }
  }

  // Of the chain arcs starting at one x, only the highest string's (above) and the lowest string's
  // (below) are drawn, so a chord's hammer-on shows one arc on each side at most.
  const byStart = new Map<number, ChainArc[]>();
  for (const a of chainArcs) {
    const k = r(a.x1);
    let list = byStart.get(k);
    if (!list) byStart.set(k, (list = []));
    list.push(a);
  }
  for (const list of byStart.values()) {
    const top = list.reduce((p, q) => (q.string > p.string ? q : p));
    const bottom = list.reduce((p, q) => (q.string < p.string ? q : p));
    const len = (a: ChainArc) => a.x2 - a.x1;
    if (!lowerHalf(n, top.string) && len(top) > 0) {
      const h = crowded(top.string, true, top.x1, top.x2) ? 2 : clamp(0.4 * len(top), 2, 15);
      out.push(arcPath(top.x1, top.x2, y(top.string) - 5.2, h, false, undefined, ink));
    }
    if (lowerHalf(n, bottom.string) && len(bottom) > 0) {
      const h = belowHeight(crowded(bottom.string, false, bottom.x1, bottom.x2), len(bottom));
      out.push(arcPath(bottom.x1, bottom.x2, y(bottom.string) + 5.2, h, true, undefined, ink));
    }
  }

  // A grace note arcs, or slides, to the next main note on its string in the same bar.
  for (const g of graces) {
    let b: PlacedNote | undefined;
    for (const p of mains.get(noteKey(g.voice, g.string)) ?? []) if (p.bar === g.bar && p.x > g.x && (!b || p.x < b.x)) b = p;
    if (!b) continue;
    const sy = y(g.string);
    const slide = g.note.slideOut;
    if (slide === "shift" || slide === "legato") {
      out.push(slideLine(g.x + g.half + 2, b.x - b.half - 2, sy, b.note.fret >= g.note.fret));
      continue;
    }
    // grace and main texts sit only their padding apart, so the arc spans note to note like a chain
    const below = lowerHalf(n, g.string);
    const len = b.x - g.x;
    const h = below ? belowHeight(crowded(g.string, false, g.x, b.x), len) : clamp(0.4 * len, 2, 15);
    out.push(arcPath(g.x, b.x, sy + (below ? 5.2 : -5.2), h, below, undefined, ink));
    if (g.note.legato) legatoLabel((g.x + b.x) / 2, b.note.fret < g.note.fret ? "P" : "H");
  }
  return out;
}
