// The chord timeline's rules without React: its blocks on an eighth-note grid of up to 16 bars,
// the editing operations, the reducer with its undo history, and how a stored timeline reads back.
import type { Block } from "../../bridge/records";
import { cutName } from "../../kit/chars";
import { chordEntryById } from "../../theory/chordCatalogue";
import { noteIndex } from "../../theory/notes";
import { ticksPerBar } from "../../theory/progressions";

export const gridTicks = 480;
export const mostBars = 16;
export const mostTicks = mostBars * ticksPerBar;
export const historyDepth = 50;
export const defaultBars = 4;
export const progressionNameLength = 38;

export type TimelineBlock = Block;

export interface TimelineSnapshot {
  blocks: readonly TimelineBlock[];
  held: string | null;
  bars: number;
}

export interface TimelineState extends TimelineSnapshot {
  selected: number | null;
  undo: readonly TimelineSnapshot[];
  redo: readonly TimelineSnapshot[];
}

export interface Placed {
  blocks: TimelineBlock[];
  index: number;
}

export type TimelineAction =
  | { type: "change"; blocks: readonly TimelineBlock[]; select: number | null }
  | { type: "remove" }
  | { type: "append"; chord: string; bass: number | null; frets?: readonly (number | null)[] }
  | { type: "clear" }
  | { type: "open"; blocks: readonly TimelineBlock[]; held: string | null; bars: number }
  | { type: "bars"; bars: number }
  | { type: "undo" }
  | { type: "redo" }
  | { type: "select"; index: number | null }
  | { type: "hold"; held: string | null };

export const emptyTimeline: TimelineState = {
  blocks: [],
  held: null,
  bars: defaultBars,
  selected: null,
  undo: [],
  redo: [],
};

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));
const floorToGrid = (tick: number) => Math.floor(tick / gridTicks) * gridTicks;
const nearestGrid = (tick: number) => Math.round(tick / gridTicks) * gridTicks;
const endOf = (b: TimelineBlock) => b.start + b.length;

export function barsUsed(blocks: readonly TimelineBlock[]): number {
  return Math.ceil(Math.max(0, ...blocks.map(endOf)) / ticksPerBar);
}

export function clampBars(bars: number): number {
  return clamp(Math.round(bars), 1, mostBars);
}

function sameFrets(a: TimelineBlock["frets"], b: TimelineBlock["frets"]): boolean {
  if (!a || !b) return !a && !b;
  return a.length === b.length && a.every((f, i) => f === b[i]);
}

export function sameBlock(a: TimelineBlock, b: TimelineBlock): boolean {
  return (
    a.chord === b.chord &&
    (a.bass ?? null) === (b.bass ?? null) &&
    a.start === b.start &&
    a.length === b.length &&
    sameFrets(a.frets, b.frets)
  );
}

export function sameBlocks(a: readonly TimelineBlock[], b: readonly TimelineBlock[]): boolean {
  return a.length === b.length && a.every((block, i) => sameBlock(block, b[i]!));
}

function withExtent(block: TimelineBlock, start: number, length: number): TimelineBlock {
  return { ...block, start, length };
}

// The placed block cuts every block it overlaps; what lies before and after it stays.
function place(blocks: readonly TimelineBlock[], block: TimelineBlock): Placed {
  const from = block.start;
  const to = endOf(block);
  const kept: TimelineBlock[] = [];
  for (const b of blocks) {
    if (endOf(b) <= from || b.start >= to) {
      kept.push(b);
      continue;
    }
    if (b.start < from) kept.push(withExtent(b, b.start, from - b.start));
    if (endOf(b) > to) kept.push(withExtent(b, to, endOf(b) - to));
  }
  kept.push(block);
  kept.sort((a, b) => a.start - b.start);
  return { blocks: kept, index: kept.indexOf(block) };
}

export function placeNewBlock(
  blocks: readonly TimelineBlock[],
  chord: string,
  bass: number | null,
  tick: number,
  end: number,
  frets?: readonly (number | null)[],
): Placed {
  const start = clamp(floorToGrid(tick), 0, end - gridTicks);
  const length = Math.min(ticksPerBar, end - start);
  const block: TimelineBlock = { chord, bass, start, length };
  if (frets) block.frets = [...frets];
  return place(blocks, block);
}

