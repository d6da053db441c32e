// The bend mark of a tab line (every bend of the line as curves, rises and holds with their labels,
// reaching down to the notes) and the whammy-bar marks.
import type { TabBeat, WhammyKind } from "../../score/tabModel";
import { type Ink, flatCubicInk, triangleInk } from "./bounds";
import { type Glyph, type Mark, rs } from "./elements";
import { glyphAdvance, glyphHeight } from "./glyphs";
import { tabMetrics as m, textHeight } from "./metrics";
import type { MeasureText } from "./staffTypes";
import { type PlacedNote, type TrackChains, arrowHead, bendShape, noteKey } from "./tabArcs";

export type BendDraw = "bend" | "prebend" | "hold" | "release" | "bendRelease" | "prebendBend" | "prebendRelease";

export function bendKind(o: number, mid: number, d: number, tieDestination: boolean): BendDraw | null {
  if (o === mid && mid === d) return tieDestination ? "hold" : "prebend";
  if (o <= mid && mid <= d) return o === 0 || tieDestination ? "bend" : "prebendBend";
  if (o >= mid && mid >= d) return tieDestination ? "release" : "prebendRelease";
  if (mid > o && mid > d) return "bendRelease";
  return null;
}

const fractions = ["", "¼", "½", "¾"];

// "full" for a whole step, else whole steps followed by a quarter fraction.
export function bendLabel(v: number): string {
  if (v === 100) return "full";
  const quarters = Math.round(v / 25);
  const whole = Math.floor(quarters / 4);
  return `${whole >= 1 ? whole : ""}${fractions[quarters % 4]}`;
}

// The integer part of a whammy value ("-" for a negative value under 1) and a quarter fraction.
export function whammyLabel(v: number): string {
  const quarters = Math.round(Math.abs(v) * 4);
  const whole = Math.floor(quarters / 4);
  return `${v < 0 ? "-" : ""}${whole >= 1 ? whole : ""}${fractions[quarters % 4]}`;
}

// Height above the bend row's bottom of each value of a sequence, spread so that levels stay
// 7.95 apart; 0 is not in the row (it sits on the note).
export function bendLevels(values: readonly number[]): Map<number, number> {
  const levels = spreadLevels(values);
  return new Map(levels.values.map((v, i) => [v, levels.heights[i]!]));
}

// bendLevels as two lists, the values rising: a line has a sequence for each bend, and a list
// of two or three values needs no set, sort or map
interface Levels {
  values: number[];
  heights: number[];
}

function spreadLevels(values: readonly number[]): Levels {
  const vs: number[] = [];
  for (const value of values) {
    const v = Math.round(value);
    if (!(v > 0)) continue;
    let i = vs.length;
    while (i > 0 && vs[i - 1]! > v) i--;
    if (i > 0 && vs[i - 1] === v) continue;
    // in at i, the greater ones moved up
    vs.push(v);
    for (let k = vs.length - 1; k > i; k--) vs[k] = vs[k - 1]!;
    vs[i] = v;
  }
  const heights: number[] = [];
  const top = vs[vs.length - 1];
  if (top === undefined) return { values: vs, heights };
  const scale = (2 + Math.log((top / 100) * 0.8)) * 6;
  let prev = -Infinity;
  for (const v of vs) {
    const h = Math.max(0, (v / top) * scale, prev + 7.95);
    heights.push(h);
    prev = h;
  }
  return { values: vs, heights };
}

// A bend that turns more than once (bend, release, bend again) as its moves between plateaus,
// each from one value to the next over its part of the note (offsets 0 to 60); null for a bend of
// at most one turn, which the kinds above draw.
interface Move {
  from: number;
  to: number;
  a: number;
  b: number;
}

export function bendMoves(points: readonly { offset: number; value: number }[]): Move[] | null {
  // no more turns than plateaus, nor plateaus than points
  if (points.length <= 3) return null;
  const plateaus: { value: number; first: number; last: number }[] = [];
  for (const p of points) {
    const v = p.value * 25;
    const top = plateaus[plateaus.length - 1];
    if (top && top.value === v) top.last = p.offset;
    else plateaus.push({ value: v, first: p.offset, last: p.offset });
  }
  // a plateau between a rise and a further rise is no turn
  const turns = plateaus.filter((q, i) => {
    const before = plateaus[i - 1];
    const after = plateaus[i + 1];
    return !before || !after || Math.sign(q.value - before.value) !== Math.sign(after.value - q.value);
  });
  if (turns.length <= 3) return null;
  const moves: Move[] = [];
  for (let i = 0; i + 1 < turns.length; i++)
    moves.push({ from: turns[i]!.value, to: turns[i + 1]!.value, a: turns[i]!.last, b: turns[i + 1]!.first });
  return moves;
}

