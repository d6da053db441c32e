// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backend, resetBackend } from "../../../test/backend";
import { exercise } from "../../../test/records";

vi.mock("../../../bridge/bridge", async () => (await import("../../../test/backend")).bridgeMock());

const player = await import("./exercisePlayer");
const { newExercisePractice } = await import("./exerciseForm");

const settle = async () => {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

// The frames asked for are the fake timers' count: only frames, the page clock and Date are fake.
const framesAsked = () => vi.getTimerCount();
// The metronome's reports: a start jumps to 0, and the position runs with the page clock.
let startedAt = 0;
const hear = (jump: boolean) => {
  const heardAtMs = performance.timeOrigin + performance.now();
  if (jump) startedAt = heardAtMs;
  backend.emit("engine-anchor", [
    {
      ...{ source: "metronome", heardAtMs, scoreMs: heardAtMs - startedAt, scale: 1, playing: true },
      ...{ jump, bpm: 80, beat: 0, onset: true, ended: false, countInBeat: 0, bar: 0 },
    },
  ]);
};
// Frames for `ms`, with the engine's report every 48 ms while the metronome runs.
const run = (ms: number) => {
  for (let t = 0; t < ms; t += 16) {
    if (t % 48 === 0 && player.exercisePlayerState().transport.status === "playing") hear(false);
    vi.advanceTimersByTime(16);
  }
};
const seconds = () => Math.floor(player.frameStore.get().timerMs / 1000);

beforeEach(() => {
  resetBackend();
  vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame", "performance", "Date"] });
  backend.answers.set("engine_now_ms", () => performance.timeOrigin + performance.now());
});
afterEach(() => vi.useRealTimers());

describe("the exercise player's frames", () => {
  // A routine step of 6 s on the metronome; each step runs, then the frames run on for `ms`.
  const steps: [string, () => void, number, { seconds: number; asking: boolean }][] = [
    ["opened, it asks for none", () => undefined, 500, { seconds: 0, asking: false }],
    ["playing, its timer counts", () => player.exercisePlayOrPause(), 2500, { seconds: 2, asking: true }],
    ["paused, the timer holds and nothing is asked", () => player.exercisePlayOrPause(), 2000, { seconds: 2, asking: false }],
    ["played again, it counts on from there", () => player.exercisePlayOrPause(), 2000, { seconds: 4, asking: true }],
    ["at the step's end it stops and rests", () => undefined, 2500, { seconds: 0, asking: false }],
  ];

  it("asks for frames only while its step runs, and its timer is right at each change", async () => {
    const record = { ...exercise("e1"), practice: { ...newExercisePractice(120), countIn: false } };
    player.openExercise(record, { stepId: "s1", seconds: 6 });
    const unfollow = player.followMetronomeAnchors();
    const stop = player.followExerciseFrames();
    try {
      await settle();
      for (const [what, step, ms, want] of steps) {
        step();
        if (player.exercisePlayerState().transport.status === "playing") {
          await settle();
          hear(true);
        }
        run(ms);
        expect({ what, seconds: seconds(), asking: framesAsked() > 0 }).toEqual({ what, ...want });
      }
      expect(player.stepEndedStore.get()).toBe(true);
      expect(backend.callsOf("metronome_stop").length).toBeGreaterThan(0);
    } finally {
      stop();
      unfollow();
      player.closeExercise("e1", "s1");
    }
  });
});
