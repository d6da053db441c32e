// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Routine } from "../../bridge/records";

// The back end, kept outside the modules so that it outlives a reload of them.
const backend = vi.hoisted(() => ({
  calls: [] as { command: string; args: Record<string, unknown> }[],
  answers: new Map<string, unknown>(),
  callsOf(command: string) {
    return this.calls.filter((call) => call.command === command).map((call) => call.args);
  },
}));

vi.mock("../../bridge/bridge", () => ({
  invoke: vi.fn(async (command: string, args: Record<string, unknown> = {}) => {
    backend.calls.push({ command, args });
    const answer = backend.answers.get(command);
    if (answer instanceof Error) throw answer;
    return answer ?? null;
  }),
  invokeBytes: vi.fn(),
  listen: vi.fn(async () => () => undefined),
  hostFiles: () => null,
}));

// The exercise player as the runner sees it: a transport status, unrated time and a record of calls.
const fake = vi.hoisted(() => ({
  status: "stopped" as "stopped" | "playing" | "paused" | "countingIn",
  unratedMs: 0,
  calls: [] as string[],
  stepEnded: null as (() => void) | null,
  listeners: new Set<() => void>(),
}));

vi.mock("../playback/exercise", () => ({
  exercisePlayer: {
    exercisePlayerState: () => ({ transport: { status: fake.status } }),
    exercisePlayOrPause: () => {
      fake.calls.push("pause");
      fake.status = "paused";
    },
    exerciseCancelCountIn: () => {
      fake.calls.push("cancelCountIn");
      fake.status = "stopped";
    },
    exerciseStop: () => {
      fake.calls.push("stop");
      fake.status = "stopped";
    },
    rearmStepEnd: () => fake.calls.push("rearm"),
    ratingBpm: () => 96,
    unratedMsNow: () => fake.unratedMs,
    takeUnratedSeconds: () => {
      const seconds = Math.round(fake.unratedMs / 1000);
      fake.unratedMs = 0;
      return seconds;
    },
    addProgressEntry: (id: string, rating: string, bpm: number, seconds: number) => {
      fake.calls.push(`progress ${id} ${rating} ${bpm} ${seconds}`);
      return Promise.resolve();
    },
    openExerciseRecord: () => ({ content: { type: "custom" }, pack: null }),
    setStepEndedHandler: (handler: (() => void) | null) => (fake.stepEnded = handler),
    subscribeExercisePlayer: (listener: () => void) => {
      fake.listeners.add(listener);
      return () => fake.listeners.delete(listener);
    },
  },
}));

const routine: Routine = {
  id: "r1",
  name: "Warm-up",
  favorite: false,
  createdAt: 1,
  lastRunAt: null,
  steps: [
    { id: "s1", exerciseId: "e1", minutes: 1 },
    { id: "s2", exerciseId: "e2", minutes: 2 },
  ],
};

type Runner = typeof import("./routineRunner");

// A reload: the page's modules start again; local storage stays.
async function freshPage(): Promise<Runner> {
  vi.resetModules();
  return import("./routineRunner");
}

const usage = () =>
  backend
    .callsOf("usage_event")
    .filter((call) => call.name === "routine" || call.name === "rated")
    .map((call) => [call.name, call.props]);

const play = (ms: number) => {
  fake.status = "playing";
  fake.unratedMs += ms;
  for (const listener of fake.listeners) listener();
};

beforeEach(() => {
  backend.calls.length = 0;
  backend.answers.clear();
  localStorage.clear();
  Object.assign(fake, { status: "stopped", unratedMs: 0, calls: [], stepEnded: null });
  fake.listeners.clear();
});

