import { describe, expect, it } from "vitest";
import type { ExercisePractice } from "../../../bridge/records";
import {
  exerciseMetronomeSettings,
  initialPlayerState,
  reducePlayerState,
  shownBpm,
  type PlayerAction,
  type PlayerState,
} from "./playerState";

const practice: ExercisePractice = {
  countIn: false,
  accents: [true, false, false, false],
  subdivision: "none",
  ramp: { on: true, start: 80, target: 120, increase: 4, every: 2 },
  round: 60,
  metronome: { sound: "click", volume: 100 },
  trackSounds: [],
  trackVolumes: [],
};

function run(actions: PlayerAction[], from: PlayerState = initialPlayerState) {
  let state = from;
  const effects: string[] = [];
  for (const action of actions) {
    const next = reducePlayerState(state, action);
    state = next.state;
    if (next.effect) effects.push(next.effect);
  }
  return { state, effects };
}

describe("the player's stretches", () => {
  it("pausing in bar 9 keeps the bar, and the resumed metronome starts there", () => {
    const { state, effects } = run([
      { type: "playOrPause", countIn: false, now: 1000, bar: 0 },
      { type: "playOrPause", countIn: false, now: 21000, bar: 9 },
    ]);
    expect(effects).toEqual(["play", "pause"]);
    expect(state).toMatchObject({ rampBar: 9, heardMs: 20000, unratedMs: 20000, stretchFrom: null });
    expect(exerciseMetronomeSettings({ currentBpm: 100, practice }, state, false)).toMatchObject({
      startBar: 9,
      bpm: 100,
      beats: 4,
    });
    expect(shownBpm({ currentBpm: 100, practice }, state)).toBe(96);
  });

  it.each<{ name: string; actions: PlayerAction[]; expected: Partial<PlayerState> }>([
    {
      name: "a stop forgets the bar and the heard time, but keeps the unrated time",
      actions: [
        { type: "playOrPause", countIn: false, now: 0, bar: 0 },
        { type: "stop", now: 5000 },
      ],
      expected: { rampBar: 0, heardMs: 0, unratedMs: 5000, stretchFrom: null },
    },
    {
      name: "a count-in is no stretch; being heard starts one",
      actions: [
        { type: "playOrPause", countIn: true, now: 0, bar: 0 },
        { type: "heard", playing: true, now: 2400, bar: 0 },
      ],
      expected: { stretchFrom: 2400, heardMs: 0 },
    },
    {
      name: "a rating clears the unrated time only",
      actions: [
        { type: "playOrPause", countIn: false, now: 0, bar: 0 },
        { type: "playOrPause", countIn: false, now: 3000, bar: 4 },
        { type: "rated" },
      ],
      expected: { unratedMs: 0, heardMs: 3000, rampBar: 4 },
    },
    {
      name: "an engine that stops on its own pauses at its bar",
      actions: [
        { type: "playOrPause", countIn: false, now: 0, bar: 0 },
        { type: "heard", playing: false, now: 1500, bar: 2 },
      ],
      expected: { rampBar: 2, heardMs: 1500 },
    },
  ])("$name", ({ actions, expected }) => {
    expect(run(actions).state).toMatchObject(expected);
  });

  it("leaving stops a playing exercise and starts afresh", () => {
    const played = run([
      { type: "playOrPause", countIn: false, now: 0, bar: 0 },
      { type: "click", on: false },
    ]).state;
    expect(reducePlayerState(played, { type: "leave" })).toEqual({ state: initialPlayerState, effect: "stop" });
    expect(reducePlayerState(initialPlayerState, { type: "leave" }).effect).toBeNull();
  });

  it("tells the metronome of the click and the ramp", () => {
    const settings = exerciseMetronomeSettings(
      { currentBpm: 90, practice: { ...practice, ramp: { ...practice.ramp, on: false } } },
      { click: false, rampBar: 0 },
      true,
    );
    expect(settings).toMatchObject({ ramp: null, muted: true, countIn: true, skipPercent: 0, sound: "click" });
  });
});
