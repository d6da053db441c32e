// The exercise player's state as plain values: its reducer with the time bookkeeping of playing
// stretches, the metronome settings an exercise plays with, and the tempo it shows.
import type { ExerciseContent, ExercisePractice } from "../../../bridge/records";
import { initialTransport, reduceTransport, type Transport, type TransportAction } from "..";
import { rampBpmAt } from "./exercisePasses";

export type Effect = "play" | "playWithCountIn" | "pause" | "stop" | null;

export interface PlayerState {
  transport: Transport;
  heardMs: number;
  stretchFrom: number | null;
  rampBar: number;
  click: boolean;
  drone: boolean;
  unratedMs: number;
}

export const initialPlayerState: PlayerState = Object.freeze({
  transport: initialTransport,
  heardMs: 0,
  stretchFrom: null,
  rampBar: 0,
  click: true,
  drone: false,
  unratedMs: 0,
});

export type PlayerAction =
  | { type: "playOrPause"; countIn: boolean; now: number; bar: number }
  | { type: "stop"; now: number }
  | { type: "roundEnded"; now: number }
  | { type: "cancelCountIn"; now: number }
  | { type: "heard"; playing: boolean; now: number; bar: number }
  | { type: "seek"; now: number }
  | { type: "mirror"; transport: Transport; now: number }
  | { type: "leave" }
  | { type: "rated" }
  | { type: "click"; on: boolean }
  | { type: "drone"; on: boolean };

function transportOf(state: PlayerState, action: PlayerAction): { transport: Transport; effect: Effect } {
  const t = state.transport;
  const via = (a: TransportAction) => reduceTransport(t, a);
  switch (action.type) {
    case "playOrPause":
      return via({ type: "playOrPause", countIn: action.countIn });
    case "stop":
    case "roundEnded":
      return via({ type: "stop" });
    case "cancelCountIn":
      return via({ type: "cancelCountIn" });
    case "heard":
      return via({ type: "heard", playing: action.playing });
    case "seek":
      return via({ type: "seek" });
    case "mirror":
      return { transport: action.transport, effect: null };
    default:
      return { transport: t, effect: null };
  }
}

export function reducePlayerState(state: PlayerState, action: PlayerAction): { state: PlayerState; effect: Effect } {
  if (action.type === "leave") return { state: initialPlayerState, effect: state.transport.status === "stopped" ? null : "stop" };
  if (action.type === "rated") return { state: { ...state, unratedMs: 0 }, effect: null };
  if (action.type === "click") return { state: { ...state, click: action.on }, effect: null };
  if (action.type === "drone") return { state: { ...state, drone: action.on }, effect: null };
  const { transport, effect } = transportOf(state, action);
  const from = state.transport.status;
  const to = transport.status;
  let next: PlayerState = { ...state, transport };
  if (from !== to) {
    const o = from === "playing" && state.stretchFrom !== null ? Math.max(0, action.now - state.stretchFrom) : 0;
    if (to === "stopped") next = { ...next, heardMs: 0, stretchFrom: null, rampBar: 0, unratedMs: state.unratedMs + o };
    else if (to === "playing") next = { ...next, stretchFrom: action.now };
    else if (from === "playing") {
      const bar = "bar" in action ? action.bar : state.rampBar;
      next = { ...next, heardMs: state.heardMs + o, stretchFrom: null, rampBar: bar, unratedMs: state.unratedMs + o };
    }
  }
  return { state: next, effect };
}

export function heardTime(state: PlayerState, now: number): number {
  return state.heardMs + (state.stretchFrom !== null ? Math.max(0, now - state.stretchFrom) : 0);
}

export interface OpenExercise {
  id: string;
  content: ExerciseContent;
  targetBpm: number;
  currentBpm: number;
  practice: ExercisePractice;
  run: { stepId: string; seconds: number } | null;
  pack: { id: string; version: number; item: string; place: number | null } | null;
}

export function durationSeconds(exercise: Pick<OpenExercise, "run" | "content" | "practice">): number | null {
  if (exercise.run) return exercise.run.seconds;
  return exercise.content.type === "chordChange" ? exercise.practice.round : null;
}

export function timeLeftMs(
  exercise: Pick<OpenExercise, "run" | "content" | "practice">,
  state: PlayerState,
  now: number,
): number | null {
  const duration = durationSeconds(exercise);
  return duration === null ? null : Math.max(0, duration * 1000 - heardTime(state, now));
}

export function exerciseMetronomeSettings(
  exercise: Pick<OpenExercise, "currentBpm" | "practice">,
  state: Pick<PlayerState, "click" | "rampBar">,
  countIn: boolean,
): Record<string, unknown> {
  const p = exercise.practice;
  return {
    bpm: exercise.currentBpm,
    beats: p.accents.length,
    accents: [...p.accents],
    subdivision: p.subdivision,
    sound: p.metronome.sound,
    skipPercent: 0,
    ramp: p.ramp.on ? { start: p.ramp.start, target: p.ramp.target, increase: p.ramp.increase, every: p.ramp.every } : null,
    countIn,
    muted: !state.click,
    startBar: state.rampBar,
  };
}

export function shownBpm(
  exercise: Pick<OpenExercise, "currentBpm" | "practice">,
  state: Pick<PlayerState, "transport" | "rampBar">,
): number {
  const ramp = exercise.practice.ramp;
  if (!ramp.on) return exercise.currentBpm;
  return rampBpmAt(ramp, state.transport.status === "stopped" ? 0 : state.rampBar);
}

export const isMetronomeExercise = (content: ExerciseContent) => content.type !== "tab";