interface Element {
  p: PlacedNote;
  moves: Move[] | null;
  kind: BendDraw | null;
  // values drawn (the smallest of a chord's equal bends) and the note's own, for its labels
  o: number;
  mid: number;
  d: number;
  ownO: number;
  ownMid: number;
  ownD: number;
  rank: number;
  skip: boolean;
  // where it is drawn from and to
  x1: number;
  x2: number;
}

interface Sequence {
  elements: Element[];
  continued: boolean;
  reached: number;
  levels: Levels;
}

interface Label {
  text: string;
  x: number;
  base: number;
  rank: number;
  lift: number;
}

const onNote = 3.575;
const labelStyle = { size: m.labelSize };

const ownTop = (e: Element) => Math.max(e.ownO, e.ownMid, e.ownD);

// height of a value in its sequence's row, 0 for one not in it
function levelOf(levels: Levels, v: number): number {
  const i = levels.values.indexOf(Math.round(v));
  return i < 0 ? 0 : levels.heights[i]!;
}

function pushLabel(labels: Label[], v: number, x: number, base: number, rank: number) {
  if (v > 0) labels.push({ text: bendLabel(v), x, base, rank, lift: 0 });
}

// In x order, the order of equal x kept (the lists mostly come in order).
function sortByX(list: { x: number }[]) {
  for (let i = 1; i < list.length; i++) if (list[i]!.x < list[i - 1]!.x) return void list.sort((a, b) => a.x - b.x);
}

// x along an element's span of a point's offset (0 to 60)
const along = (e: Element, offset: number) => e.x1 + ((e.x2 - e.x1) * Math.min(Math.max(offset, 0), 60)) / 60;

