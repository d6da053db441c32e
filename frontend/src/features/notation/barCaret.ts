// The bar caret of the score's keys: where each key moves it on the laid-out lines, the bars a
// Shift selection spans, where the caret is drawn and what is said of it.
import { barLeft, barRight, lineOfBar, verticalExtent } from "./cursor";
import type { Line, LineBar } from "./elements";

export type CaretKey = "ArrowLeft" | "ArrowRight" | "ArrowUp" | "ArrowDown" | "Home" | "End";

const caretKeys = new Set<string>(["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "Home", "End"]);
export const isCaretKey = (key: string): key is CaretKey => caretKeys.has(key);

function boxOf(line: Line, bar: number): LineBar | undefined {
  return line.bars.find((b) => b.index <= bar && bar <= b.last);
}

export function firstBar(lines: readonly Line[]): number | null {
  return lines[0]?.bars[0]?.index ?? null;
}

export function lastBar(lines: readonly Line[]): number | null {
  const bars = lines[lines.length - 1]?.bars;
  return bars?.[bars.length - 1]?.last ?? null;
}

export const clampBar = (lines: readonly Line[], bar: number): number =>
  Math.min(Math.max(bar, firstBar(lines) ?? 0), lastBar(lines) ?? 0);

// The bar a key moves the caret to: the next or previous bar (a multi-bar rest is crossed a bar at
// a time, as the cursor crosses it), the bar nearest straight above or below on the line before or
// after, or the first or last bar. At an end the caret stays.
export function moveCaret(lines: readonly Line[], bar: number, key: CaretKey): number {
  const first = firstBar(lines);
  const last = lastBar(lines);
  if (first === null || last === null) return bar;
  const at = clampBar(lines, bar);
  switch (key) {
    case "ArrowLeft":
      return Math.max(first, at - 1);
    case "ArrowRight":
      return Math.min(last, at + 1);
    case "Home":
      return first;
    case "End":
      return last;
    case "ArrowUp":
    case "ArrowDown": {
      const li = lineOfBar(lines, at);
      const to = lines[li + (key === "ArrowUp" ? -1 : 1)];
      const box = li < 0 ? undefined : boxOf(lines[li]!, at);
      if (!to || !box) return at;
      const centre = (barLeft(box, at) + barRight(box, at)) / 2;
      let best = at;
      let distance = Infinity;
      for (const b of to.bars)
        for (let n = b.index; n <= b.last; n++) {
          const d = Math.abs((barLeft(b, n) + barRight(b, n)) / 2 - centre);
          if (d < distance) {
            distance = d;
            best = n;
          }
        }
      return best;
    }
  }
}

// The bars between the anchor of a Shift selection and the caret.
export const barsBetween = (anchor: number, caret: number) => ({ first: Math.min(anchor, caret), last: Math.max(anchor, caret) });

// Where a Shift selection grows from: the selection's other end when the caret is at one of its
// ends, else the caret itself.
export function anchorOf(selection: { first: number; last: number } | null, caret: number): number {
  if (!selection) return caret;
  if (caret === selection.last) return selection.first;
  if (caret === selection.first) return selection.last;
  return caret;
}

export interface CaretBox {
  line: number;
  x: number;
  width: number;
  top: number;
  height: number;
}

// The caret's rectangle (in layout units): its bar's share of its box, over the cursor's height.
export function caretBox(lines: readonly Line[], bar: number): CaretBox | null {
  const li = lineOfBar(lines, bar);
  if (li < 0) return null;
  const line = lines[li]!;
  const box = boxOf(line, bar);
  if (!box) return null;
  const x = barLeft(box, bar);
  return { line: li, x, width: barRight(box, bar) - x, ...verticalExtent(line) };
}

const barsText = (first: number, last: number) => (first === last ? `bar ${first + 1}` : `bars ${first + 1}–${last + 1}`);

// What a screen reader hears of the caret and the selection (bars counted from 1).
export function caretText(bar: number, selection: { first: number; last: number } | null, loop: boolean): string {
  const caret = `Bar ${bar + 1}`;
  if (!selection) return `${caret}.`;
  const bars = barsText(selection.first, selection.last);
  return `${caret}. ${bars.charAt(0).toUpperCase()}${bars.slice(1)} ${loop ? "looped" : "selected"}.`;
}
