// Where the playback cursor stands on the laid-out lines, what a pointer hits, the frame-time
// estimate, page following and the eased scroll.
import type { TabMasterBar } from "../../score/tabModel";
import type { Line, LineBar } from "./elements";
import { tabMetrics as m } from "./metrics";

// A bar as played (repeats unrolled), in ticks of the piece.
export interface Pass {
  bar: number;
  start: number;
  end: number;
}

export interface CursorBox {
  line: number;
  bars: { bar: number; last: number };
  x: number;
  top: number;
  height: number;
}

type Bars = readonly Pick<TabMasterBar, "start" | "timeSignature">[];

function passAt(passes: readonly Pass[], tick: number): number {
  let lo = 0;
  let hi = passes.length - 1;
  let found = 0;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (passes[mid]!.start <= tick) {
      found = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  return found;
}

export function lineOfBar(lines: readonly Line[], bar: number): number {
  let lo = 0;
  let hi = lines.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    const l = lines[mid]!;
    const first = l.bars[0]?.index ?? Infinity;
    const last = l.bars[l.bars.length - 1]?.last ?? -Infinity;
    if (bar < first) hi = mid - 1;
    else if (bar > last) lo = mid + 1;
    else return mid;
  }
  return -1;
}

function boxOf(line: Line, bar: number): LineBar | undefined {
  return line.bars.find((b) => b.index <= bar && bar <= b.last);
}

export function verticalExtent(line: Line): { top: number; height: number } {
  const first = line.staves[0] ?? { top: 0, height: 0 };
  const last = line.staves[line.staves.length - 1] ?? first;
  const top = line.top + line.staffTop + first.top - m.stringGap / 2;
  const bottom = line.top + line.staffTop + last.top + last.height + m.stringGap / 2;
  return { top, height: bottom - top };
}

export function cursorGeometry(
  tick: number,
  passes: readonly Pass[],
  masterBars: Bars,
  lines: readonly Line[],
): CursorBox | null {
  if (passes.length === 0 || lines.length === 0) return null;
  const pi = passAt(passes, tick);
  const pass = passes[pi]!;
  const mb = masterBars[pass.bar];
  if (!mb) return null;
  const length = Math.max(pass.end - pass.start, 0);
  const written = mb.start + Math.min(Math.max(tick - pass.start, 0), length);
  const li = lineOfBar(lines, pass.bar);
  if (li < 0) return null;
  const line = lines[li]!;
  const box = boxOf(line, pass.bar);
  if (!box) return null;
  const { top, height } = verticalExtent(line);
  const result = (x: number): CursorBox => ({ line: li, bars: { bar: box.index, last: box.last }, x, top, height });
  const beats = line.beats.filter((b) => b.bar === pass.bar);
  if (box.last > box.index || beats.length === 0) {
    const fraction = length > 0 ? (written - mb.start) / length : 0;
    return result(box.x + (box.width * (pass.bar - box.index + fraction)) / (box.last - box.index + 1));
  }
  let prev = beats[0]!;
  for (const b of beats) if (b.tick <= written && b.tick >= prev.tick) prev = b;
  const after = beats.find((b) => b.tick > written && b.tick > prev.tick);
  let toX: number;
  let toTick: number;
  if (after) {
    toX = after.x;
    toTick = after.tick;
  } else {
    toTick = mb.start + length;
    toX = box.x + box.width;
    const next = passes[pi + 1];
    if (next && next.bar === pass.bar + 1) {
      const nextFirst = line.beats.find((b) => b.bar === next.bar);
      if (nextFirst) toX = nextFirst.x;
    }
  }
  if (toTick <= prev.tick) return result(prev.x);
  const t = Math.min(Math.max((written - prev.tick) / (toTick - prev.tick), 0), 1);
  return result(prev.x + (toX - prev.x) * t);
}

export interface Hit {
  bar: number;
  last: number;
  tick: number | null;
}