export function bendMark(
  notes: readonly PlacedNote[],
  chains: TrackChains,
  strings: number,
  lineStart: number,
  measureText: MeasureText,
  lineEnd: number,
): Mark | null {
  const stringY = (s: number) => (strings - 1 - s) * m.stringGap;
  // only bent notes and those of a bend chain draw anything (most lines have none)
  const ordered: PlacedNote[] = [];
  for (const p of notes) if (p.note.bend !== null || chains.chain.has(p.note)) ordered.push(p);
  if (ordered.length === 0) return null;
  sortByX(ordered);
  const sequences: Sequence[] = [];
  // every element in x order
  const all: Element[] = [];
  const open = new Map<number, Sequence>();
  for (const p of ordered) {
    const bend = p.note.bend;
    const shape = bend ? bendShape(bend.points) : null;
    const link = chains.chain.get(p.note);
    const state = link?.state ?? (shape ? "start" : null);
    if (!state) continue;
    const key = noteKey(p.voice, p.string);
    const o = shape?.o ?? 0;
    const mid = shape?.m ?? 0;
    const d = shape?.d ?? 0;
    const el: Element = {
      p,
      moves: bend ? bendMoves(bend.points) : null,
      kind: shape ? bendKind(shape.o, shape.m, shape.d, p.note.tieFrom) : null,
      o,
      mid,
      d,
      ownO: o,
      ownMid: mid,
      ownD: d,
      rank: 0,
      skip: false,
      x1: 0,
      x2: 0,
    };
    let seq = open.get(key);
    if (state === "start" || !seq) {
      seq = {
        elements: [],
        continued: state === "continue",
        reached: link?.reached ?? 0,
        levels: { values: [], heights: [] },
      };
      open.set(key, seq);
      sequences.push(seq);
    }
    seq.elements.push(el);
    all.push(el);
  }
  if (sequences.length === 0) return null;

  // chords: equal kinds on one beat draw the smallest values, their labels stacked by rank (the
  // elements of one x are side by side in x order; each voice and kind is settled on its own)
  for (let i = 0; i < all.length;) {
    let j = i + 1;
    while (j < all.length && all[j]!.p.x === all[i]!.p.x) j++;
    if (j - i > 1) settleChords(all.slice(i, j));
    i = j;
  }

  const labels: Label[] = [];
  let highest = 0;
  let left = Infinity;
  let right = -Infinity;

  for (const seq of sequences) {
    const values: number[] = [];
    for (const e of seq.elements) {
      if (!e.kind) continue;
      values.push(e.o, e.d);
      if (e.kind === "bendRelease") values.push(e.mid);
      if (e.moves) for (const mv of e.moves) values.push(mv.from, mv.to);
    }
    const elements = seq.elements;
    // the value its first note has reached (the sequence's own)
    const reached = seq.reached;
    values.push(reached);
    const levels = spreadLevels(values);
    seq.levels = levels;
    for (const h of levels.heights) highest = Math.max(highest, h);

    for (let i = 0; i < elements.length; i++) {
      const e = elements[i]!;
      const firstCurve = i === 0 && (e.kind === "bend" || e.kind === "bendRelease");
      const x1 = firstCurve ? e.p.x + e.p.half + 1.2 : e.p.x;
      const next = elements[i + 1];
      let x2: number;
      const main = next || !e.p.grace ? undefined : nextMain(notes, e.p);
      if (next) x2 = next.p.x;
      else if (main) x2 = main.x - main.half - 1;
      else {
        x2 = e.p.end - 6;
        const len = x2 - x1;
        if (len < 12) x2 += 0.9 * 6 * (1 - len / 12);
        x2 = Math.max(x1, x2);
      }
      e.x1 = x1;
      e.x2 = x2;
      left = Math.min(left, x1);
      right = Math.max(right, x2);
    }
    if (seq.continued) left = Math.min(left, lineStart);

    for (const e of elements) {
      const { x1, x2 } = e;
      if (e.moves) {
        for (const mv of e.moves)
          if (mv.to > mv.from) pushLabel(labels, mv.to, along(e, mv.b), levelOf(levels, mv.to) + 4.5, e.rank);
        continue;
      }
      switch (e.kind) {
        case "bend":
          pushLabel(labels, e.ownD, x2, Math.max(levelOf(levels, e.o), levelOf(levels, e.d) + 4.5), e.rank);
          break;
        case "prebend":
          pushLabel(labels, e.ownD, x1, levelOf(levels, e.d) + 4.5, e.rank);
          break;
        case "release":
          if (!e.skip) pushLabel(labels, e.ownD, x2, levelOf(levels, e.d), e.rank);
          break;
        case "bendRelease":
          pushLabel(labels, e.ownMid, (x1 + x2) / 2, Math.max(levelOf(levels, e.o), levelOf(levels, e.mid) + 4.5), e.rank);
          pushLabel(labels, e.ownD, x2, levelOf(levels, e.d), e.rank);
          break;
        case "prebendBend":
          pushLabel(labels, e.ownO, x1, levelOf(levels, e.o) + 4.5, e.rank);
          pushLabel(labels, e.ownD, x2, Math.max(levelOf(levels, e.o), levelOf(levels, e.d) + 4.5), e.rank);
          break;
        case "prebendRelease":
          pushLabel(labels, e.ownO, x1, levelOf(levels, e.o) + 4.5, e.rank);
          pushLabel(labels, e.ownD, x2, levelOf(levels, e.d), e.rank);
          break;
        default:
          break;
      }
    }
  }

  // a text is drawn once at one place (to the hundredth), whatever the level it would sit at
  const seen = new Map<number, string | string[]>();
  const shown = labels.filter((l) => {
    const k = Math.round(l.x * 100);
    const known = seen.get(k);
    if (known === undefined) seen.set(k, l.text);
    else if (typeof known === "string") {
      if (known === l.text) return false;
      seen.set(k, [known, l.text]);
    } else {
      if (known.includes(l.text)) return false;
      known.push(l.text);
    }
    return true;
  });
  // a label that would run into one placed before it (a squeezed bar) moves up a label's height
  const placed: { x1: number; x2: number; lift: number }[] = [];
  const beside: { lift: number }[] = [];
  sortByX(shown);
  for (const l of shown) {
    const w = measureText(l.text, labelStyle);
    // a label at the line's last note stays inside the line rather than running off its edge
    l.x = Math.max(Math.min(l.x, lineEnd - w / 2), w / 2);
    let lift = l.base + 1.8 + 12 * l.rank;
    const x1 = l.x - w / 2;
    const x2 = l.x + w / 2;
    // only those beside it across can push it up, in the order they were placed
    beside.length = 0;
    for (const p of placed) if (x1 < p.x2 + m.markGap && p.x1 < x2 + m.markGap) beside.push(p);
    for (let moved = beside.length > 0; moved;) {
      moved = false;
      for (const p of beside)
        if (Math.abs(p.lift - lift) < m.labelSize) {
          lift = p.lift + m.labelSize + 1;
          moved = true;
        }
    }
    placed.push({ x1, x2, lift });
    l.lift = lift;
    highest = Math.max(highest, lift + m.labelSize);
    left = Math.min(left, x1);
    right = Math.max(right, x2);
  }
  const h = highest + 1;
  return {
    kind: "bend",
    x: left,
    w: Math.max(0, right - left),
    h,
    glyphs: [],
    place: (centre, ink) => {
      const bottom = centre + h / 2;
      const out: Glyph[] = [];
      for (const seq of sequences) drawSequence(seq, bottom, lineStart, stringY, out, ink);
      for (const l of shown)
        out.push({
          kind: "text",
          x: l.x,
          y: bottom - (l.lift + m.labelSize / 2),
          text: l.text,
          size: m.labelSize,
          anchor: "middle",
          paint: "text",
          part: "bend",
        });
      return out;
    },
  };
}

