// The score's keys while it has the focus: the arrows move a bar caret, Shift selects bars from it,
// Home and End go to the first and last bar, Page Up and Page Down scroll. The caret shows while
// the keyboard works the score, and a live region says where it is.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { focusedByPointer } from "../../kit/screen-keys";
import { anchorOf, caretBox, caretText, clampBar, isCaretKey, moveCaret } from "./barCaret";
import { loopHighlight } from "./cursor";
import type { Line } from "./elements";

export interface BarCaretProps {
  lines: Line[];
  zoom: number;
  scroller: HTMLElement | null;
  selection: { first: number; last: number } | null;
  loop: boolean;
  // the bar the caret starts at when it first shows: the one playing or waiting to play
  startBar: () => number;
  // a plain move of the caret, with the bar it moved to
  onMove: (bar: number) => void;
  // a Shift move: the bars from the anchor to the caret
  onSelect: (anchor: number, caret: number) => void;
}

// what stays in view around the caret's line when it moves, and of a page when paging
const margin = 8;
const pageShare = 0.9;

export function BarCaret({ lines, zoom, scroller, selection, loop, startBar, onMove, onSelect }: BarCaretProps) {
  const root = useRef<HTMLDivElement>(null);
  const [caret, setCaret] = useState<number | null>(null);
  const [shown, setShown] = useState(false);
  const live = useRef({ lines, zoom, selection, caret, startBar, onMove, onSelect });
  useLayoutEffect(() => {
    live.current = { lines, zoom, selection, caret, startBar, onMove, onSelect };
  });

  useEffect(() => {
    if (!scroller) return;
    const startCaret = () => live.current.caret ?? clampBar(live.current.lines, live.current.startBar());
    const scrollToCaret = (bar: number) => {
      const { lines: laid, zoom: z } = live.current;
      const box = caretBox(laid, bar);
      if (!box || !root.current) return;
      const base = root.current.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
      const top = box.line === 0 ? 0 : base + box.top * z - margin;
      const bottom = base + (box.top + box.height) * z + margin;
      if (top < scroller.scrollTop) scroller.scrollTop = top;
      else if (bottom > scroller.scrollTop + scroller.clientHeight)
        scroller.scrollTop = Math.min(top, bottom - scroller.clientHeight);
    };
    // (focusin: the focus's origin is known by then)
    const onFocus = (event: FocusEvent) => {
      if (event.target !== scroller || focusedByPointer(scroller)) return;
      setShown(true);
      setCaret(startCaret());
    };
    const onBlur = () => setShown(false);
    // a press on the score seeks or selects there: the caret starts again from where that left
    const onPointer = () => {
      setShown(false);
      setCaret(null);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.target !== scroller || event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
      if (event.key === "PageUp" || event.key === "PageDown") {
        event.preventDefault();
        const page = scroller.clientHeight * pageShare;
        scroller.scrollTop += event.key === "PageUp" ? -page : page;
        return;
      }
      if (!isCaretKey(event.key)) return;
      event.preventDefault();
      const { lines: laid, selection: selected } = live.current;
      const from = startCaret();
      const to = moveCaret(laid, from, event.key);
      if (event.shiftKey) live.current.onSelect(anchorOf(selected, from), to);
      else if (to !== from || live.current.caret === null) live.current.onMove(to);
      live.current.caret = to;
      setCaret(to);
      setShown(true);
      scrollToCaret(to);
    };
    scroller.addEventListener("focusin", onFocus);
    scroller.addEventListener("blur", onBlur);
    scroller.addEventListener("pointerdown", onPointer);
    scroller.addEventListener("keydown", onKey);
    return () => {
      scroller.removeEventListener("focusin", onFocus);
      scroller.removeEventListener("blur", onBlur);
      scroller.removeEventListener("pointerdown", onPointer);
      scroller.removeEventListener("keydown", onKey);
    };
  }, [scroller]);

  const at = shown && caret !== null ? clampBar(lines, caret) : null;
  const box = at === null ? null : caretBox(lines, at);
  // the keys select without looping: the bars show while the keys work the score (a loop shows its own band)
  const band = at !== null && selection && !loop ? loopHighlight(lines, selection) : [];
  return (
    <div ref={root} className="pointer-events-none absolute inset-0">
      {band.map((h) => (
        <div
          key={h.line}
          className="notation-selection"
          data-testid="bar-selection"
          style={{ left: h.x * zoom, top: h.top * zoom, width: h.width * zoom, height: h.height * zoom }}
        />
      ))}
      {box ? (
        <div
          className="notation-caret"
          data-testid="bar-caret"
          style={{ left: box.x * zoom, top: box.top * zoom, width: box.width * zoom, height: box.height * zoom }}
        />
      ) : null}
      <div aria-live="polite" className="sr-only" data-testid="bar-caret-text">
        {at !== null ? caretText(at, selection, loop) : ""}
      </div>
    </div>
  );
}
