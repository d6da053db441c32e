// A list of fixed-height rows that renders only the rows in view (plus a margin), so long lists
// scroll at the same cost as short ones.
import { useLayoutEffect, useRef, useState, type ReactNode } from "react";

export interface WindowedListProps<T> {
  items: readonly T[];
  rowHeight: number;
  keyOf: (item: T) => string;
  renderRow: (item: T, index: number) => ReactNode;
  // Scrolled into view when it changes.
  scrollTo?: number | null;
  label?: string;
  className?: string;
}

const overscan = 8;

export function WindowedList<T>({ items, rowHeight, keyOf, renderRow, scrollTo, label, className }: WindowedListProps<T>) {
  const ref = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 800 });
  // the view as last measured: a row is brought into view without measuring again, which in the
  // middle of a commit would lay the whole page out there and then
  const measured = useRef(view);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const update = () => {
      measured.current = { top: element.scrollTop, height: element.clientHeight || 800 };
      setView(measured.current);
    };
    element.addEventListener("scroll", update, { passive: true });
    // first measured by the observer, once the frame is laid out: reading the height here, in the
    // commit, would lay out the whole new screen on the spot and again after the commit
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(update) : null;
    if (observer) observer.observe(element);
    else update();
    return () => {
      element.removeEventListener("scroll", update);
      observer?.disconnect();
    };
  }, []);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element || scrollTo === null || scrollTo === undefined || scrollTo < 0) return;
    const top = scrollTo * rowHeight;
    const { top: shown, height } = measured.current;
    if (top < shown || top + rowHeight > shown + height) element.scrollTop = Math.max(0, top - rowHeight);
  }, [scrollTo, rowHeight]);
  const first = Math.max(0, Math.floor(view.top / rowHeight) - overscan);
  const last = Math.min(items.length, Math.ceil((view.top + view.height) / rowHeight) + overscan);
  return (
    <div ref={ref} role="list" aria-label={label} className={className} style={{ overflowY: "auto" }}>
      <div style={{ height: items.length * rowHeight, position: "relative" }}>
        {items.slice(first, last).map((item, offset) => (
          <div
            key={keyOf(item)}
            role="listitem"
            style={{ position: "absolute", top: (first + offset) * rowHeight, left: 0, right: 0, height: rowHeight }}
          >
            {renderRow(item, first + offset)}
          </div>
        ))}
      </div>
    </div>
  );
}