// Equal kinds of one voice at one x draw the smallest values; a chord's releases to the same value
// draw once, on the highest string.
function settleChords(atX: readonly Element[]) {
  const done = new Set<Element>();
  for (const head of atX) {
    if (!head.kind || done.has(head)) continue;
    const list = atX.filter((e) => e.kind === head.kind && e.p.voice === head.p.voice);
    for (const e of list) done.add(e);
    if (list.length < 2) continue;
    const o = Math.min(...list.map((e) => e.ownO));
    const mid = Math.min(...list.map((e) => e.ownMid));
    const d = Math.min(...list.map((e) => e.ownD));
    const ranks = [...new Set(list.map(ownTop))].sort((a, b) => a - b);
    for (const e of list) {
      e.o = o;
      e.mid = mid;
      e.d = d;
      e.rank = ranks.indexOf(ownTop(e));
    }
    if (head.kind === "release")
      for (const e of list) e.skip = list.some((f) => f.p.string > e.p.string && f.ownO === e.ownO && f.ownD === e.ownD);
  }
}

// One sequence's curves, rises, holds and waves, given the row's bottom.
function drawSequence(seq: Sequence, bottom: number, lineStart: number, stringY: (s: number) => number, out: Glyph[], ink: Ink) {
  const { elements, levels, reached } = seq;
  for (let i = 0; i < elements.length; i++) {
    const e = elements[i]!;
    const { x1, x2 } = e;
    // a level in the row, or, for 0, on the note itself
    const at = (v: number) => {
      const k = levels.values.indexOf(Math.round(v));
      return k >= 0 ? bottom - levels.heights[k]! : stringY(e.p.string) - onNote;
    };
    if (i === 0 && seq.continued) {
      const v = e.kind ? Math.max(e.o, e.d) : reached;
      out.push(dashed(lineStart, x1, at(v)));
    }
    if (e.skip) continue;
    if (e.moves) {
      const moves = e.moves;
      moves.forEach((mv, k) => {
        const xa = along(e, mv.a);
        const xb = along(e, mv.b);
        curve(xa, at(mv.from), Math.max(xb, xa + 4), at(mv.to), out, ink);
        const next = moves[k + 1];
        if (next && along(e, next.a) > xb)
          out.push({
            kind: "line",
            x1: xb,
            y1: at(mv.to),
            x2: along(e, next.a),
            y2: at(mv.to),
            width: m.thinLine,
            paint: "text",
          });
      });
      continue;
    }
    switch (e.kind) {
      case "bend":
      case "release":
        curve(x1, at(e.o), x2, at(e.d), out, ink);
        break;
      case "prebend":
        rise(x1, beatTop(e.p, stringY), at(e.d), out, ink);
        if (i + 1 < elements.length) out.push(dashed(x1, x2, at(e.d)));
        break;
      case "hold":
        if (e.rank === 0) out.push(dashed(x1, x2, at(e.o)));
        break;
      case "bendRelease": {
        const mx = (x1 + x2) / 2;
        curve(x1, at(e.o), mx, at(e.mid), out, ink);
        if (e.d > 0 || x2 > mx) curve(mx, at(e.mid), x2, at(e.d), out, ink);
        break;
      }
      case "prebendBend":
      case "prebendRelease":
        rise(x1, beatTop(e.p, stringY), at(e.o), out, ink);
        curve(x1, at(e.o), x2, at(e.d), out, ink);
        break;
      case null:
        // a tied note held with vibrato, at the level reached so far
        if (e.p.note.vibrato) {
          const level = i > 0 ? previousEnd(elements, i) : reached;
          const vy = level > 0 ? at(level) : -6;
          const to = (elements[i + 1]?.x1 ?? x2) - 2;
          out.push(wave(e.p.x + 4, to, vy, e.p.note.vibrato === "wide"));
        }
        break;
    }
  }
}

