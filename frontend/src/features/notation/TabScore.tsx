// The scrolling score area: the track's lines for a notation and zoom, a spinner while laying
// out or preparing, the fade-in, and the bar kept at the top across relayouts.
import { type HTMLAttributes, type ReactNode, useCallback, useMemo, useRef, useState } from "react";
import { Spinner } from "../../kit/spinner";
import type { TabModel } from "../../score/tabModel";
import type { Line } from "./elements";
import { type Notation, viewsOf } from "./layout";
import { type ReportedLine, ScoreView } from "./ScoreView";

export interface TabScoreProps {
  model: TabModel;
  track: number;
  notation: Notation;
  zoom: number;
  opensAt: number | null;
  preparing: boolean;
  header?: ReactNode;
  overlay?: (lines: Line[], scroller: HTMLElement | null) => ReactNode;
  onRendered?: () => void;
  onFailed?: (error: unknown) => void;
  // what makes the scrolling area the one place the score takes the focus, when it does
  scrollerProps?: HTMLAttributes<HTMLDivElement> & Record<`data-${string}`, string>;
}

// The scroll position that shows `bar` with its line's predecessor at the top (the top itself
// when the bar lies on the first two lines).
export function openingScroll(lines: readonly ReportedLine[], bar: number): number {
  const i = lines.findIndex((l) => l.bars.some((b) => b.index <= bar && bar <= b.last));
  if (i < 2) return 0;
  return lines[i - 1]!.top;
}

// The first bar of the first line whose bottom lies below the scroll top.
export function barAtTop(lines: readonly ReportedLine[], scrollTop: number): number | null {
  const line = lines.find((l) => l.top + l.height > scrollTop);
  return line?.bars[0]?.index ?? null;
}

export function TabScore({
  model,
  track,
  notation,
  zoom,
  opensAt,
  preparing,
  header,
  overlay,
  onRendered,
  onFailed,
  scrollerProps,
}: TabScoreProps) {
  const [scroller, setScroller] = useState<HTMLDivElement | null>(null);
  const scrollBox = useRef<HTMLDivElement | null>(null);
  const attach = useCallback((el: HTMLDivElement | null) => {
    scrollBox.current = el;
    setScroller(el);
  }, []);
  const views = useMemo(() => viewsOf(model.tracks[track] ?? model.tracks[0]!, notation), [model, track, notation]);
  const key = `${track}|${notation}|${zoom}`;
  const [shownKey, setShownKey] = useState<string | null>(null);
  const [resizing, setResizing] = useState(false);
  const reported = useRef<ReportedLine[]>([]);
  const remembered = useRef<number | null>(null);

  const onLines = useCallback(
    (lines: ReportedLine[]) => {
      reported.current = lines;
      const box = scrollBox.current;
      if (box) {
        const kept = remembered.current;
        const line = kept === null ? undefined : lines.find((l) => l.bars.some((b) => b.index <= kept && kept <= b.last));
        box.scrollTop = line ? line.top : openingScroll(lines, opensAt ?? 0);
      }
      setShownKey(key);
      onRendered?.();
    },
    [opensAt, key, onRendered],
  );
  const onScroll = () => {
    const box = scrollBox.current;
    if (!box || shownKey !== key) return;
    remembered.current = barAtTop(reported.current, box.scrollTop);
  };

  const laying = shownKey !== key || resizing;
  const busy = laying || preparing;
  return (
    <div className="relative min-h-0 flex-1">
      <div
        {...scrollerProps}
        ref={attach}
        onScroll={onScroll}
        className={`absolute inset-0 overflow-y-auto ${scrollerProps?.className ?? ""}`}
        data-testid="tab-score"
      >
        {header}
        <div
          className={`px-6 pb-6 transition-[opacity,filter] duration-300 motion-reduce:transition-none ${busy ? "blur-sm" : ""} ${shownKey === null ? "opacity-0" : "opacity-100"}`}
        >
          {scroller ? (
            <ScoreView
              model={model}
              track={track}
              views={views}
              zoom={zoom}
              scroller={scroller}
              onLines={onLines}
              onFailed={onFailed}
              onResizing={setResizing}
              overlay={overlay ? (lines) => overlay(lines, scroller) : undefined}
            />
          ) : null}
        </div>
      </div>
      {busy ? (
        <div
          className="pointer-events-none absolute inset-0 flex items-center justify-center gap-2 text-sm text-text-2"
          role="status"
        >
          <Spinner />
          <span>{laying ? "Laying out" : "Preparing"}</span>
        </div>
      ) : null}
    </div>
  );
}
