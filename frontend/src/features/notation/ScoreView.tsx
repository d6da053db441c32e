// The lines of one track, laid out for the view's width and zoom, with each line's SVG drawn only
// while it is near the scroll area.
import { type ReactNode, startTransition, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { TabModel } from "../../score/tabModel";
import type { Line } from "./elements";
import { layoutSteps } from "./layout";
import { LineSvg } from "./LineSvg";
import type { MeasureText, View } from "./staffTypes";
import { runInSlices } from "./slices";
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

interface LayoutInput {
  model: TabModel;
  track: number;
  width: number;
  measureText: MeasureText;
  views: readonly View[];
}
type LayoutResult = { lines: Line[]; error: unknown };

function checkedLines(lines: Line[]): LayoutResult {
  if (lines.some((l) => !Number.isFinite(l.width) || !Number.isFinite(l.height)))
    return { lines: [], error: new Error("a line without a finite size") };
  return { lines, error: null };
}

function layOutInSlices(input: LayoutInput, firstBars: number, done: (result: LayoutResult) => void): () => void {
  const { model, track, width, measureText, views } = input;
  return runInSlices(layoutSteps(model, track, width, measureText, views, firstBars), (outcome) =>
    done(outcome.ok ? checkedLines(outcome.value) : { lines: [], error: outcome.error }),
  );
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

  // The layout runs in slices between which the page answers (slices.ts), and a long track shows
  // the lines of its first bars first and is laid out whole just after, so its first lines are on
  // screen soon whatever its length. A new width or zoom keeps the lines shown until the new ones
  // are laid out.
  const input = useMemo(
    () => (width && width > 0 ? { model, track, width: width / zoom, measureText, views } : null),
    [model, track, width, zoom, measureText, views],
  );
  const [laid, setLaid] = useState<{ of: LayoutInput; result: LayoutResult } | null>(null);
  const drawnOnce = useRef(false);
  useEffect(() => {
    if (!input) return;
    const long = input.model.masterBars.length > firstScreenBars;
    // The first lines are drawn at once, not behind the rest of the screen's pending work; later
    // layouts (the whole of a long track, a new width or zoom) are drawn in slices that give way
    // to input, the lines shown meanwhile kept.
    const show = (result: LayoutResult) => {
      const set = () => setLaid({ of: input, result });
      if (drawnOnce.current) return startTransition(set);
      drawnOnce.current = true;
      set();
    };
    let stop = layOutInSlices(input, long ? firstScreenBars : Infinity, (first) => {
      show(first);
      if (long && !first.error) stop = layOutInSlices(input, Infinity, show);
    });
    return () => stop();
  }, [input]);
  const fresh = laid !== null && laid.of === input;
  const kept =
    laid !== null &&
    input !== null &&
    laid.of.model === input.model &&
    laid.of.track === input.track &&
    laid.of.views === input.views;
  const result = fresh ? laid.result : null;
  const lines = useMemo(() => (fresh || kept ? laid.result.lines : []), [fresh, kept, laid]);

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
