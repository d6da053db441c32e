// The routine being run: its state machine fed by the exercise player and the routine's controls,
// the effects carried out against the player and the library, the discard hold, and the copy kept
// in local storage so that a run cut short by a reload or a crash goes on where it stood.
import { libraryMutation, runMutation } from "../../bridge/query";
import type { Id, Rating, Routine } from "../../bridge/records";
import { libraryApi } from "../../services/library/libraryApi";
import { logError } from "../../services/log";
import { createStore, readStored, writeStored } from "../../services/store";
import { recordRated, recordRoutine } from "../../services/usage";
import { exercisePlayer as player } from "../playback/exercise";
import {
  newRoutineRun,
  reduceRoutineRun,
  runDone,
  runSeconds,
  type RoutineRun,
  type RunAction,
  type RunEffect,
  type Status,
  type StepResult,
} from "./routineRun";

export interface RunState {
  routine: Routine;
  run: RoutineRun;
  attempt: number;
}

export const runStore = createStore<RunState | null>(null);
// The action that waits for the answer of the discard dialog.
export const heldStore = createStore<(() => void) | null>(null);

export const savedRunKey = "quavelin.routineRun";
let attempts = 0;

const stepIdsOf = (routine: Routine) => routine.steps.map((step) => step.id);
const sameSteps = (a: Routine, b: Routine) => JSON.stringify(stepIdsOf(a)) === JSON.stringify(stepIdsOf(b));

export const stepIdOf = (state: RunState, index = state.run.index) => `${state.attempt}/${state.routine.steps[index]?.id ?? ""}`;

function save(state: RunState | null): void {
  if (!state) {
    writeStored(savedRunKey, null);
    return;
  }
  // an open rating request does not outlive the page: the player's unrated time goes with it
  const run = { ...state.run, gate: null };
  writeStored(
    savedRunKey,
    JSON.stringify({ routineId: state.routine.id, stepIds: stepIdsOf(state.routine), attempt: state.attempt, run }),
  );
}

const ratings = new Set<unknown>(["good", "medium", "bad", null]);

function readResult(value: unknown): StepResult | null | undefined {
  if (value === null) return null;
  if (typeof value !== "object" || value === null) return undefined;
  const r = value as Record<string, unknown>;
  if (!ratings.has(r.rating) || typeof r.bpm !== "number" || typeof r.seconds !== "number") return undefined;
  if (!Number.isFinite(r.bpm) || !Number.isFinite(r.seconds) || r.seconds < 0) return undefined;
  return { rating: r.rating as Rating | null, bpm: r.bpm, seconds: r.seconds };
}

// A kept run counts only for the same routine with the same steps, and only when every field reads.
function readSaved(routine: Routine): { run: RoutineRun; attempt: number } | null {
  let value: unknown;
  try {
    value = JSON.parse(readStored(savedRunKey) ?? "null");
  } catch {
    return null;
  }
  if (typeof value !== "object" || value === null) return null;
  const saved = value as Record<string, unknown>;
  if (saved.routineId !== routine.id || JSON.stringify(saved.stepIds) !== JSON.stringify(stepIdsOf(routine))) return null;
  const attempt = saved.attempt;
  const run = saved.run as Record<string, unknown> | null;
  if (typeof attempt !== "number" || !Number.isInteger(attempt) || attempt < 1 || typeof run !== "object" || run === null)
    return null;
  const n = routine.steps.length;
  const index = run.index;
  if (typeof index !== "number" || !Number.isInteger(index) || index < 0 || index >= n) return null;
  if (!Array.isArray(run.results) || run.results.length !== n) return null;
  const results = run.results.map(readResult);
  if (results.some((r) => r === undefined)) return null;
  if (typeof run.played !== "boolean" || typeof run.finished !== "boolean") return null;
  return {
    attempt,
    run: { index, results: results as (StepResult | null)[], played: run.played, gate: null, finished: run.finished },
  };
}

function setState(state: RunState | null): void {
  runStore.set(state);
  save(state);
}

const status = (): Status => player.exercisePlayerState().transport.status;

function recordResult(result: "finished" | "abandoned", state: RunState, run: RoutineRun = state.run): void {
  recordRoutine(result, state.routine.steps.length, runDone(run), runSeconds(run));
}

export function endRoutineRun(): void {
  const state = runStore.get();
  if (state && state.run.played && !state.run.finished) recordResult("abandoned", state);
  heldStore.set(null);
  setState(null);
}