/** The first bar no block covers any of, within `bars`; null when every bar holds a chord. */
export function freeBar(blocks: readonly TimelineBlock[], bars: number): number | null {
  for (let bar = 0; bar < bars; bar++) {
    const from = bar * ticksPerBar;
    const to = from + ticksPerBar;
    if (!blocks.some((b) => b.start < to && endOf(b) > from)) return bar;
  }
  return null;
}

/** Where a chord placed from the keyboard goes: the first free bar, else a bar added at the end. */
export function appendBlock(
  blocks: readonly TimelineBlock[],
  bars: number,
  chord: string,
  bass: number | null,
  frets?: readonly (number | null)[],
): (Placed & { bars: number }) | null {
  const bar = freeBar(blocks, bars) ?? (bars < mostBars ? Math.max(bars, barsUsed(blocks)) : null);
  if (bar === null) return null;
  const grown = Math.max(bars, bar + 1);
  return { ...placeNewBlock(blocks, chord, bass, bar * ticksPerBar, grown * ticksPerBar, frets), bars: grown };
}

export function moveBlock(blocks: readonly TimelineBlock[], index: number, tick: number, copy: boolean, end: number): Placed {
  const moving = blocks[index];
  if (!moving) return { blocks: [...blocks], index: -1 };
  const start = clamp(nearestGrid(tick), 0, end - moving.length);
  const rest = copy ? blocks : blocks.filter((_, i) => i !== index);
  return place(rest, withExtent(moving, start, moving.length));
}

export function resizeBlock(
  blocks: readonly TimelineBlock[],
  index: number,
  edge: "start" | "end",
  tick: number,
  end: number,
): Placed {
  const block = blocks[index];
  if (!block) return { blocks: [...blocks], index: -1 };
  const rest = blocks.filter((_, i) => i !== index);
  if (edge === "end") {
    const least = block.start + gridTicks;
    const to = clamp(nearestGrid(tick), least, Math.max(least, end));
    return place(rest, withExtent(block, block.start, to - block.start));
  }
  const from = clamp(nearestGrid(tick), 0, Math.max(0, endOf(block) - gridTicks));
  return place(rest, withExtent(block, from, endOf(block) - from));
}

export function trimBlocks(blocks: readonly TimelineBlock[], end: number): TimelineBlock[] {
  return blocks.filter((b) => b.start < end).map((b) => (endOf(b) > end ? withExtent(b, b.start, end - b.start) : b));
}

function snapshot(state: TimelineSnapshot): TimelineSnapshot {
  return { blocks: state.blocks, held: state.held, bars: state.bars };
}

// A step enters the history only when blocks, held or bars really change.
function commit(state: TimelineState, next: TimelineSnapshot, selected: number | null): TimelineState {
  if (sameBlocks(next.blocks, state.blocks) && next.held === state.held && next.bars === state.bars)
    return state.selected === selected ? state : { ...state, selected };
  return {
    ...next,
    selected,
    undo: [...state.undo, snapshot(state)].slice(-historyDepth),
    redo: [],
  };
}

export function timelineReducer(state: TimelineState, action: TimelineAction): TimelineState {
  switch (action.type) {
    case "change":
      return commit(state, { ...snapshot(state), blocks: [...action.blocks] }, action.select);
    case "remove": {
      if (state.selected === null || !state.blocks[state.selected]) return state;
      const at = state.selected;
      return commit(state, { ...snapshot(state), blocks: state.blocks.filter((_, i) => i !== at) }, null);
    }
    case "append": {
      const placed = appendBlock(state.blocks, state.bars, action.chord, action.bass, action.frets);
      if (!placed) return state;
      return commit(state, { ...snapshot(state), blocks: placed.blocks, bars: placed.bars }, placed.index);
    }
    case "clear":
      return commit(state, { blocks: [], held: null, bars: state.bars }, null);
    case "open":
      return commit(state, { blocks: [...action.blocks], held: action.held, bars: clampBars(action.bars) }, null);
    case "bars": {
      const bars = clampBars(action.bars);
      return commit(state, { blocks: trimBlocks(state.blocks, bars * ticksPerBar), held: state.held, bars }, null);
    }
    case "undo":
    case "redo": {
      const from = action.type === "undo" ? state.undo : state.redo;
      const back = from.at(-1);
      if (!back) return state;
      const to = action.type === "undo" ? state.redo : state.undo;
      const rest = from.slice(0, -1);
      const pushed = [...to, snapshot(state)].slice(-historyDepth);
      return {
        ...back,
        selected: null,
        undo: action.type === "undo" ? rest : pushed,
        redo: action.type === "undo" ? pushed : rest,
      };
    }
    case "select":
      return state.selected === action.index ? state : { ...state, selected: action.index };
    case "hold": {
      if (state.held === action.held) return state;
      const old = state.held;
      const rewrite = (list: readonly TimelineSnapshot[]) => list.map((s) => (s.held === old ? { ...s, held: action.held } : s));
      return { ...state, held: action.held, undo: rewrite(state.undo), redo: rewrite(state.redo) };
    }
  }
}

