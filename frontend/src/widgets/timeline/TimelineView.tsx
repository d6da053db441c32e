// The timeline: its header (clear, the held progression's name, the bar count, add as exercise,
// save) and the lane of blocks on the bar grid, with the drag gestures, the playhead and the
// block being heard.
import { MinusIcon, PencilIcon, PlusIcon } from "lucide-react";
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { Progression } from "../../bridge/records";
import { Button } from "../../kit/button";
import { classNames } from "../../kit/classNames";
import { Input } from "../../kit/input";
import { ContextMenu, ContextMenuContent, ContextMenuItem, ContextMenuShortcut, ContextMenuTrigger } from "../../kit/menu";
import { LabelledTooltip } from "../../kit/tooltip";
import { chordText } from "../../services/platform";
import { recordControlUse, usageAttrs } from "../../services/usage";
import { chordEntryById, displayName } from "../../theory/chordCatalogue";
import { blockHasChosenVoicing, ticksPerBar, type ProgressionSequence } from "../../theory/progressions";
import type { VoicingTuning } from "../../theory/voicings";
import { beginBlockMove, beginBlockResize, drag, laneTickOf, showLane } from "./drag";
import {
  blockColour,
  cleanProgressionName,
  moveBlock,
  mostBars,
  progressionNameLength,
  timelineModified,
  type TimelineBlock,
  type TimelineState,
} from "./model";
import { progressionFrame, type ProgressionPlayerHandle } from "./player";
import { renameProgression } from "./saved";
import { timelineChange, type TimelineKind } from "./store";

export const laneHeight = 56;
const rulerHeight = 20;
const edgeWidth = 6;

export function barWidthFor(laneWidth: number, bars: number): number {
  return laneWidth / Math.min(8, Math.max(4, bars));
}

/** The block's chip: its chord with the bass ("?" when it no longer reads). */
export function blockName(block: Pick<TimelineBlock, "chord" | "bass">): string {
  const chord = chordEntryById(block.chord);
  if (!chord) return "?";
  return displayName(block.bass === null || block.bass === undefined ? { chord } : { chord, bass: block.bass });
}

export type BlockKey = "previous" | "next" | "remove" | "earlier" | "later" | "leave";

/** What a key on a focused block does: the arrows go between blocks, with Alt they move it a bar. */
export function blockKey(event: Pick<KeyboardEvent, "key" | "altKey" | "ctrlKey" | "metaKey" | "shiftKey">): BlockKey | null {
  if (event.ctrlKey || event.metaKey || event.shiftKey) return null;
  if (event.key === "ArrowLeft") return event.altKey ? "earlier" : "previous";
  if (event.key === "ArrowRight") return event.altKey ? "later" : "next";
  if (event.altKey) return null;
  if (event.key === "Delete" || event.key === "Backspace") return "remove";
  if (event.key === "Escape") return "leave";
  return null;
}

export function chosenFretLabel(block: TimelineBlock, tuning: VoicingTuning): string | null {
  if (!block.frets || !blockHasChosenVoicing(block, tuning)) return null;
  const fretted = block.frets.filter((f): f is number => f !== null && f > 0);
  return `${fretted.length ? Math.min(...fretted) : 0}fr`;
}

