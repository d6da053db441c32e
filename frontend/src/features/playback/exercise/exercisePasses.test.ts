import { describe, expect, it } from "vitest";
import type { Pass } from "..";
import { scoreFromTex } from "../../../score/fixtures";
import {
  exercisePlan,
  exerciseTracks,
  layExercisePasses,
  passLimit,
  playedBarCount,
  rampBpmAt,
  rampPassCount,
  tabExerciseSummary,
} from "./exercisePasses";

const ramp = { on: true, start: 80, target: 120, increase: 4, every: 2 };
const fourFour = { timeSignature: { num: 4, den: 4 }, pickup: false };

// Four bars of 3840 ticks, one note and one controller change in each.
function fourBars(bars = 4) {
  const passes: Pass[] = Array.from({ length: bars }, (_, bar) => ({ bar, start: bar * 3840, end: (bar + 1) * 3840 }));
  return {
    passes,
    messages: passes.map((p): [number, number, number, number, number, number] => [p.start + 10, 176, 0, 7, 100, 0]),
    notes: passes.map((p) => ({ track: 0, channel: 0, key: 60, velocity: 90, start: p.start, end: p.start + 5000 })),
  };
}

describe("the ramp's passes", () => {
  it.each([
    { ramp: { start: 80, target: 120, increase: 4, every: 2 }, positions: 4, passes: 6 },
    { ramp: { start: 80, target: 120, increase: 4, every: 4 }, positions: 4, passes: 11 },
    { ramp: { start: 100, target: 100, increase: 4, every: 2 }, positions: 4, passes: 1 },
    { ramp: { start: 80, target: 83, increase: 4, every: 1 }, positions: 1, passes: 2 },
    { ramp: { start: 60, target: 120, increase: 0, every: 0 }, positions: 6, passes: 11 },
  ])("$ramp over $positions bars needs $passes passes", ({ ramp, positions, passes }) => {
    expect(rampPassCount(ramp, positions)).toBe(passes);
  });

  it.each([
    { events: 300000, positions: 4, limit: 1 },
    { events: 1000, positions: 4, limit: 200 },
    { events: 0, positions: 10000, limit: 2 },
    { events: 10, positions: 30000, limit: 1 },
  ])("$events events over $positions bars allow $limit passes", ({ events, positions, limit }) => {
    expect(passLimit(events, positions)).toBe(limit);
  });

  it("climbs by bar over the whole piece and stays at the target", () => {
    expect([0, 1, 2, 3, 4, 19, 20, 23, 99].map((bar) => rampBpmAt(ramp, bar))).toEqual([80, 80, 84, 84, 88, 116, 120, 120, 120]);
  });
});