// ---- reading back ----

const isInteger = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v);

function readBlock(value: unknown, after: number): TimelineBlock | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const { chord, bass, start, length, frets } = value as Record<string, unknown>;
  if (typeof chord !== "string" || !chordEntryById(chord)) return null;
  if (!(bass === null || bass === undefined || (isInteger(bass) && bass >= 0 && bass <= 11))) return null;
  if (!isInteger(start) || !isInteger(length) || start % gridTicks !== 0 || length % gridTicks !== 0) return null;
  if (start < 0 || length <= 0 || start + length > mostTicks || start < after) return null;
  let kept: (number | null)[] | undefined;
  if (frets !== undefined) {
    if (!Array.isArray(frets) || frets.length < 3 || frets.length > 10) return null;
    if (!frets.every((f) => f === null || (isInteger(f) && f >= 0 && f <= 24))) return null;
    kept = frets as (number | null)[];
  }
  const block: TimelineBlock = { chord, bass: (bass as number | null | undefined) ?? null, start, length };
  if (kept) block.frets = [...kept];
  return block;
}

export function readTimeline(value: unknown): TimelineState {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return emptyTimeline;
  const stored = value as Record<string, unknown>;
  const blocks: TimelineBlock[] = [];
  for (const item of Array.isArray(stored.blocks) ? stored.blocks : []) {
    const block = readBlock(item, blocks.length ? endOf(blocks.at(-1)!) : 0);
    if (block) blocks.push(block);
  }
  const bars = isInteger(stored.bars) ? clamp(stored.bars, 1, mostBars) : defaultBars;
  return {
    blocks,
    held: typeof stored.held === "string" ? stored.held : null,
    bars: Math.max(bars, barsUsed(blocks)),
    selected: null,
    undo: [],
    redo: [],
  };
}

// ---- the saved copy ----

// Chords this version cannot read stay in a saved progression when it is updated, where the
// timeline leaves room for them.
export function chordsForUpdate(
  blocks: readonly TimelineBlock[],
  bars: number,
  saved: readonly TimelineBlock[] | undefined,
): TimelineBlock[] {
  const end = bars * ticksPerBar;
  const kept = (saved ?? []).filter(
    (s) =>
      !chordEntryById(s.chord) &&
      s.start >= 0 &&
      endOf(s) <= end &&
      blocks.every((b) => endOf(b) <= s.start || b.start >= endOf(s)),
  );
  return [...blocks, ...kept].sort((a, b) => a.start - b.start);
}

export function timelineModified(
  state: TimelineSnapshot,
  saved: { chords: readonly TimelineBlock[]; bars: number } | undefined,
): boolean {
  if (!saved) return false;
  if (state.bars !== saved.bars) return true;
  const ordered = [...saved.chords].sort((a, b) => a.start - b.start);
  return !sameBlocks(chordsForUpdate(state.blocks, state.bars, saved.chords), ordered);
}

export function cleanProgressionName(name: string): string {
  return cutName(name, progressionNameLength);
}

// ---- drawing ----

export function blockColour(block: Pick<TimelineBlock, "chord">): string | null {
  const entry = chordEntryById(block.chord);
  const pc = entry ? noteIndex(entry.root) : undefined;
  if (pc === undefined) return null;
  const hue = (130 + ((35 * pc) % 12) * 22) % 360;
  return `oklch(0.46 0.1 ${hue})`;
}
