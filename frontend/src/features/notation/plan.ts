// Bar plans: the furniture of each bar, its beat columns with their natural and least widths, the
// joining of empty bars into multi-bar rests, and the breaking of bars into lines.
import type { TabBar, TabBeat, TabMasterBar, TabModel, TabTrack } from "../../score/tabModel";
import { barLength } from "./beams";
import { glyphAdvance, timeSigName } from "./glyphs";
import { repeatSignWidth, tabMetrics as m } from "./metrics";

export type BarEnd = "single" | "double" | "final" | "repeat";

export interface Furniture {
  repeatStart: boolean;
  timeSignature: { num: number; den: number } | null;
  end: BarEnd;
  repeat: number;
  time: number;
  lead: number;
  tail: number;
}

const tails: Record<BarEnd, number> = {
  single: 0,
  double: m.repeatGap + m.thinLine,
  final: m.repeatGap + m.thickLine,
  repeat: repeatSignWidth,
};

function digitsWidth(n: number, size: number): number {
  let w = 0;
  for (const d of String(n)) w += glyphAdvance(timeSigName(d), size);
  return w;
}

export function barFurniture(masterBars: readonly TabMasterBar[], index: number, timeSigSize: number): Furniture {
  const bar = masterBars[index]!;
  const prev = masterBars[index - 1];
  const next = masterBars[index + 1];
  const ts = bar.timeSignature;
  const shown = !prev || prev.timeSignature.num !== ts.num || prev.timeSignature.den !== ts.den;
  const end: BarEnd = bar.repeatCount > 0 ? "repeat" : bar.doubleBar || next?.section ? "double" : next ? "single" : "final";
  const repeat = bar.repeatStart ? repeatSignWidth + m.repeatGap : 0;
  const time = shown ? 2 * m.timeSigPad + Math.max(digitsWidth(ts.num, timeSigSize), digitsWidth(ts.den, timeSigSize)) : 0;
  return {
    repeatStart: bar.repeatStart,
    timeSignature: shown ? ts : null,
    end,
    repeat,
    time,
    lead: repeat + time,
    tail: tails[end],
  };
}

export interface PlacedBeat {
  staff: number;
  voice: number;
  beat: TabBeat;
}

export interface Column {
  start: number;
  beats: PlacedBeat[];
  graces: PlacedBeat[];
  left: number;
  right: number;
  // centre of each grace beat's group, relative to the column's x
  graceX: number[];
}

export interface ColumnMeasure {
  left: number;
  right: number;
  graces: number[];
  least: number;
}

export type Measurer = (columns: readonly Column[]) => ColumnMeasure[];

export interface BarPlan {
  index: number;
  rest?: number;
  length: number;
  columns: Column[];
  lead: number;
  startLead: number;
  tail: number;
  natural: number[];
  least: number[];
  // what the notes themselves need, without the room of marks (those move to further rows)
  floor: number[];
}

export interface StaffBar {
  staff: number;
  bar: TabBar;
}

export function shortest(s: number): number {
  return m.unit * (Math.max(s, 30) / 960) ** m.shortestPower;
}

export function planBar(
  index: number,
  bars: readonly StaffBar[],
  length: number,
  head: { lead: number; startLead: number; tail: number },
  measurers: readonly Measurer[],
): BarPlan {
  const byStart = new Map<number, Column>();
  // columns as made, mostly already in time order
  const columns: Column[] = [];
  let ordered = true;
  const column = (start: number) => {
    let c = byStart.get(start);
    if (!c) {
      byStart.set(start, (c = { start, beats: [], graces: [], left: 0, right: 0, graceX: [] }));
      if (columns.length > 0 && columns[columns.length - 1]!.start > start) ordered = false;
      columns.push(c);
    }
    return c;
  };
  // voices heard in the bar, as staff * 1024 + voice (a second one is enough to know)
  let voice0 = -1;
  let voices = 0;
  let s = Infinity;
  let end = length;
  for (const { staff, bar } of bars)
    for (const voice of bar.voices)
      for (const beat of voice.beats) {
        const placed = { staff, voice: voice.index, beat };
        if (beat.grace) {
          column(beat.start).graces.push(placed);
          continue;
        }
        column(beat.start).beats.push(placed);
        const key = staff * 1024 + voice.index;
        if (voices === 0) {
          voice0 = key;
          voices = 1;
        } else if (key !== voice0) voices = 2;
        if (beat.length > 0) s = Math.min(s, beat.length);
        end = Math.max(end, beat.start + beat.length);
      }
  if (columns.length === 0) column(0);
  if (!Number.isFinite(s)) s = length > 0 ? length : 3840;
  if (!ordered) columns.sort((a, b) => a.start - b.start);

  const measures: ColumnMeasure[][] = [];
  for (const f of measurers) measures.push(f(columns));
  for (let k = 0; k < columns.length; k++) {
    const c = columns[k]!;
    for (const ms of measures) {
      c.left = Math.max(c.left, ms[k]!.left);
      c.right = Math.max(c.right, ms[k]!.right);
    }
    if (c.graces.length > 0)
      placeGraces(
        c,
        measures.map((ms) => ms[k]!.graces),
      );
  }
  const least: number[] = [];
  const floorW: number[] = [];
  const natural: number[] = [];
  const short = shortest(s);
  for (let k = 0; k < columns.length; k++) {
    const c = columns[k]!;
    const next = columns[k + 1];
    let w = c.right + (next ? next.left : m.barEnd);
    floorW.push(w);
    for (const ms of measures) w = Math.max(w, ms[k]!.least);
    least.push(w);
    const d = (next ? next.start : end) - c.start;
    const n = voices > 1 ? (short * d) / s : short * Math.max(d / s, 0) ** m.rhythmPower;
    natural.push(Math.max(w, n));
  }
  return {
    index,
    length,
    columns,
    lead: head.lead,
    startLead: head.startLead,
    tail: head.tail,
    natural,
    least,
    floor: floorW,
  };
}