function TimelineHeader({
  kind,
  state,
  held,
  onAddExercise,
  onSave,
}: {
  kind: TimelineKind;
  state: TimelineState;
  held: Progression | undefined;
  onAddExercise: () => void;
  onSave: () => void;
}) {
  const [editing, setEditing] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const empty = state.blocks.length === 0;
  const modified = timelineModified(state, held);

  const commitName = () => {
    if (editing === null || !held) return;
    const name = cleanProgressionName(editing);
    setEditing(null);
    if (name === "" || name === held.name) return;
    setFailure(null);
    renameProgression(held.id, name).catch((error: unknown) =>
      setFailure(`Not renamed: ${error instanceof Error ? error.message : String(error)}`),
    );
  };
  const bars = (n: number) => timelineChange(kind, { type: "bars", bars: n });

  return (
    <header className="flex min-h-9 flex-wrap items-center gap-x-3 gap-y-1">
      <Button
        variant="ghost"
        size="sm"
        disabled={empty}
        {...usageAttrs("timeline.clear")}
        onClick={() => timelineChange(kind, { type: "clear" })}
      >
        Clear All
      </Button>
      <div className="flex min-w-0 flex-1 items-center gap-1">
        {held && editing !== null ? (
          <Input
            autoFocus
            aria-label="Progression name"
            maxChars={progressionNameLength}
            className="h-7 max-w-72"
            value={editing}
            onFocus={(event) => event.currentTarget.select()}
            onChange={(event) => setEditing(event.target.value)}
            onBlur={commitName}
            onKeyDown={(event) => {
              if (event.key === "Enter") {
                event.preventDefault();
                commitName();
              } else if (event.key === "Escape") {
                event.preventDefault();
                event.stopPropagation();
                setEditing(null);
              }
            }}
          />
        ) : held ? (
          <>
            <span
              className="truncate text-body font-semibold"
              title={held.name}
              data-testid="timeline-name"
              onDoubleClick={() => setEditing(held.name)}
            >
              {held.name}
              {modified ? " *" : ""}
            </span>
            <LabelledTooltip label="Rename Progression">
              <button
                type="button"
                aria-label="Rename Progression"
                className="flex size-7 items-center justify-center rounded-md text-text-3 outline-none hover:bg-hover hover:text-text focus-visible:shadow-[0_0_0_2px_var(--ring)]"
                {...usageAttrs("timeline.rename")}
                onClick={() => setEditing(held.name)}
              >
                <PencilIcon className="size-3.5" />
              </button>
            </LabelledTooltip>
          </>
        ) : null}
        {failure !== null ? (
          <span role="alert" className="truncate text-callout text-bad">
            {failure}
          </span>
        ) : null}
      </div>
      <div className="flex items-center gap-1" role="group" aria-label="Bars">
        <LabelledTooltip label="Remove the last bar">
          <button
            type="button"
            aria-label="Remove the last bar"
            disabled={state.bars <= 1}
            className="flex size-7 items-center justify-center rounded-md text-text-2 outline-none hover:bg-hover disabled:opacity-40 focus-visible:shadow-[0_0_0_2px_var(--ring)]"
            {...usageAttrs("timeline.bars", "remove")}
            onClick={() => bars(state.bars - 1)}
          >
            <MinusIcon className="size-3.5" />
          </button>
        </LabelledTooltip>
        <span className="min-w-14 text-center text-callout tabular-nums" data-testid="timeline-bars">
          {state.bars} {state.bars === 1 ? "bar" : "bars"}
        </span>
        <LabelledTooltip label="Add a bar">
          <button
            type="button"
            aria-label="Add a bar"
            disabled={state.bars >= mostBars}
            className="flex size-7 items-center justify-center rounded-md text-text-2 outline-none hover:bg-hover disabled:opacity-40 focus-visible:shadow-[0_0_0_2px_var(--ring)]"
            {...usageAttrs("timeline.bars", "add")}
            onClick={() => bars(state.bars + 1)}
          >
            <PlusIcon className="size-3.5" />
          </button>
        </LabelledTooltip>
      </div>
      <Button variant="outline" size="sm" disabled={empty} {...usageAttrs("timeline.add-exercise")} onClick={onAddExercise}>
        Add as Exercise…
      </Button>
      <Button variant="outline" size="sm" disabled={empty} {...usageAttrs("timeline.save")} onClick={onSave}>
        Save…
      </Button>
    </header>
  );
}

function GridLines({ bars, barWidth }: { bars: number; barWidth: number }) {
  const lines: ReactNode[] = [];
  const eighths = barWidth >= 140;
  const step = eighths ? 480 : 960;
  for (let t = 0; t <= bars * ticksPerBar; t += step) {
    const bar = t % ticksPerBar === 0;
    lines.push(
      <div
        key={t}
        aria-hidden
        className={classNames(
          "pointer-events-none absolute top-0 bottom-0 w-px",
          bar ? "bg-border" : t % 960 === 0 ? "bg-border-soft" : "bg-border-soft/50",
        )}
        style={{ left: (t / ticksPerBar) * barWidth }}
      />,
    );
  }
  return <>{lines}</>;
}

