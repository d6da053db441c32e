// The overlay over the lines: the playback cursor, page following, the loop highlight and the
// bar selection made with the pointer.
import { type PointerEvent, useEffect, useLayoutEffect, useRef, useState } from "react";
import { recordControlUse } from "../../services/usage";
import type { TabMasterBar } from "../../score/tabModel";
import {
  type Following,
  FrameClock,
  type Hit,
  type Pass,
  type TransportState,
  cursorGeometry,
  ease,
  followFrame,
  followTarget,
  followTransport,
  hitTest,
  lineOfBar,
  loopHighlight,
  scrollDuration,
  selectionBetween,
} from "./cursor";
import type { Line } from "./elements";

export type SelectEvent = { type: "drag"; from: Hit; to: Hit } | { type: "click"; at: Hit; tick: number | null; shift: boolean };

export interface PlaybackCursorProps {
  lines: Line[];
  zoom: number;
  masterBars: readonly TabMasterBar[];
  scroller: HTMLElement | null;
  passes: readonly Pass[];
  // the player's position (ticks) at a time on the page clock, or null when there is none
  tickAt: (timeMs: number) => number | null;
  transport: TransportState;
  // whether the position may change from frame to frame (by default while playing or counting in);
  // the cursor asks for frames only then, and draws once more on any change of what it shows
  moving?: boolean;
  homeTick: number;
  selection: { first: number; last: number } | null;
  loop: boolean;
  // answers the tick the player moved to, if any
  onSelect?: (event: SelectEvent) => number | null | void;
}

const dragDistance = 20;
const cursorWidth = 20;

