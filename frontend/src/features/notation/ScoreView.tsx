// The lines of one track, laid out for the view's width and zoom, with each line's SVG drawn only
// while it is near the scroll area.
import { type ReactNode, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { TabModel } from "../../score/tabModel";
import type { Line } from "./elements";
import { layoutTrack } from "./layout";
import { LineSvg } from "./LineSvg";
import type { MeasureText, View } from "./staffTypes";
import { measureText as domMeasure } from "./textMeasure";
import "./notation.css";

export interface ReportedLine {
  top: number;
  height: number;
  bars: Line["bars"];
}

export interface ScoreViewProps {
  model: TabModel;
  track: number;
  views: readonly View[];
  zoom: number;
  scroller: HTMLElement | null;
  onLines?: (lines: ReportedLine[], laidOut: Line[]) => void;
  onFailed?: (error: unknown) => void;
  onResizing?: (resizing: boolean) => void;
  overlay?: (lines: Line[]) => ReactNode;
  measureText?: MeasureText;
}

const resizeDelay = 150;
const firstReach = 2000;
// bars laid out at once for the first screen of a long track; the rest follows a moment later
export const firstScreenBars = 40;

export function layoutOrFail(
  model: TabModel,
  track: number,
  width: number,
  measure: MeasureText,
  views: readonly View[],
  firstBars = Infinity,
): { lines: Line[]; error: unknown } {
  try {
    const lines = layoutTrack(model, track, width, measure, views, firstBars);
    if (lines.some((l) => !Number.isFinite(l.width) || !Number.isFinite(l.height)))
      return { lines: [], error: new Error("a line without a finite size") };
    return { lines, error: null };
  } catch (error) {
    return { lines: [], error };
  }
}

export function ScoreView({
  model,
  track,
  views,
  zoom,
  scroller,
  onLines,
  onFailed,
  onResizing,
  overlay,
  measureText = domMeasure,
}: ScoreViewProps) {
  const box = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState<number | null>(null);
  const callbacks = useRef({ onLines, onFailed, onResizing });
  useLayoutEffect(() => {
    callbacks.current = { onLines, onFailed, onResizing };
  });

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    let timer: ReturnType<typeof setTimeout> | null = null;
    let known: number | null = null;
    const apply = (w: number) => {
      if (known === null) {
        known = w;
        setWidth(w);
        return;
      }
      if (w === known && timer === null) return;
      callbacks.current.onResizing?.(true);
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        known = w;
        setWidth(w);
        callbacks.current.onResizing?.(false);
      }, resizeDelay);
    };
    apply(el.clientWidth);
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => apply(el.clientWidth));
    ro.observe(el);
    return () => {
      ro.disconnect();
      if (timer !== null) clearTimeout(timer);
    };
  }, []);

  // A long track shows the lines of its first bars first and is laid out whole just after, so
  // its first lines are on screen at once whatever its length.
  const long = model.masterBars.length > firstScreenBars;
  const first = useMemo(
    () =>
      width && width > 0 ? layoutOrFail(model, track, width / zoom, measureText, views, long ? firstScreenBars : Infinity) : null,
    [model, track, width, zoom, measureText, views, long],
  );
  const [whole, setWhole] = useState<{ of: unknown; result: ReturnType<typeof layoutOrFail> } | null>(null);
  useEffect(() => {
    if (!long || !first || first.error || !width) return;
    const timer = setTimeout(
      () => setWhole({ of: first, result: layoutOrFail(model, track, width / zoom, measureText, views) }),
      0,
    );
    return () => clearTimeout(timer);
  }, [first, long, model, track, width, zoom, measureText, views]);
  const result = long && whole && whole.of === first ? whole.result : first;
  const lines = useMemo(() => result?.lines ?? [], [result]);

  const failedOnce = useRef<unknown>(null);
  useEffect(() => {
    if (result?.error && failedOnce.current !== result) {
      failedOnce.current = result;
      callbacks.current.onFailed?.(result.error);
    }
  }, [result]);

  // at first the lines near the top; afterwards what the observer reports near the viewport
  const initial = useMemo(() => new Set(lines.flatMap((l, i) => (l.top * zoom <= firstReach ? [i] : []))), [lines, zoom]);
  const [observed, setObserved] = useState<{ lines: Line[]; zoom: number; set: ReadonlySet<number> } | null>(null);
  const visible = observed && observed.lines === lines && observed.zoom === zoom ? observed.set : initial;
  useEffect(() => {
    const root = box.current;
    if (!root || typeof IntersectionObserver === "undefined") return;
    const margin = scroller ? scroller.clientHeight : 0;
    const io = new IntersectionObserver(
      (entries) =>
        setObserved((prev) => {
          const next = new Set(prev && prev.lines === lines && prev.zoom === zoom ? prev.set : initial);
          for (const e of entries) {
            const i = Number((e.target as HTMLElement).dataset.line);
            if (e.isIntersecting) next.add(i);
            else next.delete(i);
          }
          return { lines, zoom, set: next };
        }),
      { root: scroller, rootMargin: `${margin}px 0px ${margin}px 0px` },
    );
    for (const child of root.querySelectorAll<HTMLElement>("[data-line]")) io.observe(child);
    return () => io.disconnect();
  }, [lines, zoom, scroller, initial]);

  useEffect(() => {
    if (!result || result.error) return;
    const el = box.current;
    let offset = 0;
    if (el && scroller) offset = el.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
    callbacks.current.onLines?.(
      result.lines.map((l) => ({ top: offset + l.top * zoom, height: l.height * zoom, bars: l.bars })),
      result.lines,
    );
  }, [result, zoom, scroller]);

  return (
    <div ref={box} className="relative w-full" data-testid="score-view">
      {lines.map((line, i) => (
        <div key={i} data-line={i} className="notation-block" style={{ height: line.height * zoom }}>
          {visible.has(i) ? <LineSvg line={line} zoom={zoom} /> : null}
        </div>
      ))}
      {overlay && lines.length > 0 ? overlay(lines) : null}
    </div>
  );
}
