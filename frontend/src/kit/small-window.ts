// The one rule every screen follows in a small window: side columns fold to their rails before the
// centre goes under its minimum width, a fixed-height section (a timeline) gives way before the
// content it sits under, a bar drops to its compact form instead of cutting controls off, and
// nothing scrolls sideways (screens keep `min-w-0` on their centres and wrap or shorten instead).
import { useWidth } from "./use-width";
import { useCallback, useRef, useState } from "react";

export interface SideColumn {
  // its width open and folded to its rail
  width: number;
  rail: number;
  // the user folded it to its rail
  railed: boolean;
  // the user opened it although the window was narrow: it stays open, the others fold in its place
  openedAnyway?: boolean;
}

// Which columns fold, in the order given (the first folds first), so that `available` leaves the
// centre `centreMin`. A column the user railed counts at its rail and is not reported folded.
export function foldColumns(available: number, centreMin: number, columns: readonly SideColumn[]): boolean[] {
  const folded = columns.map(() => false);
  const taken = () => columns.reduce((sum, c, i) => sum + (c.railed || folded[i] ? c.rail : c.width), 0);
  for (const [i, column] of columns.entries()) {
    if (available - taken() >= centreMin) break;
    if (!column.railed && !column.openedAnyway) folded[i] = true;
  }
  return folded;
}

// The height a fixed-height section keeps above or below content that needs `contentMin`: all it
// wants when there is room, less down to `least`, and none (hidden) below that.
export function sectionHeight(available: number, wanted: number, contentMin: number, least = wanted): number {
  const room = available - contentMin;
  if (room >= wanted) return wanted;
  return room >= least ? room : 0;
}

// Whether content of `fullWidth` must take its compact form in a box this wide.
export const compactFor = (width: number | null, fullWidth: number): boolean => width !== null && width < fullWidth;

// A screen's side columns folded for its width: `measure` goes on the element that holds the
// columns and the centre. Before the first measure nothing folds.
export function useSideColumns(
  centreMin: number,
  columns: readonly SideColumn[],
): [(element: HTMLElement | null) => void, boolean[]] {
  const [measure, width] = useWidth();
  return [measure, width === null ? columns.map(() => false) : foldColumns(width, centreMin, columns)];
}

// A bar (a transport, a toolbar) that takes its compact form when its box is under `fullWidth`.
export function useCompact(fullWidth: number): [(element: HTMLElement | null) => void, boolean] {
  const [measure, width] = useWidth();
  return [measure, compactFor(width, fullWidth)];
}

// The height of an element as it changes, for sections that give way to the content beside them.
export function useHeight(): [(element: HTMLElement | null) => void, number | null] {
  const [height, setHeight] = useState<number | null>(null);
  const observer = useRef<ResizeObserver | null>(null);
  const attach = useCallback((element: HTMLElement | null) => {
    observer.current?.disconnect();
    observer.current = null;
    if (!element || typeof ResizeObserver === "undefined") return;
    observer.current = new ResizeObserver(([entry]) => entry && setHeight(entry.contentRect.height));
    observer.current.observe(element);
  }, []);
  return [attach, height];
}