describe("running a routine", () => {
  it("rates each step, finishes once, marks the routine as run and restarts from the summary", async () => {
    const r = await freshPage();
    r.startRoutineRun(routine);
    const stop = r.followRoutinePlayer();
    play(65000);
    // the minutes run out: the player stopped the step and the runner asks
    fake.status = "stopped";
    fake.stepEnded?.();
    expect(r.runStore.get()!.run.gate).toEqual({ bpm: 96, ended: true });
    r.rateRoutineStep("good", 100);
    expect(r.runStore.get()!.run.index).toBe(1);
    play(2000);
    r.routineNext();
    expect(fake.calls).toContain("pause");
    r.skipRoutineStepRating(90);
    const finished = r.runStore.get()!;
    expect(finished.run.finished).toBe(true);
    expect(finished.run.results).toEqual([
      { rating: "good", bpm: 100, seconds: 65 },
      { rating: null, bpm: 90, seconds: 2 },
    ]);
    // a finished run takes nothing more
    r.routineNext();
    await vi.waitFor(() => expect(backend.callsOf("library_mark_routine_run")).toEqual([{ id: "r1" }]));
    expect(fake.calls).toEqual(["progress e1 good 100 65", "pause"]);
    expect(usage()).toEqual([
      ["rated", { rating: "good", exercise: "custom", routine: true, bpm: 100, seconds: 65 }],
      ["rated", { rating: "none", exercise: "custom", routine: true, bpm: 90, seconds: 2 }],
      ["routine", { result: "finished", steps: 2, done: 2, seconds: 67 }],
    ]);
    const attempt = finished.attempt;
    r.finishRoutineSummary();
    expect(r.runStore.get()!.attempt).toBe(attempt + 1);
    expect(r.runStore.get()!.run).toEqual({ index: 0, results: [null, null], played: false, gate: null, finished: false });
    stop();
  });

  it("stops a step whose minutes ran out when the question is closed or repeated, so that it can run them again", async () => {
    const r = await freshPage();
    r.startRoutineRun(routine);
    const stop = r.followRoutinePlayer();
    play(60000);
    fake.stepEnded?.();
    r.dismissRoutineGate();
    expect(r.runStore.get()!.run.index).toBe(0);
    play(60000);
    fake.stepEnded?.();
    r.repeatRoutineStep();
    expect(fake.calls).toEqual(["stop", "rearm", "stop", "rearm"]);
    expect(r.runStore.get()!.run.gate).toBeNull();
    stop();
  });

  it("keeps the run for a change of minutes and starts again when the steps change", async () => {
    const r = await freshPage();
    r.startRoutineRun(routine);
    r.sendRoutineAction({ type: "played" });
    r.sendRoutineAction({ type: "next", bpm: 90, status: "stopped", unratedMs: 1000 });
    r.sendRoutineAction({ type: "rate", rating: "bad", bpm: 90, seconds: 1 });
    const before = r.runStore.get()!;
    r.startRoutineRun({ ...routine, steps: [routine.steps[0]!, { ...routine.steps[1]!, minutes: 9 }] });
    expect(r.runStore.get()!.run).toBe(before.run);
    expect(r.runStore.get()!.routine.steps[1]!.minutes).toBe(9);
    r.startRoutineRun({ ...routine, steps: [routine.steps[1]!] });
    expect(r.runStore.get()!.attempt).toBe(before.attempt + 1);
    expect(r.runStore.get()!.run.results).toEqual([null]);
    expect(usage()).toContainEqual(["routine", { result: "abandoned", steps: 2, done: 1, seconds: 1 }]);
  });

  it("logs a failed mark of the run and still shows the summary", async () => {
    backend.answers.set("library_mark_routine_run", new Error("the library is locked"));
    const r = await freshPage();
    r.startRoutineRun({ ...routine, steps: [routine.steps[0]!] });
    r.sendRoutineAction({ type: "ended", bpm: 90 });
    r.sendRoutineAction({ type: "dontTrack", bpm: 90, seconds: 60 });
    await vi.waitFor(() =>
      expect(backend.callsOf("plugin:log|log").some((call) => JSON.stringify(call).includes("the library is locked"))).toBe(true),
    );
    expect(r.runStore.get()!.run.finished).toBe(true);
  });
});