export function TimelineView({
  kind,
  state,
  held,
  player,
  tuning,
  blockLabel,
  onBlockSelect,
  onBlockPlace,
  onCountIn,
  onAddExercise,
  onSave,
}: {
  kind: TimelineKind;
  state: TimelineState;
  held: Progression | undefined;
  player: ProgressionPlayerHandle;
  tuning: VoicingTuning;
  blockLabel?: (block: TimelineBlock) => string | null | undefined;
  onBlockSelect?: (block: TimelineBlock, index: number) => void;
  onBlockPlace?: (block: TimelineBlock, index: number) => void;
  onCountIn: (beat: number | null) => void;
  onAddExercise: () => void;
  onSave: () => void;
}) {
  const laneRef = useRef<HTMLDivElement>(null);
  const playheadRef = useRef<HTMLDivElement>(null);
  const [laneWidth, setLaneWidth] = useState(0);
  const [heard, setHeard] = useState<number | null>(null);
  const dragging = drag.use();
  const barWidth = barWidthFor(laneWidth, state.bars);
  const latest = useRef({ barWidth, onBlockPlace, onCountIn });
  useEffect(() => {
    latest.current = { barWidth, onBlockPlace, onCountIn };
  });

  useEffect(() => {
    const element = laneRef.current;
    if (!element) return;
    const observer = new ResizeObserver(() => setLaneWidth(element.clientWidth));
    observer.observe(element);
    setLaneWidth(element.clientWidth);
    const release = showLane({
      kind,
      element,
      barWidth: () => latest.current.barWidth,
      onPlace: (block, index) => latest.current.onBlockPlace?.(block, index),
    });
    // A vertical wheel scrolls the lane sideways.
    const onWheel = (event: WheelEvent) => {
      if (Math.abs(event.deltaY) <= Math.abs(event.deltaX)) return;
      event.preventDefault();
      element.scrollLeft += event.deltaY;
    };
    element.addEventListener("wheel", onWheel, { passive: false });
    return () => {
      observer.disconnect();
      release();
      element.removeEventListener("wheel", onWheel);
    };
  }, [kind]);

  // Each frame while the player moves, and once after each change (a drag holds the playhead until
  // it ends): the playhead, the block being heard, the count-in beat, and following the playhead
  // when it runs off the lane or loops back.
  const moving = player.use().moving;
  const dragActive = !!dragging?.active;
  const shownFrame = useRef<{ tick: number | null; heard: number | null; beat: number | null }>({
    tick: null,
    heard: null,
    beat: null,
  });
  useEffect(() => {
    let frame = 0;
    const last = shownFrame.current;
    const draw = () => {
      const f = progressionFrame(player);
      if (f.countInBeat !== last.beat) {
        last.beat = f.countInBeat;
        latest.current.onCountIn(f.countInBeat);
      }
      const head = playheadRef.current;
      const element = laneRef.current;
      const bw = latest.current.barWidth;
      if (f.tick === null || !element || drag.get()?.active) {
        if (head) head.style.display = f.tick === null ? "none" : head.style.display;
        if (f.tick === null) last.tick = null;
        if (f.tick === null && last.heard !== null) setHeard((last.heard = null));
        return;
      }
      const x = (f.tick / ticksPerBar) * bw;
      if (head) {
        head.style.display = "block";
        head.style.transform = `translateX(${x}px)`;
      }
      const left = element.scrollLeft;
      const right = left + element.clientWidth;
      const lastTick = last.tick;
      const wasVisible = lastTick !== null && (lastTick / ticksPerBar) * bw >= left && (lastTick / ticksPerBar) * bw <= right;
      if ((wasVisible && x > right) || (lastTick !== null && f.tick < lastTick))
        element.scrollLeft = Math.floor(f.tick / ticksPerBar) * bw;
      last.tick = f.tick;
      const sequence = player.loaded() as ProgressionSequence | null;
      const start = f.span !== null ? (sequence?.spans[f.span]?.start ?? null) : null;
      if (start !== last.heard) setHeard((last.heard = start));
    };
    frame = requestAnimationFrame(function loop() {
      draw();
      if (moving) frame = requestAnimationFrame(loop);
    });
    return () => cancelAnimationFrame(frame);
  }, [player, moving, dragActive, barWidth]);

  // The block (or, with none left, the lane) the focus goes to once a key's change is drawn.
  const focusAfter = useRef<number | "lane" | null>(null);
  useLayoutEffect(() => {
    const target = focusAfter.current;
    const element = laneRef.current;
    if (target === null || !element) return;
    focusAfter.current = null;
    const chip = target === "lane" ? null : element.querySelector<HTMLElement>(`[data-block-index="${target}"]`);
    (chip ?? element).focus();
  });

  const onBlockKey = (event: React.KeyboardEvent, index: number) => {
    const key = blockKey(event);
    if (key === null || event.repeat) return;
    const blocks = state.blocks;
    if (key === "leave") {
      // to the lane, so Space plays again; the screen's Escape deselects
      laneRef.current?.focus();
      return;
    }
    event.preventDefault();
    event.stopPropagation();
    if (key === "previous" || key === "next") {
      const to = index + (key === "next" ? 1 : -1);
      if (to < 0 || to >= blocks.length) return;
      timelineChange(kind, { type: "select", index: to });
      focusAfter.current = to;
      laneRef.current?.querySelector<HTMLElement>(`[data-block-index="${to}"]`)?.focus();
      return;
    }
    if (key === "remove") {
      recordControlUse("timeline.remove", "shortcut");
      timelineChange(kind, { type: "select", index });
      timelineChange(kind, { type: "remove" });
      const left = blocks.length - 1;
      const next = left === 0 ? null : Math.min(index, left - 1);
      if (next !== null) timelineChange(kind, { type: "select", index: next });
      focusAfter.current = next ?? "lane";
      return;
    }
    const block = blocks[index];
    if (!block) return;
    const to = block.start + (key === "later" ? ticksPerBar : -ticksPerBar);
    const placed = moveBlock(blocks, index, to, false, state.bars * ticksPerBar);
    if (placed.index < 0) return;
    recordControlUse("timeline.move", "shortcut");
    timelineChange(kind, { type: "change", blocks: placed.blocks, select: placed.index });
    focusAfter.current = placed.index;
  };

  const active = dragging?.active ? dragging : null;
  const shown = active?.preview ? active.preview.blocks : state.blocks;
  const selected = active?.preview ? active.preview.index : active ? null : state.selected;
  const labels = useMemo(() => shown.map((b) => blockLabel?.(b) ?? null), [shown, blockLabel]);
  const select = (index: number) => {
    timelineChange(kind, { type: "select", index });
    const block = state.blocks[index];
    if (block) onBlockSelect?.(block, index);
  };

  return (
    <div className="flex flex-col gap-2">
      <TimelineHeader kind={kind} state={state} held={held} onAddExercise={onAddExercise} onSave={onSave} />
      <div
        ref={laneRef}
        role="group"
        aria-label="Chord timeline"
        tabIndex={-1}
        data-testid="timeline-lane"
        className="relative overflow-x-auto overflow-y-hidden rounded-lg border border-border-soft bg-surface outline-none focus-visible:shadow-[0_0_0_2px_var(--ring)]"
        style={{ height: rulerHeight + laneHeight + 2 }}
        onClick={(event) => {
          if (event.target !== event.currentTarget && !(event.target as HTMLElement).dataset.laneBackground) return;
          if (state.selected === null) return;
          recordControlUse("timeline.deselect", "button");
          timelineChange(kind, { type: "select", index: null });
        }}
      >
        <div data-lane-background="" className="relative h-full" style={{ width: state.bars * barWidth }}>
          <div className="absolute inset-x-0 top-0 flex" style={{ height: rulerHeight }}>
            {Array.from({ length: state.bars }, (_, b) => (
              <button
                key={b}
                type="button"
                aria-label={`Bar ${b + 1}`}
                className="shrink-0 border-l border-border px-1 text-left text-caption text-text-3 tabular-nums outline-none hover:text-text focus-visible:shadow-[0_0_0_2px_var(--ring)]"
                style={{ width: barWidth }}
                {...usageAttrs("timeline.bar")}
                onClick={() => player.seek(b * ticksPerBar)}
              >
                {b + 1}
              </button>
            ))}
          </div>
          <div data-lane-background="" className="absolute inset-x-0 bottom-0" style={{ top: rulerHeight }}>
            <GridLines bars={state.bars} barWidth={barWidth} />
            {shown.map((block, i) => (
              <BlockChip
                key={`${block.start}-${i}`}
                block={block}
                index={i}
                barWidth={barWidth}
                selected={selected === i}
                tabbable={i === (state.selected ?? 0)}
                onKey={onBlockKey}
                heard={!active && heard === block.start}
                label={labels[i] ?? null}
                fretLabel={chosenFretLabel(block, tuning)}
                onSelect={select}
                onRemove={() => {
                  timelineChange(kind, { type: "select", index: i });
                  timelineChange(kind, { type: "remove" });
                }}
              />
            ))}
            {state.blocks.length === 0 && !active?.preview ? (
              <p
                data-lane-background=""
                className="pointer-events-none absolute inset-0 m-0 flex items-center pl-4 text-callout text-text-3"
                style={{ width: laneWidth }}
              >
                Drag chords here
              </p>
            ) : null}
          </div>
          <div
            ref={playheadRef}
            aria-hidden
            data-testid="playhead"
            className="pointer-events-none absolute top-0 bottom-0 left-0 w-0.5 bg-brand"
            style={{ display: "none" }}
          />
        </div>
      </div>
      {active && active.gesture.kind === "new" ? (
        <div
          aria-hidden
          className="pointer-events-none fixed z-[70] rounded-md border border-border bg-surface-2 px-2 py-1 text-callout font-semibold shadow-lg"
          style={{ left: active.x + 12, top: active.y + 12 }}
        >
          {active.gesture.chord.name}
        </div>
      ) : null}
    </div>
  );
}