function reducedMotion(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

// Scrolls to a clamped target over 800 ms; stops when something else moves the scroller.
export function easedScroll(scroller: HTMLElement, target: number, now: () => number = () => performance.now()): () => void {
  const max = Math.max(0, scroller.scrollHeight - scroller.clientHeight);
  const to = Math.min(Math.max(target, 0), max);
  const from = scroller.scrollTop;
  if (Math.abs(to - from) <= 1) return () => undefined;
  if (reducedMotion()) {
    scroller.scrollTop = to;
    return () => undefined;
  }
  const start = now();
  let expected = from;
  let frame = 0;
  const step = () => {
    if (Math.abs(scroller.scrollTop - expected) > 1) return;
    const t = (now() - start) / scrollDuration;
    expected = from + (to - from) * ease(t);
    scroller.scrollTop = expected;
    expected = scroller.scrollTop;
    if (t < 1) frame = requestAnimationFrame(step);
  };
  frame = requestAnimationFrame(step);
  return () => cancelAnimationFrame(frame);
}

export function PlaybackCursor({
  lines,
  zoom,
  masterBars,
  scroller,
  passes,
  tickAt,
  transport,
  moving = transport === "playing" || transport === "countingIn",
  homeTick,
  selection,
  loop,
  onSelect,
}: PlaybackCursorProps) {
  const cursor = useRef<HTMLDivElement>(null);
  const root = useRef<HTMLDivElement>(null);
  const follow = useRef<Following>({ line: null, landing: null });
  const stopScroll = useRef<() => void>(() => undefined);
  const live = useRef({ tickAt, transport, passes });
  useLayoutEffect(() => {
    live.current = { tickAt, transport, passes };
  });
  const [preview, setPreview] = useState<{ first: number; last: number } | null>(null);
  const press = useRef<{ hit: Hit; x: number; y: number; drag: boolean } | null>(null);

  const scrollToLine = (line: number | null) => {
    if (line === null || !scroller) return;
    stopScroll.current();
    const base = root.current
      ? root.current.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop
      : 0;
    stopScroll.current = easedScroll(scroller, base + followTarget(lines, line, zoom));
  };

  useEffect(() => {
    follow.current = { line: null, landing: null };
  }, [lines]);

  const frameClock = useRef<FrameClock | null>(null);
  useEffect(() => {
    const clock = (frameClock.current ??= new FrameClock());
    let frame = 0;
    const step = (now: number) => {
      const at = clock.tick(now);
      const { tickAt: position, transport: state, passes: played } = live.current;
      const tick = position(at);
      const geo = tick === null ? null : cursorGeometry(tick, played, masterBars, lines);
      const el = cursor.current;
      if (el) {
        if (!geo) el.hidden = true;
        else {
          el.hidden = false;
          el.style.transform = `translate(${(geo.x - cursorWidth / 2) * zoom}px, ${geo.top * zoom}px)`;
          el.style.height = `${geo.height * zoom}px`;
          el.style.width = `${cursorWidth * zoom}px`;
        }
      }
      const f = followFrame(follow.current, geo ? geo.line : null, state === "playing");
      follow.current = f.state;
      if (f.scrollTo !== null) scrollToLine(f.scrollTo);
      if (moving) frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
    // scrollToLine reads the same lines and zoom; a new transport or passes draws one frame
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [lines, zoom, masterBars, scroller, passes, transport, moving]);

  const lastTransport = useRef<TransportState>(transport);
  useEffect(() => {
    const from = lastTransport.current;
    lastTransport.current = transport;
    if (from === transport) return;
    const tick = tickAt(performance.now());
    const geo = tick === null ? null : cursorGeometry(tick, passes, masterBars, lines);
    const homeGeo = cursorGeometry(homeTick, passes, masterBars, lines);
    const r = followTransport(follow.current, from, transport, geo?.line ?? null, homeGeo?.line ?? null);
    follow.current = r.state;
    scrollToLine(r.scrollTo);
    // only a change of transport acts
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [transport]);

  const local = (e: PointerEvent) => {
    const rect = root.current!.getBoundingClientRect();
    return { x: (e.clientX - rect.left) / zoom, y: (e.clientY - rect.top) / zoom };
  };
  const onDown = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    const p = local(e);
    const hit = hitTest(lines, p.x, p.y, false);
    if (!hit) return;
    press.current = { hit, x: p.x, y: p.y, drag: false };
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };
  const onMove = (e: PointerEvent<HTMLDivElement>) => {
    const pr = press.current;
    if (!pr) return;
    const p = local(e);
    if (!pr.drag && Math.hypot(p.x - pr.x, p.y - pr.y) > dragDistance) pr.drag = true;
    if (!pr.drag) return;
    const to = hitTest(lines, p.x, p.y, true);
    if (to) setPreview(selectionBetween(pr.hit, to));
  };
  const onUp = (e: PointerEvent<HTMLDivElement>) => {
    const pr = press.current;
    press.current = null;
    if (!pr) return;
    const p = local(e);
    let moved: number | null | void;
    if (pr.drag) {
      const to = hitTest(lines, p.x, p.y, true) ?? pr.hit;
      recordControlUse("tabs.select", "button");
      moved = onSelect?.({ type: "drag", from: pr.hit, to });
    } else {
      recordControlUse("tabs.seek", "button");
      moved = onSelect?.({ type: "click", at: pr.hit, tick: pr.hit.tick, shift: e.shiftKey });
    }
    setPreview(null);
    if (typeof moved === "number") {
      const geo = cursorGeometry(moved, passes, masterBars, lines);
      follow.current = { ...follow.current, landing: geo?.line ?? null };
    }
  };
  const onCancel = () => {
    press.current = null;
    setPreview(null);
  };

  const shown = preview ?? (loop ? selection : null);
  return (
    <div
      ref={root}
      className="absolute inset-0"
      onPointerDown={onDown}
      onPointerMove={onMove}
      onPointerUp={onUp}
      onPointerCancel={onCancel}
      data-testid="score-overlay"
    >
      {shown
        ? loopHighlight(lines, shown).map((h) => (
            <div
              key={h.line}
              className={`notation-loop${h.startEdge ? " start-edge" : ""}${h.endEdge ? " end-edge" : ""}`}
              style={{ left: h.x * zoom, top: h.top * zoom, width: h.width * zoom, height: h.height * zoom }}
            />
          ))
        : null}
      <div ref={cursor} className="notation-cursor" hidden data-testid="playback-cursor" />
    </div>
  );
}

export { lineOfBar };
