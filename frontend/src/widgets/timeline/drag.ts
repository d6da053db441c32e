// The lane's drag gestures: a new block from a chord tile or a voicing, moving a block (a copy
// with the copy modifier) and resizing one by either edge. Nothing happens until the pointer has
// moved more than 4 pixels; Escape, losing the window's focus or a cancelled pointer end a gesture
// without a change, and the click that ends a drag counts for nothing.
import { copyModifier, isPrimaryPress } from "../../services/platform";
import { createStore } from "../../services/store";
import { recordControlUse } from "../../services/usage";
import { ticksPerBar } from "../../theory/progressions";
import { mostTicks, moveBlock, placeNewBlock, resizeBlock, type Placed, type TimelineBlock } from "./model";
import { timelineChange, timelineStore, type TimelineKind } from "./store";

export const dragThreshold = 4;
export const edgeZone = 40;
export const edgeScroll = 10;

export interface NewChord {
  chord: string;
  bass: number | null;
  frets?: readonly (number | null)[];
  name: string;
}

export type Gesture =
  | { kind: "new"; chord: NewChord }
  | { kind: "move"; index: number; grab: number }
  | { kind: "resize"; index: number; edge: "start" | "end" };

export interface Drag {
  gesture: Gesture;
  x: number;
  y: number;
  active: boolean;
  copy: boolean;
  /** What the blocks would become on release, or none (a new chord away from the lane). */
  preview: Placed | null;
}

/** The lane now shown, as the gestures need it. */
export interface Lane {
  kind: TimelineKind;
  element: HTMLElement;
  barWidth: () => number;
  onPlace?: (block: TimelineBlock, index: number) => void;
}

export const drag = createStore<Drag | null>(null);
let lane: Lane | null = null;

export function showLane(shown: Lane): () => void {
  lane = shown;
  return () => {
    if (lane === shown) lane = null;
  };
}

export function tickAt(clientX: number, laneLeft: number, scroll: number, barWidth: number): number {
  if (barWidth <= 0) return 0;
  return Math.min(mostTicks, Math.max(0, ((clientX - laneLeft + scroll) / barWidth) * ticksPerBar));
}

export function gestureResult(
  gesture: Gesture,
  blocks: readonly TimelineBlock[],
  tick: number,
  copy: boolean,
  end: number,
  overLane: boolean,
): Placed | null {
  switch (gesture.kind) {
    case "new":
      if (!overLane) return null;
      return placeNewBlock(blocks, gesture.chord.chord, gesture.chord.bass, tick, end, gesture.chord.frets);
    case "move":
      return moveBlock(blocks, gesture.index, tick - gesture.grab, copy, end);
    case "resize":
      return resizeBlock(blocks, gesture.index, gesture.edge, tick, end);
  }
}

function laneTick(clientX: number): number {
  if (!lane) return 0;
  const box = lane.element.getBoundingClientRect();
  return tickAt(clientX, box.left + lane.element.clientLeft, lane.element.scrollLeft, lane.barWidth());
}

function overLane(x: number, y: number): boolean {
  if (!lane) return false;
  const box = lane.element.getBoundingClientRect();
  return x >= box.left && x <= box.right && y >= box.top && y <= box.bottom;
}

// The click that follows a drag's release is swallowed once, wherever it lands.
function swallowNextClick(): void {
  const swallow = (event: Event) => {
    event.stopPropagation();
    event.preventDefault();
  };
  window.addEventListener("click", swallow, { capture: true, once: true });
  setTimeout(() => window.removeEventListener("click", swallow, { capture: true }), 0);
}

let end: (() => void) | null = null;

export function cancelDrag(): void {
  end?.();
}