export function startRoutineRun(routine: Routine | null): void {
  const state = runStore.get();
  if (routine && state && state.routine.id === routine.id && sameSteps(state.routine, routine)) {
    setState({ ...state, routine });
    return;
  }
  const saved = !state && routine ? readSaved(routine) : null;
  if (state) endRoutineRun();
  if (!routine) {
    setState(null);
    return;
  }
  if (saved) {
    attempts = Math.max(attempts, saved.attempt);
    setState({ routine, run: saved.run, attempt: saved.attempt });
    return;
  }
  attempts += 1;
  setState({ routine, run: newRoutineRun(routine.steps.length), attempt: attempts });
}

export function restartRoutineRun(): void {
  const state = runStore.get();
  if (!state) return;
  endRoutineRun();
  startRoutineRun(state.routine);
}

function markRun(state: RoutineRun, routine: Routine): void {
  runMutation(
    libraryMutation("routines", "markRun", () => libraryApi.markRoutineRun(routine.id)),
    undefined,
  ).catch((error: unknown) => logError("routine run", error));
  recordRoutine("finished", routine.steps.length, runDone(state), runSeconds(state));
}

function carryOut(effect: RunEffect, state: RunState): void {
  switch (effect.type) {
    case "pause":
      player.exercisePlayOrPause();
      return;
    case "cancelCountIn":
      player.exerciseCancelCountIn();
      return;
    case "stop":
      player.exerciseStop();
      player.rearmStepEnd();
      return;
    case "record": {
      const step = state.routine.steps[effect.step];
      if (step) void player.addProgressEntry(step.exerciseId, effect.rating, effect.bpm, effect.seconds);
      return;
    }
    case "markRun":
      markRun(state.run, state.routine);
  }
}

export function sendRoutineAction(action: RunAction): void {
  const state = runStore.get();
  if (!state) return;
  const { run, effects } = reduceRoutineRun(state.run, action);
  const next = run === state.run ? state : { ...state, run };
  if (next !== state) setState(next);
  for (const effect of effects) carryOut(effect, next);
}

// ---- the controls ----

export function routineNext(): void {
  const bpm = player.ratingBpm();
  if (bpm === null) return;
  sendRoutineAction({ type: "next", bpm, status: status(), unratedMs: player.unratedMsNow() });
}

export function routinePrevious(): void {
  sendRoutineAction({ type: "previous", status: status() });
}

export function routineGoTo(index: number): void {
  const bpm = player.ratingBpm();
  if (bpm === null) return;
  sendRoutineAction({ type: "goTo", index, bpm, status: status(), unratedMs: player.unratedMsNow() });
}

function recordStepRated(rating: string, bpm: number, seconds: number): void {
  const open = player.openExerciseRecord();
  if (!open) return;
  recordRated(rating, {
    exercise: open.content.type,
    routine: true,
    bpm: Math.min(300, Math.max(30, Math.round(bpm))),
    seconds,
    pack: open.pack ? { id: open.pack.id, version: open.pack.version, place: open.pack.place ?? undefined } : undefined,
  });
}

export function rateRoutineStep(rating: Rating, bpm: number): void {
  if (!runStore.get()?.run.gate) return;
  const seconds = player.takeUnratedSeconds();
  recordStepRated(rating, bpm, seconds);
  sendRoutineAction({ type: "rate", rating, bpm, seconds });
}

export function skipRoutineStepRating(bpm: number): void {
  if (!runStore.get()?.run.gate) return;
  const seconds = player.takeUnratedSeconds();
  recordStepRated("none", bpm, seconds);
  sendRoutineAction({ type: "dontTrack", bpm, seconds });
}

export const repeatRoutineStep = () => sendRoutineAction({ type: "repeat" });
export const dismissRoutineGate = () => sendRoutineAction({ type: "dismiss" });
export const finishRoutineSummary = restartRoutineRun;

// While the routine view shows: the end of a step's minutes and the player leaving "stopped".
export function followRoutinePlayer(): () => void {
  player.setStepEndedHandler(() => {
    const bpm = player.ratingBpm();
    if (bpm !== null) sendRoutineAction({ type: "ended", bpm });
  });
  const onChange = () => {
    if (status() !== "stopped") sendRoutineAction({ type: "played" });
  };
  const unsubscribe = player.subscribeExercisePlayer(onChange);
  return () => {
    unsubscribe();
    player.setStepEndedHandler(null);
  };
}

// ---- leaving a run ----

export function holdForRoutineRun(action: () => void): boolean {
  const state = runStore.get();
  if (!state || !state.run.played || state.run.finished) return false;
  const s = status();
  if (s === "countingIn") player.exerciseCancelCountIn();
  else if (s === "playing") player.exercisePlayOrPause();
  heldStore.set(action);
  return true;
}

export function answerDiscard(discard: boolean): void {
  const action = heldStore.get();
  heldStore.set(null);
  if (discard) action?.();
}

export const runRoutineId = (): Id | null => runStore.get()?.routine.id ?? null;
