// Stand-in timeline: an in-memory store per kind and an empty section, until the editor arrives.
/* eslint-disable @typescript-eslint/no-unused-vars -- the stand-in keeps the real signatures */
import { createElement } from "react";
import type { Block, Progression } from "../../../bridge/records";
import { createStore, type Store } from "../../../services/store";
import type { KeyHint } from "../../../kit/key-hints";
import type { ProgressionSequence } from "../../../theory/progressions";
import { queueExerciseForms } from "../../exercises";

export type TimelineKind = "chords" | "scales";

export interface TimelineState {
  blocks: readonly Block[];
  held: string | null;
  bars: number;
  selected: number | null;
}

export type TimelineAction =
  | { type: "open"; blocks: readonly Block[]; held: string | null; bars: number }
  | { type: "select"; index: number | null }
  | { type: "clear" };

const stores: Record<TimelineKind, Store<TimelineState>> = {
  chords: createStore<TimelineState>({ blocks: [], held: null, bars: 4, selected: null }),
  scales: createStore<TimelineState>({ blocks: [], held: null, bars: 4, selected: null }),
};

export function timelineState(kind: TimelineKind): TimelineState {
  return stores[kind].get();
}

export function useTimeline(kind: TimelineKind): TimelineState {
  return stores[kind].use();
}

export function timelineChange(kind: TimelineKind, action: TimelineAction): void {
  const s = stores[kind].get();
  if (action.type === "open") stores[kind].set({ blocks: action.blocks, held: action.held, bars: action.bars, selected: null });
  else if (action.type === "select") stores[kind].set({ ...s, selected: action.index });
  else stores[kind].set({ ...s, blocks: [], held: null, selected: null });
}

export function setCurrentTimeline(_kind: TimelineKind): void {}

export function beginChordDrag(
  _event: PointerEvent | React.PointerEvent,
  _chord: { chord: string; bass: number | null; frets?: readonly (number | null)[]; name: string },
): void {}

export function openProgressionInEditor(
  kind: TimelineKind,
  opened: { blocks: readonly Block[]; held: string | null; bars: number },
): void {
  timelineChange(kind, { type: "open", ...opened });
}

export function TimelineSection(_props: {
  kind: TimelineKind;
  hostHints: KeyHint[];
  onStrum: () => void;
  onArpeggio: () => void;
  blockLabel?: (block: Block) => string | undefined;
  onBlockSelect?: (block: Block, index: number) => void;
  onBlockPlace?: (block: Block, index: number) => void;
}) {
  return createElement(
    "section",
    { "aria-label": "Timeline", className: "rounded-lg border border-border-soft p-4" },
    "Drag chords here",
  );
}

export function RenameProgressionDialog(_props: { progression: Progression; onClose: () => void }) {
  return null;
}

export function DeleteProgressionDialog(_props: { progression: Progression; onClose: () => void; onDeleted?: () => void }) {
  return null;
}

type ExerciseForm = Parameters<typeof queueExerciseForms>[0][number]["form"];

export function progressionExerciseForm(
  _sequence: ProgressionSequence,
  _naming: { name: string; heading: string } | null,
  _tempo: number,
): ExerciseForm | undefined {
  return undefined;
}