// a staff's string (or pitch) as one number where both are small whole numbers, else as a text
function graceKey(staff: number, v: number): number | string {
  return Number.isInteger(v) && v >= -32768 && v < 32768 && Number.isInteger(staff) && staff >= 0 && staff < 32768
    ? staff * 65536 + v + 32768
    : `${staff}:${v}`;
}

// Grace beats sit left of their column in groups; a beat touching a string already in the group
// opens the next group.
function placeGraces(c: Column, widths: number[][]) {
  if (c.graces.length === 0) return;
  const groups: { members: number[]; width: number; keys: Set<number | string> }[] = [];
  c.graces.forEach((g, i) => {
    const keys = g.beat.notes.map((n) => graceKey(g.staff, n.string >= 0 ? n.string : n.pitch));
    let cur = groups[groups.length - 1];
    if (!cur || keys.some((k) => cur!.keys.has(k))) groups.push((cur = { members: [], width: 0, keys: new Set() }));
    cur.members.push(i);
    for (const k of keys) cur.keys.add(k);
    for (const w of widths) cur.width = Math.max(cur.width, w[i] ?? 0);
  });
  c.graceX = new Array<number>(c.graces.length).fill(0);
  let after = 0;
  for (let gi = groups.length - 1; gi >= 0; gi--) {
    const g = groups[gi]!;
    for (const i of g.members) c.graceX[i] = -(c.left + after + g.width / 2);
    after += g.width;
  }
  c.left += after;
}

export function multirestPlan(
  index: number,
  count: number,
  length: number,
  head: { lead: number; startLead: number; tail: number },
): BarPlan {
  const column: Column = { start: 0, beats: [], graces: [], left: 0, right: 0, graceX: [] };
  const least = 0.6 * m.multirestWidth;
  return { index, rest: count, length, columns: [column], ...head, natural: [m.multirestWidth], least: [least], floor: [least] };
}

function emptyBar(bar: TabBar | undefined, length: number): boolean {
  if (!bar) return true;
  if (bar.simileMark !== "none") return false;
  if (bar.empty) return true;
  let longest = 0;
  for (const v of bar.voices)
    for (const b of v.beats) {
      if (b.grace) continue;
      if (!b.rest && b.notes.length > 0) return false;
      if (b.start !== 0) return false;
      longest = Math.max(longest, b.length);
    }
  return longest === 0 || longest >= length;
}

function sameStaffState(track: TabTrack, a: number, b: number): boolean {
  return track.staves.every((st) => {
    const x = st.bars[a];
    const y = st.bars[b];
    return !x || !y || (x.key === y.key && x.clef === y.clef && x.clefOctave === y.clefOctave);
  });
}

function visibleTempoChange(mb: TabMasterBar): boolean {
  return mb.tempos.some((t) => t.visible && !(mb.index === 0 && t.position === 0));
}

// Runs of bars [first, last] to plan together; a run of one bar is a plain bar.
export function restGroups(model: TabModel, track: TabTrack, on: boolean): [number, number][] {
  const out: [number, number][] = [];
  const mbs = model.masterBars;
  // each bar is asked at most twice (as itself and as the first of its run)
  const known: (boolean | undefined)[] = [];
  const empty = (i: number) => {
    let e = known[i];
    if (e === undefined) {
      e = true;
      for (const st of track.staves)
        if (!emptyBar(st.bars[i], barLength(mbs[i]!))) {
          e = false;
          break;
        }
      known[i] = e;
    }
    return e;
  };
  for (let a = 0; a < mbs.length; a++) {
    const cur = out[out.length - 1];
    if (on && cur && cur[1] === a - 1) {
      const bar = mbs[a]!;
      const prev = mbs[a - 1]!;
      const ok =
        empty(cur[0]) &&
        empty(a) &&
        bar.timeSignature.num === prev.timeSignature.num &&
        bar.timeSignature.den === prev.timeSignature.den &&
        !bar.section &&
        !bar.repeatStart &&
        bar.endings.length === 0 &&
        bar.directions.length === 0 &&
        !visibleTempoChange(bar) &&
        prev.repeatCount === 0 &&
        prev.endings.length === 0 &&
        !prev.doubleBar &&
        sameStaffState(track, a - 1, a);
      if (ok) {
        cur[1] = a;
        continue;
      }
    }
    out.push([a, a]);
  }
  return out;
}

