// The results' tiles, windowed like the library's lists: only the rows in view of the centre's
// scroll area, and a few around them, are made, so thousands of packs cost what a screenful does.
// The rows above and below are kept as padding, so the area scrolls as over the whole grid.
import { useLayoutEffect, useRef, useState } from "react";
import type { MarketCard } from "./api";
import { PackTile } from "./PackControls";

const minTileWidth = 220;
const gap = 24;
const overscanRows = 2;
// Where no layout can be read (no window yet, or none at all).
const fallbackViewHeight = 900;

interface GridLayout {
  columns: number;
  // From one row's top to the next one's.
  pitch: number;
}

// The last grid's layout: a list returned to has its whole height at once, so its scroll position
// can be restored before its tiles are measured again.
let lastLayout: GridLayout = { columns: 4, pitch: 300 };

function columnsFor(width: number): number {
  return Math.max(1, Math.floor((width + gap) / (minTileWidth + gap)));
}

// The rows to make: those within the view, `overscanRows` more on each side.
function shownRows(rows: number, pitch: number, top: number, height: number): { first: number; end: number } {
  const first = Math.max(0, Math.floor(top / pitch) - overscanRows);
  const end = Math.min(rows, Math.max(first, Math.ceil((top + height) / pitch) + overscanRows));
  return { first, end };
}

export function ResultsGrid({ cards }: { cards: readonly MarketCard[] }) {
  const grid = useRef<HTMLDivElement>(null);
  const [layout, setLayout] = useState(lastLayout);
  const [view, setView] = useState({ top: 0, height: fallbackViewHeight });

  useLayoutEffect(() => {
    const element = grid.current;
    if (!element) return;
    // The centre's scroll area (StoreScreen marks it).
    const area = element.closest<HTMLElement>("[data-store-scroll]");
    const update = () => {
      const width = element.clientWidth;
      const tileHeight = element.querySelector("article")?.offsetHeight ?? 0;
      setLayout((was) => {
        const columns = width > 0 ? columnsFor(width) : was.columns;
        const pitch = tileHeight > 0 ? tileHeight + gap : was.pitch;
        if (columns === was.columns && Math.abs(pitch - was.pitch) < 0.5) return was;
        return (lastLayout = { columns, pitch });
      });
      if (!area) return;
      const offset = element.getBoundingClientRect().top - area.getBoundingClientRect().top + area.scrollTop;
      setView({ top: area.scrollTop - offset, height: area.clientHeight || fallbackViewHeight });
    };
    update();
    area?.addEventListener("scroll", update, { passive: true });
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(update) : null;
    observer?.observe(element);
    if (area) observer?.observe(area);
    return () => {
      area?.removeEventListener("scroll", update);
      observer?.disconnect();
    };
  }, []);

  const rows = Math.ceil(cards.length / layout.columns);
  const { first, end } = shownRows(rows, layout.pitch, view.top, view.height);
  return (
    <div
      ref={grid}
      className="grid"
      style={{
        gridTemplateColumns: `repeat(${layout.columns}, minmax(0, 1fr))`,
        gap,
        paddingTop: first * layout.pitch,
        paddingBottom: (rows - end) * layout.pitch,
      }}
    >
      {cards.slice(first * layout.columns, end * layout.columns).map((c) => (
        <PackTile key={c.id} card={c} from="results" />
      ))}
    </div>
  );
}
