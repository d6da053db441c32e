import { describe, expect, it } from "vitest";
import {
  newRoutineRun,
  reduceRoutineRun,
  timerText,
  type RoutineRun,
  type RunAction,
  type RunEffect,
  type Status,
} from "./routineRun";

const fresh = newRoutineRun(3);
const at = (patch: Partial<RoutineRun>): RoutineRun => ({ ...fresh, played: true, ...patch });
const good = { rating: "good" as const, bpm: 100, seconds: 60 };
const ended = { bpm: 90, ended: true };
const asked = { bpm: 90, ended: false };

const next = (status: Status, unratedMs: number) => ({ type: "next", bpm: 95, status, unratedMs }) as const;
const goTo = (index: number, status: Status, unratedMs: number) => ({ type: "goTo", index, bpm: 95, status, unratedMs }) as const;

const cases: [string, RoutineRun, RunAction, Partial<RoutineRun>, RunEffect[]][] = [
  ["played marks the run once", fresh, { type: "played" }, { played: true }, []],
  [
    "next on a rated step with nothing played since moves on",
    at({ results: [good, null, null] }),
    next("stopped", 0),
    { index: 1 },
    [],
  ],
  [
    "next on a rated step played again asks",
    at({ results: [good, null, null] }),
    next("paused", 1500),
    { gate: { bpm: 95, ended: false } },
    [],
  ],
  ["next while playing pauses and asks", at({}), next("playing", 4000), { gate: { bpm: 95, ended: false } }, [{ type: "pause" }]],
  [
    "next while counting in cancels the count-in",
    at({}),
    next("countingIn", 0),
    { gate: { bpm: 95, ended: false } },
    [{ type: "cancelCountIn" }],
  ],
  ["next with a gate open does nothing", at({ gate: asked }), next("paused", 10), {}, []],
  ["the end of the minutes asks", at({}), { type: "ended", bpm: 88 }, { gate: { bpm: 88, ended: true } }, []],
  ["the end with a gate open does nothing", at({ gate: asked }), { type: "ended", bpm: 88 }, { gate: asked }, []],
  [
    "a rating records and advances",
    at({ gate: asked }),
    { type: "rate", rating: "medium", bpm: 92, seconds: 70 },
    { index: 1, gate: null, results: [{ rating: "medium", bpm: 92, seconds: 70 }, null, null] },
    [{ type: "record", step: 0, rating: "medium", bpm: 92, seconds: 70 }],
  ],
  ["a rating without a gate does nothing", at({}), { type: "rate", rating: "good", bpm: 92, seconds: 70 }, {}, []],
  [
    "Don't Track keeps the time and advances without a record",
    at({ index: 1, gate: ended }),
    { type: "dontTrack", bpm: 90, seconds: 300 },
    { index: 2, gate: null, results: [null, { rating: null, bpm: 90, seconds: 300 }, null] },
    [],
  ],
  [
    "rating the last step finishes and marks the run",
    at({ index: 2, gate: ended }),
    { type: "rate", rating: "good", bpm: 90, seconds: 300 },
    { index: 2, finished: true, gate: null, results: [null, null, { rating: "good", bpm: 90, seconds: 300 }] },
    [{ type: "record", step: 2, rating: "good", bpm: 90, seconds: 300 }, { type: "markRun" }],
  ],
  [
    "skipping the last step's rating finishes too",
    at({ index: 2, gate: asked }),
    { type: "dontTrack", bpm: 90, seconds: 12 },
    { finished: true, gate: null, results: [null, null, { rating: null, bpm: 90, seconds: 12 }] },
    [{ type: "markRun" }],
  ],
  ["repeat closes the gate and stops", at({ gate: asked }), { type: "repeat" }, { gate: null }, [{ type: "stop" }]],
  [
    "dismissing a gate asked by N leaves the player paused",
    at({ gate: asked }),
    { type: "dismiss" },
    { gate: null, index: 0 },
    [],
  ],
  [
    "dismissing the end of the minutes stops and stays",
    at({ gate: ended }),
    { type: "dismiss" },
    { gate: null, index: 0 },
    [{ type: "stop" }],
  ],
  ["previous goes back a step", at({ index: 2 }), { type: "previous", status: "paused" }, { index: 1 }, []],
  ["previous on the first step does nothing", at({}), { type: "previous", status: "stopped" }, {}, []],
  ["previous while playing does nothing", at({ index: 1 }), { type: "previous", status: "playing" }, {}, []],
  ["previous while counting in does nothing", at({ index: 1 }), { type: "previous", status: "countingIn" }, {}, []],
  ["previous with a gate open does nothing", at({ index: 1, gate: asked }), { type: "previous", status: "stopped" }, {}, []],
  ["going to a step with nothing unrated jumps", at({}), goTo(2, "stopped", 0), { index: 2 }, []],
  [
    "going to a step while counting in cancels and jumps",
    at({}),
    goTo(1, "countingIn", 0),
    { index: 1 },
    [{ type: "cancelCountIn" }],
  ],
  [
    "going to a step after playing pauses and asks first",
    at({}),
    goTo(2, "playing", 5000),
    { index: 0, gate: { bpm: 95, ended: false, then: 2 } },
    [{ type: "pause" }],
  ],
  ["going to the current step does nothing", at({ index: 1 }), goTo(1, "stopped", 0), {}, []],
  ["going past the steps does nothing", at({}), goTo(3, "stopped", 0), {}, []],
  ["going to a step with a gate open does nothing", at({ gate: asked }), goTo(2, "stopped", 0), {}, []],
  [
    "the rating asked by a jump lands on the chosen step, not the next",
    at({ gate: { bpm: 95, ended: false, then: 2 } }),
    { type: "rate", rating: "bad", bpm: 95, seconds: 5 },
    { index: 2, gate: null, results: [{ rating: "bad", bpm: 95, seconds: 5 }, null, null] },
    [{ type: "record", step: 0, rating: "bad", bpm: 95, seconds: 5 }],
  ],
  [
    "a jump back to the first step from the last does not finish",
    at({ index: 2, gate: { bpm: 95, ended: false, then: 0 } }),
    { type: "dontTrack", bpm: 95, seconds: 5 },
    { index: 0, gate: null, results: [null, null, { rating: null, bpm: 95, seconds: 5 }] },
    [],
  ],
  ["a finished run ignores everything", at({ finished: true, index: 2 }), next("stopped", 500), {}, []],
];

