// One run of a routine as plain values: where it stands, what each step gave, and the rating
// request (the gate) that ends a step. The reducer is pure; the runner carries out its effects.
import type { Rating } from "../../bridge/records";

export type Status = "stopped" | "playing" | "paused" | "countingIn";

export interface StepResult {
  // null for a step answered with "Don't Track"
  rating: Rating | null;
  bpm: number;
  seconds: number;
}

export interface Gate {
  bpm: number;
  ended: boolean;
  then?: number;
}

export interface RoutineRun {
  index: number;
  results: (StepResult | null)[];
  played: boolean;
  gate: Gate | null;
  finished: boolean;
}

export type RunAction =
  | { type: "played" }
  | { type: "next"; bpm: number; status: Status; unratedMs: number }
  | { type: "ended"; bpm: number }
  | { type: "rate"; rating: Rating; bpm: number; seconds: number }
  | { type: "dontTrack"; bpm: number; seconds: number }
  | { type: "repeat" }
  | { type: "dismiss" }
  | { type: "previous"; status: Status }
  | { type: "goTo"; index: number; bpm: number; status: Status; unratedMs: number };

export type RunEffect =
  | { type: "pause" }
  | { type: "cancelCountIn" }
  | { type: "stop" }
  | { type: "record"; step: number; rating: Rating; bpm: number; seconds: number }
  | { type: "markRun" };

export function newRoutineRun(steps: number): RoutineRun {
  return { index: 0, results: Array.from({ length: steps }, () => null), played: false, gate: null, finished: false };
}

const pauseEffects = (status: Status): RunEffect[] =>
  status === "playing" ? [{ type: "pause" }] : status === "countingIn" ? [{ type: "cancelCountIn" }] : [];

function advance(run: RoutineRun): { run: RoutineRun; effects: RunEffect[] } {
  const then = run.gate?.then;
  if (then !== undefined) return { run: { ...run, index: then, gate: null }, effects: [] };
  if (run.index + 1 < run.results.length) return { run: { ...run, index: run.index + 1, gate: null }, effects: [] };
  return { run: { ...run, gate: null, finished: true }, effects: [{ type: "markRun" }] };
}

function withResult(run: RoutineRun, result: StepResult): RoutineRun {
  return { ...run, results: run.results.map((r, k) => (k === run.index ? result : r)) };
}

export function reduceRoutineRun(run: RoutineRun, action: RunAction): { run: RoutineRun; effects: RunEffect[] } {
  const same = { run, effects: [] as RunEffect[] };
  if (run.finished) return same;
  const sounding = (status: Status) => status === "playing" || status === "countingIn";
  switch (action.type) {
    case "played":
      return run.played ? same : { run: { ...run, played: true }, effects: [] };
    case "next":
      if (run.gate) return same;
      if (run.results[run.index] && action.unratedMs === 0) return advance(run);
      return { run: { ...run, gate: { bpm: action.bpm, ended: false } }, effects: pauseEffects(action.status) };
    case "ended":
      if (run.gate) return same;
      return { run: { ...run, gate: { bpm: action.bpm, ended: true } }, effects: [] };
    case "rate": {
      if (!run.gate) return same;
      const { rating, bpm, seconds } = action;
      const next = advance(withResult(run, { rating, bpm, seconds }));
      return { run: next.run, effects: [{ type: "record", step: run.index, rating, bpm, seconds }, ...next.effects] };
    }
    case "dontTrack":
      if (!run.gate) return same;
      return advance(withResult(run, { rating: null, bpm: action.bpm, seconds: action.seconds }));
    case "repeat":
      if (!run.gate) return same;
      return { run: { ...run, gate: null }, effects: [{ type: "stop" }] };
    case "dismiss":
      if (!run.gate) return same;
      return { run: { ...run, gate: null }, effects: run.gate.ended ? [{ type: "stop" }] : [] };
    case "previous":
      if (run.gate || run.index === 0 || sounding(action.status)) return same;
      return { run: { ...run, index: run.index - 1 }, effects: [] };
    case "goTo": {
      const target = action.index;
      if (run.gate || target === run.index || !Number.isInteger(target) || target < 0 || target >= run.results.length)
        return same;
      const effects = pauseEffects(action.status);
      if (action.unratedMs === 0) return { run: { ...run, index: target }, effects };
      return { run: { ...run, gate: { bpm: action.bpm, ended: false, then: target } }, effects };
    }
  }
}

// Whole seconds as m:ss, or h:mm:ss from an hour on.
export function timerText(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = whole % 60;
  const two = (n: number) => String(n).padStart(2, "0");
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`;
}

export function runSeconds(run: RoutineRun): number {
  return run.results.reduce((sum, r) => sum + (r?.seconds ?? 0), 0);
}

export function runDone(run: RoutineRun): number {
  return run.results.filter((r) => r !== null).length;
}