export function planWidth(p: BarPlan, lineStart: boolean, widths: readonly number[] = p.natural): number {
  let w = (lineStart ? p.startLead : p.lead) + m.barStart + (p.columns[0]?.left ?? 0) + p.tail;
  for (const x of widths) w += x;
  return w;
}

function sum(xs: readonly number[]): number {
  let t = 0;
  for (const x of xs) t += x;
  return t;
}

export interface BrokenLine {
  first: number;
  last: number;
  // column widths of each bar on the line
  widths: number[][];
}

export function breakLines(count: number, width: number, planOf: (k: number) => BarPlan): BrokenLine[] {
  if (count === 0) return [];
  const starts: number[] = [];
  const rests: number[] = [];
  const naturals: number[] = [];
  for (let k = 0; k < count; k++) {
    const p = planOf(k);
    starts.push(planWidth(p, true));
    rests.push(planWidth(p, false));
    naturals.push(sum(p.natural));
  }
  const best = new Array<number>(count + 1).fill(Infinity);
  const from = new Array<number>(count + 1).fill(0);
  best[0] = 0;
  for (let j = 1; j <= count; j++) {
    let restSum = 0;
    for (let i = j - 1; i >= 0; i--) {
      if (i < j - 1) restSum += rests[i + 1]!;
      const w = starts[i]! + restSum;
      if (w > width && i < j - 1) break;
      const cost = best[i]! + (w < width ? (width - w) ** 2 : 0) + width * width;
      if (cost < best[j]!) {
        best[j] = cost;
        from[j] = i;
      }
    }
  }
  // line spans [first, last], from the last line back
  const firsts: number[] = [];
  for (let j = count; j > 0; j = from[j]!) firsts.push(from[j]!);
  firsts.reverse();
  const lastOf = (li: number) => (li + 1 < firsts.length ? firsts[li + 1]! - 1 : count - 1);

  const lineWidth = (a: number, b: number) => {
    let w = starts[a]!;
    for (let k = a + 1; k <= b; k++) w += rests[k]!;
    return w;
  };
  const naturalSum = (a: number, b: number) => {
    let s = 0;
    for (let k = a; k <= b; k++) s += naturals[k]!;
    return s;
  };
  const factors: number[] = [];
  for (let li = 0; li < firsts.length; li++) {
    const a = firsts[li]!;
    const b = lastOf(li);
    const w = lineWidth(a, b);
    const n = naturalSum(a, b);
    factors.push(w < width && n > 0 ? 1 + (width - w) / n : 1);
  }
  // The last line keeps the previous line's spacing unless that brings it near the full width.
  const last = firsts.length - 1;
  const prev = last > 0 ? factors[last - 1]! : 1;
  if (lineWidth(firsts[last]!, count - 1) + (prev - 1) * naturalSum(firsts[last]!, count - 1) < 0.9 * width) factors[last] = prev;
  const out: BrokenLine[] = [];
  for (let li = 0; li < firsts.length; li++) {
    const a = firsts[li]!;
    const b = lastOf(li);
    const f = factors[li]!;
    const widths: number[][] = [];
    for (let k = a; k <= b; k++) {
      const p = planOf(k);
      if (a === b && lineWidth(a, b) > width) widths.push(squeezed(p, width));
      else {
        const scaled: number[] = [];
        for (const n of p.natural) scaled.push(n * f);
        widths.push(scaled);
      }
    }
    out.push({ first: a, last: b, widths });
  }
  return out;
}

// A bar wider than the line: its columns go from natural towards least widths, then from least
// towards the floor, and, should even the floor not fit, all shrink alike, so the bar never runs
// past the line.
export function squeezed(p: BarPlan, width: number): number[] {
  const fixed = p.startLead + m.barStart + (p.columns[0]?.left ?? 0) + p.tail;
  const room = Math.max(0, width - fixed);
  const between = (from: readonly number[], to: readonly number[]) => {
    const sf = sum(from);
    const st = sum(to);
    const a = sf <= st ? 0 : Math.min(1, Math.max(0, (room - st) / (sf - st)));
    return to.map((t, k) => t + (from[k]! - t) * a);
  };
  if (sum(p.least) <= room) return between(p.natural, p.least);
  if (sum(p.floor) <= room) return between(p.least, p.floor);
  const scale = sum(p.floor) > 0 ? room / sum(p.floor) : 0;
  return p.floor.map((f) => f * scale);
}