describe("the run of a routine", () => {
  it.each(cases)("%s", (_name, run, action, patch, effects) => {
    const result = reduceRoutineRun(run, action);
    expect(result.run).toEqual({ ...run, ...patch });
    expect(result.effects).toEqual(effects);
  });

  it("leaves the run object alone when nothing changes, so no one is told of a change", () => {
    const run = at({ index: 1 });
    expect(reduceRoutineRun(run, { type: "previous", status: "playing" }).run).toBe(run);
    expect(reduceRoutineRun(run, { type: "played" }).run).toBe(run);
  });

  it("walks a whole run: played, paused across a step's end, skipped, jumped and finished", () => {
    let run = newRoutineRun(3);
    const effects: RunEffect[] = [];
    const step = (action: RunAction) => {
      const result = reduceRoutineRun(run, action);
      run = result.run;
      effects.push(...result.effects);
    };
    step({ type: "played" });
    // the minutes of step 1 run out while it plays; closing the question stops and stays
    step({ type: "ended", bpm: 100 });
    step({ type: "dismiss" });
    expect(run.index).toBe(0);
    // paused by N, then answered
    step(next("playing", 3000));
    step({ type: "rate", rating: "good", bpm: 100, seconds: 61 });
    // step 2 skipped unrated, step 3 reached by a jump back and forth
    step(next("stopped", 0));
    step({ type: "dontTrack", bpm: 80, seconds: 0 });
    expect(run.index).toBe(2);
    step(goTo(1, "stopped", 0));
    step(next("stopped", 0));
    expect(run.index).toBe(2);
    step(next("paused", 2000));
    step({ type: "rate", rating: "bad", bpm: 70, seconds: 2 });
    expect(run.finished).toBe(true);
    expect(run.results.map((r) => r?.rating)).toEqual(["good", null, "bad"]);
    expect(effects.map((e) => e.type)).toEqual(["stop", "pause", "record", "record", "markRun"]);
  });
});

describe("the timer text", () => {
  it.each([
    [0, "00:00"],
    [59.9, "00:59"],
    [61, "01:01"],
    [3599, "59:59"],
    [3600, "1:00:00"],
    [3725, "1:02:05"],
  ])("%s s is %s", (seconds, text) => expect(timerText(seconds)).toBe(text));
});