describe("leaving a run", () => {
  it("asks nothing and records nothing for a run never played", async () => {
    const r = await freshPage();
    r.startRoutineRun(routine);
    const go = vi.fn();
    expect(r.holdForRoutineRun(go)).toBe(false);
    r.startRoutineRun(null);
    expect(usage()).toEqual([]);
  });

  it("holds a played run for the discard dialog: Stay keeps it, Discard leaves and records it abandoned", async () => {
    const r = await freshPage();
    r.startRoutineRun(routine);
    const stop = r.followRoutinePlayer();
    play(1000);
    const go = vi.fn(() => r.startRoutineRun(null));
    expect(r.holdForRoutineRun(go)).toBe(true);
    expect(fake.calls).toEqual(["pause"]);
    r.answerDiscard(false);
    expect(go).not.toHaveBeenCalled();
    expect(r.runStore.get()).not.toBeNull();

    fake.status = "countingIn";
    expect(r.holdForRoutineRun(go)).toBe(true);
    expect(fake.calls).toEqual(["pause", "cancelCountIn"]);
    r.answerDiscard(true);
    expect(go).toHaveBeenCalledOnce();
    expect(r.runStore.get()).toBeNull();
    expect(usage()).toEqual([["routine", { result: "abandoned", steps: 2, done: 0, seconds: 0 }]]);
    expect(localStorage.getItem(r.savedRunKey)).toBeNull();
    stop();
  });

  it("lets a finished run go without asking", async () => {
    const r = await freshPage();
    r.startRoutineRun({ ...routine, steps: [routine.steps[0]!] });
    r.sendRoutineAction({ type: "played" });
    r.sendRoutineAction({ type: "ended", bpm: 90 });
    r.sendRoutineAction({ type: "rate", rating: "good", bpm: 90, seconds: 60 });
    expect(r.holdForRoutineRun(() => undefined)).toBe(false);
  });
});

describe("a run cut short by a reload", () => {
  it("goes on at the step it stood on, with its ratings and a new step id for the player", async () => {
    const before = await freshPage();
    before.startRoutineRun(routine);
    before.sendRoutineAction({ type: "played" });
    before.sendRoutineAction({ type: "ended", bpm: 90 });
    before.sendRoutineAction({ type: "rate", rating: "medium", bpm: 90, seconds: 60 });
    before.sendRoutineAction({ type: "next", bpm: 92, status: "stopped", unratedMs: 500 });
    const attempt = before.runStore.get()!.attempt;

    const after = await freshPage();
    expect(after.runStore.get()).toBeNull();
    after.startRoutineRun(routine);
    const state = after.runStore.get()!;
    expect(state.attempt).toBe(attempt);
    // the open question does not outlive the page
    expect(state.run).toEqual({
      index: 1,
      results: [{ rating: "medium", bpm: 90, seconds: 60 }, null],
      played: true,
      gate: null,
      finished: false,
    });
    expect(after.holdForRoutineRun(() => undefined)).toBe(true);
  });

  it.each<[string, (saved: Record<string, unknown>) => unknown]>([
    ["another routine", (saved) => ({ ...saved, routineId: "r2" })],
    ["other steps", (saved) => ({ ...saved, stepIds: ["s2", "s1"] })],
    ["an index past the steps", (saved) => ({ ...saved, run: { ...(saved.run as object), index: 2 } })],
    ["a broken result", (saved) => ({ ...saved, run: { ...(saved.run as object), results: [{ rating: "great" }, null] } })],
    ["no attempt", (saved) => ({ ...saved, attempt: "1" })],
    ["not JSON", () => "{"],
  ])("starts afresh over a kept run of %s", async (_name, spoil) => {
    const before = await freshPage();
    before.startRoutineRun(routine);
    before.sendRoutineAction({ type: "played" });
    before.sendRoutineAction({ type: "next", bpm: 92, status: "stopped", unratedMs: 500 });
    before.sendRoutineAction({ type: "dontTrack", bpm: 92, seconds: 1 });
    const saved = JSON.parse(localStorage.getItem(before.savedRunKey)!) as Record<string, unknown>;
    const spoilt = spoil(saved);
    localStorage.setItem(before.savedRunKey, typeof spoilt === "string" ? spoilt : JSON.stringify(spoilt));

    const after = await freshPage();
    after.startRoutineRun(routine);
    expect(after.runStore.get()!.run).toEqual({ index: 0, results: [null, null], played: false, gate: null, finished: false });
  });
});