// the top of a beat's notes, less the room of a bend's start on its note
function beatTop(p: PlacedNote, stringY: (s: number) => number): number {
  let top = Infinity;
  for (const n of p.beat.notes) top = Math.min(top, stringY(n.string));
  return top - onNote;
}

function previousEnd(elements: readonly Element[], i: number): number {
  for (let k = i - 1; k >= 0; k--) if (elements[k]!.kind) return elements[k]!.d;
  return 0;
}

function nextMain(notes: readonly PlacedNote[], g: PlacedNote): PlacedNote | undefined {
  let best: PlacedNote | undefined;
  for (const p of notes)
    if (!p.grace && p.bar === g.bar && p.voice === g.voice && p.string === g.string && p.x > g.x && (!best || p.x < best.x))
      best = p;
  return best;
}

function dashed(x1: number, x2: number, y: number): Glyph {
  return { kind: "line", x1, y1: y, x2, y2: y, width: m.thinLine, paint: "text", dashed: true };
}

// A cubic from (x1, y1) with both control points on y1, ending 4.5 short of (x2, y2) where the
// arrow head takes over.
// With ink, the paths' ink is noted there.
export function curve(x1: number, y1: number, x2: number, y2: number, out: Glyph[] = [], ink?: Ink): Glyph[] {
  const dir = y2 < y1 ? -1 : 1;
  const ye = y2 - dir * 4.5;
  const w = x2 - x1;
  const ry1 = rs(y1);
  const rx2 = rs(x2);
  const rye = rs(ye);
  const d = `M${rs(x1)},${ry1} C${rs(x1 + 0.4 * w)},${ry1} ${rs(x1 + 0.97 * w)},${ry1} ${rx2},${rye}`;
  if (ink) flatCubicInk(ink, d, y1, ye, m.thinLine / 2);
  out.push({ kind: "path", d, width: m.thinLine, paint: "text", fill: false }, uprightHead(x2, y2, dir, rx2, ye, rye, ink));
  return out;
}

// arrowHead(x, y, 0, dir) for dir 1 or -1, given the texts of x and of its base's y (the curve's
// end): the base's corners are x ∓ dir · 1.35 at y - dir · 4.5 (0 · 1.35 added to the base's y
// leaves its text as it is)
function uprightHead(x: number, y: number, dir: number, rx: string, by: number, rby: string, ink?: Ink): Glyph {
  const w = 2.7 / 2;
  const d = `M${rx},${rs(y)} L${rs(x - dir * w)},${rby} L${rs(x + dir * w)},${rby} Z`;
  if (ink) triangleInk(ink, d, y, by, by);
  return { kind: "path", d, width: 0, paint: "text", fill: true };
}

export function rise(x: number, y1: number, y2: number, out: Glyph[] = [], ink?: Ink): Glyph[] {
  const dir = y2 < y1 ? -1 : 1;
  out.push(
    { kind: "line", x1: x, y1, x2: x, y2: y2 - dir * 4.5, width: m.thinLine, paint: "text" },
    arrowHead(x, y2, 0, dir, ink),
  );
  return out;
}

export type MusicGlyph = Extract<Glyph, { kind: "music" }>;

export function wave(x1: number, x2: number, y: number, wide: boolean): MusicGlyph {
  const name = wide ? "guitarWideVibratoStroke" : "guitarVibratoStroke";
  const advance = glyphAdvance(name, m.vibratoSize);
  const repeat = Math.max(1, Math.round((x2 - x1) / advance));
  return { kind: "music", name, x: x1, y: y + glyphHeight(name, m.vibratoSize) / 2, size: m.vibratoSize, paint: "text", repeat };
}