describe("laying out an exercise", () => {
  const order = [0, 1, 2, 3];
  const bars = order.map(() => fourFour);

  it("repeats the bars with a climbing tempo and loops the last pass", () => {
    const laid = layExercisePasses(fourBars(), order, bars, exercisePlan(100, ramp, { selection: null, loop: false }));
    expect(laid.passes).toHaveLength(24);
    expect(laid.tempos.slice(0, 3)).toEqual([
      [0, 80],
      [2 * 3840, 84],
      [4 * 3840, 88],
    ]);
    expect(laid.tempos.at(-1)).toEqual([20 * 3840, 120]);
    expect(laid.loop).toEqual({ start: 20 * 3840, end: 24 * 3840 });
    expect(laid.endTick).toBe(24 * 3840);
    expect(laid.ramped).toBe(true);
    expect(laid.capped).toBe(false);
    expect(laid.clicks.filter(([, barStart]) => barStart)).toHaveLength(24);
  });

  it("is held at the limit when the ramp needs more passes", () => {
    const laid = layExercisePasses(fourBars(), order, bars, exercisePlan(100, ramp, { selection: null, loop: false }), {
      events: 16,
      bars: 20000,
    });
    expect(laid.capped).toBe(true);
    expect(laid.passes).toHaveLength(8);
    expect(laid.loop.start).toBe(4 * 3840);
  });

  it("plays once at the exercise's tempo without a ramp, and ignores the loop then", () => {
    const laid = layExercisePasses(
      fourBars(),
      order,
      bars,
      exercisePlan(95, { ...ramp, on: false }, { selection: { first: 1, last: 2 }, loop: true }),
    );
    expect(laid.passes.map((p) => p.bar)).toEqual([0, 1, 2, 3]);
    expect(laid.tempos).toEqual([[0, 95]]);
  });

  it("plays only the looped bars with a ramp, cutting notes where the next bar does not follow", () => {
    const laid = layExercisePasses(
      fourBars(),
      order,
      bars,
      exercisePlan(95, ramp, { selection: { first: 1, last: 2 }, loop: true }),
    );
    expect(laid.bars).toEqual([1, 2]);
    expect(laid.passes.slice(0, 3).map((p) => p.bar)).toEqual([1, 2, 1]);
    // bar 1 runs on into bar 2; bar 2 is followed by bar 1 again, so its note stops at its end
    expect(laid.notes[0]).toMatchObject({ start: 0, end: 5000 });
    expect(laid.notes[1]).toMatchObject({ start: 3840, end: 7680 });
    const bends = laid.messages.filter((m) => m[1] === 224);
    expect(bends.map((m) => m[0])).toContain(7680);
    expect(bends.every((m) => m[3] === 8192)).toBe(true);
  });

  it("puts the last program and controller set before the first played bar at its start", () => {
    const performance = fourBars();
    performance.messages.unshift([0, 192, 0, 25, 0, 0]);
    const laid = layExercisePasses(
      performance,
      order,
      bars,
      exercisePlan(95, ramp, { selection: { first: 2, last: 3 }, loop: true }),
    );
    const opening = laid.messages.filter((m) => m[0] === 0);
    expect(opening).toContainEqual([0, 192, 0, 25, 0, 0]);
    expect(opening).toContainEqual([0, 176, 0, 7, 100, 0]);
  });
});

describe("the exercise's tracks", () => {
  it.each([
    { count: 3, track: 0, along: [2], tracks: [0, 2] },
    { count: 3, track: 5, along: [2, 2, 0, 7], tracks: [0, 2] },
    { count: 2, track: 1, along: [1], tracks: [1] },
  ])("track $track with $along of $count tracks plays $tracks", ({ count, track, along, tracks }) => {
    expect(exerciseTracks(count, { track, along })).toEqual(tracks);
  });
});

describe("the bars one pass plays", () => {
  // bars 2-4 repeat with a first ending on 3 and a second on 4: the tab plays 1 2 3 2 4 5 6,
  // then bars 7-8 repeat three times: 7 8 7 8 7 8
  const score = scoreFromTex(
    "1.1.4 | \\ro 2.1.4 | \\rc 2 \\ae 1 3.1.4 | \\ae 2 4.1.4 | 5.1.4 | 6.1.4 | \\ro 7.1.4 | \\rc 3 8.1.4",
  );
  const bars = tabExerciseSummary(score);

  it("reads the repeats and endings of the score", () => {
    expect(bars.slice(1, 4)).toEqual([
      { repeatStart: true, repeatCount: 0, endings: [] },
      { repeatStart: false, repeatCount: 2, endings: [1] },
      { repeatStart: false, repeatCount: 0, endings: [2] },
    ]);
  });

  it.each([
    { range: null, count: 13, what: "the whole tab" },
    { range: { first: 1, last: 1 }, count: 1, what: "one bar" },
    { range: { first: 5, last: 6 }, count: 2, what: "plain bars" },
    { range: { first: 2, last: 4 }, count: 4, what: "a repeat with both its endings" },
    { range: { first: 1, last: 6 }, count: 7, what: "a repeat inside a longer range" },
    { range: { first: 3, last: 5 }, count: 3, what: "a repeat cut by the range, played straight" },
    { range: { first: 7, last: 8 }, count: 6, what: "a repeat played three times" },
    { range: { first: 6, last: 4 }, count: 1, what: "a range ending before it starts" },
    { range: { first: 7, last: 99 }, count: 6, what: "a range past the end, held at the last bar" },
  ])("$what plays $count bars", ({ range, count }) => {
    expect(playedBarCount(bars, range)).toBe(count);
  });

  it("counts at least one bar of an empty tab", () => {
    expect(playedBarCount([], null)).toBe(1);
    expect(playedBarCount([], { first: 1, last: 4 })).toBe(1);
  });
});