function BlockChip({
  block,
  index,
  barWidth,
  selected,
  tabbable,
  onKey,
  heard,
  label,
  fretLabel,
  onSelect,
  onRemove,
}: {
  block: TimelineBlock;
  index: number;
  barWidth: number;
  selected: boolean;
  // the blocks are one Tab stop: the selected one, else the first
  tabbable: boolean;
  onKey: (event: React.KeyboardEvent, index: number) => void;
  heard: boolean;
  label: string | null;
  fretLabel: string | null;
  onSelect: (index: number) => void;
  onRemove: () => void;
}) {
  const colour = blockColour(block);
  const left = (block.start / ticksPerBar) * barWidth;
  const width = (block.length / ticksPerBar) * barWidth;
  const name = blockName(block);
  return (
    <ContextMenu onOpenChange={(open) => open && onSelect(index)}>
      <ContextMenuTrigger
        render={
          <button
            type="button"
            aria-label={`${name}, bar ${Math.floor(block.start / ticksPerBar) + 1}`}
            aria-pressed={selected}
            data-heard={heard ? "" : undefined}
            data-block-start={block.start}
            data-block-index={index}
            tabIndex={tabbable ? 0 : -1}
            data-block-length={block.length}
            {...usageAttrs("timeline.block")}
            className={classNames(
              "absolute top-1 bottom-1 flex flex-col items-start justify-center overflow-hidden rounded-md border px-2 text-left text-white outline-none focus-visible:shadow-[0_0_0_2px_var(--ring)]",
              colour === null && "bg-surface-2 text-text",
              selected ? "border-white" : "border-black/20",
              heard && "ring-2 ring-brand-light",
            )}
            style={{ left: left + 1, width: Math.max(0, width - 2), background: colour ?? undefined }}
            onPointerDown={(event) => {
              const grab = laneTickOf(event.clientX) - block.start;
              beginBlockMove(event, index, grab);
            }}
            onClick={() => onSelect(index)}
            onKeyDown={(event) => onKey(event, index)}
          />
        }
      >
        <span className="max-w-full truncate text-body font-semibold">{name}</span>
        {label || fretLabel ? (
          <span className="max-w-full truncate text-caption opacity-85">{[label, fretLabel].filter(Boolean).join(" · ")}</span>
        ) : null}
        {(["start", "end"] as const).map((edge) => (
          <span
            key={edge}
            aria-hidden
            className={classNames("absolute top-0 bottom-0 cursor-ew-resize", edge === "start" ? "left-0" : "right-0")}
            style={{ width: edgeWidth }}
            onPointerDown={(event) => {
              event.stopPropagation();
              beginBlockResize(event, index, edge);
            }}
          />
        ))}
      </ContextMenuTrigger>
      <ContextMenuContent>
        <ContextMenuItem {...usageAttrs("timeline.remove")} onClick={onRemove}>
          Remove
          <ContextMenuShortcut>{chordText("Backspace")}</ContextMenuShortcut>
        </ContextMenuItem>
      </ContextMenuContent>
    </ContextMenu>
  );
}