export function whammyShape(kind: WhammyKind, values: readonly number[]): Exclude<WhammyKind, "custom"> {
  if (kind !== "custom") return kind;
  const first = values[0] ?? 0;
  const last = values[values.length - 1] ?? 0;
  if (values.every((v) => v === first)) return "hold";
  if (first === last) return "dip";
  if (first === 0) return "dive";
  return "prediveDive";
}

export const whammyHeight = (v: number) => Math.sign(v) * Math.max(0.5, Math.log10(0.5 * Math.abs(v)) + 2) * m.whammyScale;

export interface WhammyBeat {
  x: number;
  end: number;
  beat: TabBeat;
}

// One mark per run of consecutive columns with whammy-bar beats.
export function whammyMark(run: readonly WhammyBeat[], measureText: MeasureText, lineEnd: number): Mark {
  interface Seg {
    x1: number;
    h1: number;
    x2: number;
    h2: number;
    dashed: boolean;
  }
  const segs: Seg[] = [];
  const labels: { text: string; x: number; h: number; up: boolean }[] = [];
  for (const { x, end, beat } of run) {
    const w = beat.whammy!;
    const pts = w.points.map((p) => ({ x: x + (p.offset / 60) * (end - x), v: p.value / 4 }));
    if (pts.length === 0) continue;
    // only a custom dive takes its shape from its values
    const shape =
      w.kind === "custom"
        ? whammyShape(
            w.kind,
            pts.map((p) => p.v),
          )
        : w.kind;
    const hs = pts.map((p) => whammyHeight(p.v));
    const line = (from: number, dashedLine: boolean) => {
      for (let i = from; i + 1 < pts.length; i++)
        segs.push({ x1: pts[i]!.x, h1: hs[i]!, x2: pts[i + 1]!.x, h2: hs[i + 1]!, dashed: dashedLine });
    };
    if (shape === "hold") segs.push({ x1: pts[0]!.x, h1: hs[0]!, x2: pts[pts.length - 1]!.x, h2: hs[0]!, dashed: true });
    else if (shape === "predive" || shape === "prediveDive") {
      segs.push({ x1: pts[0]!.x, h1: 0, x2: pts[0]!.x, h2: hs[0]!, dashed: true });
      if (shape === "predive") segs.push({ x1: pts[0]!.x, h1: hs[0]!, x2: pts[pts.length - 1]!.x, h2: hs[0]!, dashed: true });
      else line(0, false);
    } else line(0, false);
    pts.forEach((p, i) => {
      const turned = i === 0 ? shape === "hold" || shape === "predive" || shape === "prediveDive" : p.v !== pts[i - 1]!.v;
      if (turned && p.v !== 0) labels.push({ text: whammyLabel(p.v), x: p.x, h: hs[i]!, up: p.v > 0 });
    });
  }
  const lh = textHeight(m.labelSize);
  let top = 0;
  let bottom = 0;
  let left = Infinity;
  let right = -Infinity;
  for (const s of segs) {
    top = Math.max(top, s.h1, s.h2);
    bottom = Math.min(bottom, s.h1, s.h2);
    left = Math.min(left, s.x1);
    right = Math.max(right, s.x2);
  }
  for (const l of labels) {
    if (l.up) top = Math.max(top, l.h + 1 + lh);
    else bottom = Math.min(bottom, l.h - 1 - lh);
    const w = measureText(l.text, { size: m.labelSize });
    l.x = Math.min(l.x, lineEnd - w / 2);
    left = Math.min(left, l.x - w / 2);
    right = Math.max(right, l.x + w / 2);
  }
  const mid = (top + bottom) / 2;
  const y = (h: number) => mid - h;
  const glyphs: Glyph[] = segs.map((s) => ({
    kind: "line",
    x1: s.x1,
    y1: y(s.h1),
    x2: s.x2,
    y2: y(s.h2),
    width: m.thinLine,
    paint: "text",
    dashed: s.dashed || undefined,
  }));
  for (const l of labels)
    glyphs.push({
      kind: "text",
      x: l.x,
      y: y(l.up ? l.h + 1 + lh / 2 : l.h - 1 - lh / 2),
      text: l.text,
      size: m.labelSize,
      anchor: "middle",
      paint: "text",
      part: "whammy",
    });
  return { kind: "whammy", x: left, w: Math.max(0, right - left), h: top - bottom, glyphs };
}