function start(event: PointerEvent | React.PointerEvent, gesture: Gesture): void {
  if (!isPrimaryPress(event)) return;
  cancelDrag();
  const x0 = event.clientX;
  const y0 = event.clientY;
  let current: Drag = { gesture, x: x0, y: y0, active: false, copy: copyModifier(event), preview: null };
  let frame = 0;

  const recompute = () => {
    if (!current.active || !lane) return;
    const state = timelineStore(lane.kind).get();
    const preview = gestureResult(
      gesture,
      state.blocks,
      laneTick(current.x),
      current.copy,
      state.bars * ticksPerBar,
      overLane(current.x, current.y),
    );
    current = { ...current, preview };
    drag.set(current);
  };
  // Near an edge of the lane it scrolls on its own, a little each frame.
  const scrollLoop = () => {
    frame = requestAnimationFrame(scrollLoop);
    if (!current.active || !lane) return;
    const box = lane.element.getBoundingClientRect();
    if (current.y < box.top - edgeZone || current.y > box.bottom + edgeZone) return;
    const step = current.x < box.left + edgeZone ? -edgeScroll : current.x > box.right - edgeZone ? edgeScroll : 0;
    if (step === 0) return;
    const before = lane.element.scrollLeft;
    lane.element.scrollLeft = before + step;
    if (lane.element.scrollLeft !== before) recompute();
  };

  const onMove = (e: PointerEvent) => {
    current = { ...current, x: e.clientX, y: e.clientY, copy: copyModifier(e) };
    if (!current.active && Math.hypot(e.clientX - x0, e.clientY - y0) > dragThreshold) {
      current = { ...current, active: true };
      frame = requestAnimationFrame(scrollLoop);
    }
    recompute();
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape" && current.active) {
      e.preventDefault();
      e.stopPropagation();
      finish(false);
      return;
    }
    const copy = copyModifier(e);
    if (copy !== current.copy) {
      current = { ...current, copy };
      recompute();
    }
  };
  const onUp = () => finish(true);
  const onCancel = () => finish(false);

  function finish(apply: boolean): void {
    window.removeEventListener("pointermove", onMove);
    window.removeEventListener("pointerup", onUp);
    window.removeEventListener("pointercancel", onCancel);
    window.removeEventListener("keydown", onKey, true);
    window.removeEventListener("keyup", onKey, true);
    window.removeEventListener("blur", onCancel);
    cancelAnimationFrame(frame);
    end = null;
    const done = current;
    drag.set(null);
    if (!done.active) return;
    swallowNextClick();
    if (!apply || !done.preview || !lane || done.preview.index < 0) return;
    timelineChange(lane.kind, { type: "change", blocks: done.preview.blocks, select: done.preview.index });
    const usage = gesture.kind === "new" ? "timeline.place" : gesture.kind === "move" ? "timeline.move" : "timeline.resize";
    recordControlUse(usage, "button");
    if (gesture.kind === "new") lane.onPlace?.(done.preview.blocks[done.preview.index]!, done.preview.index);
  }

  window.addEventListener("pointermove", onMove);
  window.addEventListener("pointerup", onUp);
  window.addEventListener("pointercancel", onCancel);
  window.addEventListener("keydown", onKey, true);
  window.addEventListener("keyup", onKey, true);
  window.addEventListener("blur", onCancel);
  end = () => finish(false);
}

/**
 * What Enter on a chord tile does: the chord at the first free bar of the timeline shown (a bar
 * added when all are taken), selected. False when the timeline is full or none is shown.
 */
export function placeChord(chord: NewChord): boolean {
  if (!lane) return false;
  const { kind, onPlace } = lane;
  const before = timelineStore(kind).get();
  timelineChange(kind, { type: "append", chord: chord.chord, bass: chord.bass, ...(chord.frets ? { frets: chord.frets } : {}) });
  const after = timelineStore(kind).get();
  if (after === before || after.selected === null) return false;
  recordControlUse("timeline.place", "shortcut");
  onPlace?.(after.blocks[after.selected]!, after.selected);
  return true;
}

/** Chord tiles and voicing diagrams call this on pointer down to drag a new block onto the lane. */
export function beginChordDrag(event: PointerEvent | React.PointerEvent, chord: NewChord): void {
  start(event, { kind: "new", chord });
}

export function beginBlockMove(event: React.PointerEvent, index: number, grabTick: number): void {
  start(event, { kind: "move", index, grab: grabTick });
}

export function beginBlockResize(event: React.PointerEvent, index: number, edge: "start" | "end"): void {
  start(event, { kind: "resize", index, edge });
}

export function laneTickOf(clientX: number): number {
  return laneTick(clientX);
}