export function hitTest(lines: readonly Line[], x: number, y: number, clamp: boolean): Hit | null {
  if (lines.length === 0) return null;
  let line = lines.find((l) => y >= l.top && y < l.top + l.height);
  if (!line) {
    if (!clamp) return null;
    line = y < lines[0]!.top ? lines[0]! : lines[lines.length - 1]!;
  }
  let box = line.bars.find((b) => x >= b.x && x < b.x + b.width);
  if (!box) {
    if (!clamp || line.bars.length === 0) return null;
    box = x < line.bars[0]!.x ? line.bars[0]! : line.bars[line.bars.length - 1]!;
  }
  let tick: number | null = null;
  if (box.last === box.index) {
    let best = Infinity;
    for (const b of line.beats) {
      if (b.bar !== box.index) continue;
      const d = Math.abs(b.x - x);
      if (d < best || (d === best && tick !== null && b.tick < tick)) {
        best = d;
        tick = b.tick;
      }
    }
  }
  return { bar: box.index, last: box.last, tick };
}

// Frame interval estimate: starts at 60 Hz and moves 5 % towards each plausible frame gap.
export class FrameClock {
  interval = 1000 / 60;
  private last: number | null = null;
  tick(now: number): number {
    if (this.last !== null) {
      const gap = now - this.last;
      if (gap > 0 && gap < 100) this.interval += (gap - this.interval) * 0.05;
    }
    this.last = now;
    return now + 1.5 * this.interval;
  }
}

export const ease = (t: number) => (1 - Math.cos(Math.PI * Math.min(Math.max(t, 0), 1))) / 2;
export const scrollDuration = 800;

// The scroll position that shows the line before `line` at the top (the first line: the top).
export function followTarget(lines: readonly Line[], line: number, zoom: number): number {
  return line <= 0 ? 0 : lines[line - 1]!.top * zoom;
}

export interface Following {
  line: number | null;
  landing: number | null;
}

// One frame of following: answers the new state and the line to scroll to, if any.
export function followFrame(
  state: Following,
  cursorLine: number | null,
  playing: boolean,
): { state: Following; scrollTo: number | null } {
  if (cursorLine === null) return { state, scrollTo: null };
  if (state.landing !== null && cursorLine === state.landing)
    return { state: { line: cursorLine, landing: null }, scrollTo: null };
  const turn = playing && state.landing === null && state.line !== null && cursorLine !== state.line;
  return { state: { ...state, line: cursorLine }, scrollTo: turn ? cursorLine : null };
}

export type TransportState = "stopped" | "countingIn" | "playing" | "paused";

export function followTransport(
  state: Following,
  from: TransportState,
  to: TransportState,
  cursorLine: number | null,
  homeLine: number | null,
): { state: Following; scrollTo: number | null } {
  if (to === "countingIn" || (to === "playing" && from !== "countingIn"))
    return { state: { ...state, landing: cursorLine }, scrollTo: cursorLine };
  if (to === "stopped" && from !== "stopped") return { state: { ...state, landing: homeLine }, scrollTo: homeLine };
  return { state, scrollTo: null };
}

// The bars between a press and a drag target, as one selection.
export function selectionBetween(a: Hit, b: Hit): { first: number; last: number } {
  return { first: Math.min(a.bar, b.bar), last: Math.max(a.last, b.last) };
}

export interface Highlight {
  line: number;
  x: number;
  width: number;
  top: number;
  height: number;
  startEdge: boolean;
  endEdge: boolean;
}

// The left and right of bar `bar` in its box: a multi-bar rest shares its width evenly among its
// bars, as the cursor crosses it.
export function barLeft(box: LineBar, bar: number): number {
  return box.x + (box.width * (Math.min(Math.max(bar, box.index), box.last + 1) - box.index)) / (box.last - box.index + 1);
}
export const barRight = (box: LineBar, bar: number) => barLeft(box, bar + 1);

export function loopHighlight(lines: readonly Line[], sel: { first: number; last: number }): Highlight[] {
  const out: Highlight[] = [];
  lines.forEach((line, li) => {
    const covered = line.bars.filter((b) => b.last >= sel.first && b.index <= sel.last);
    if (covered.length === 0) return;
    const a = covered[0]!;
    const z = covered[covered.length - 1]!;
    const { top, height } = verticalExtent(line);
    const x = barLeft(a, sel.first);
    out.push({
      line: li,
      x,
      width: barRight(z, sel.last) - x,
      top,
      height,
      startEdge: a.index <= sel.first,
      endEdge: z.last >= sel.last,
    });
  });
  return out;
}
