// What the exercise player hands the tab player for a tab exercise: the piece it laid out from the
// exercise's chosen bars, and how to keep the user's sounds and rebuild the piece.
//
// Bars are counted in the exercise's own bar order: a pass's `bar`, the selected bars, the bars
// clicked on the score, `barStarts` and `masterBars` all use that index.
import type { model } from "@coderline/alphatab";
import type { PracticeSettings, TrackSound } from "../../../bridge/records";
import type { Pass, Performance, Subdivision, TrackSoundChoice } from "..";
import type { TabMasterBar, TabModel } from "../../../score/tabModel";

export interface TickRange {
  start: number;
  end: number;
}

export interface ExercisePerformance extends Performance {
  // played for ever once reached: the last pass at the ramp's final tempo
  loop: TickRange;
  // the bars played in one repetition, in order
  bars: number[];
  // the repetitions change tempo, so a new choice of bars needs a new piece
  ramped: boolean;
  capped: boolean;
}

export interface BarPosition {
  bar: number;
  offset: number;
}

export interface ExerciseBuild {
  score: model.Score;
  performance: ExercisePerformance;
  model: TabModel;
  masterBars: TabMasterBar[];
}

export interface ExercisePiece extends Omit<ExerciseBuild, "score"> {
  // the written start tick of each bar, which clicked ticks are measured from
  barStarts: number[];
  settings: PracticeSettings;
  sounds: TrackSound[];
  subdivision: Subdivision;
  keepSound: (track: number, choice: TrackSoundChoice) => void;
  // builds the piece again for the player's new selection and loop and hands it to
  // `rewriteExercisePiece` with that position, before returning when it can: the player answers a
  // click with the tick the new piece waits at
  rewrite: (position: BarPosition | null) => void;
}

// The pass that holds a tick, else null.
export function passAt(passes: readonly Pass[], tick: number): Pass | null {
  return passes.find((p) => p.start <= tick && tick < p.end) ?? null;
}

// The tick of a bar position, in the repetition that holds the reference tick (the first without
// one, the last when the tick lies in no pass); 0 for a bar the piece does not play.
export function barTickInPasses(
  piece: Pick<ExercisePerformance, "passes" | "bars">,
  reference: number | null,
  bar: number,
  offset: number,
): number {
  const own = piece.passes.filter((p) => p.bar === bar);
  if (own.length === 0) return 0;
  let repetition = 0;
  if (reference !== null) {
    const perRepetition = Math.max(1, piece.bars.length);
    const holding = piece.passes.findIndex((p) => p.start <= reference && reference < p.end);
    repetition = holding < 0 ? own.length - 1 : Math.floor(holding / perRepetition);
  }
  const pass = own[Math.min(repetition, own.length - 1)]!;
  return Math.min(pass.start + Math.max(0, Math.round(offset)), pass.end - 1);
}

// Where a tick lies as a bar position: the bar of the pass holding it and the distance into it.
export function barPositionAt(passes: readonly Pass[], tick: number): BarPosition | null {
  const pass = passAt(passes, tick);
  return pass ? { bar: pass.bar, offset: tick - pass.start } : null;
}
