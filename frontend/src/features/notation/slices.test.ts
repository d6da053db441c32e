import { describe, expect, it } from "vitest";
import { runInSlices } from "./slices";

// A clock each step moves on by 1 ms, and tasks run when the test says.
function harness() {
  let time = 0;
  const tasks: (() => void)[] = [];
  const options = {
    now: () => time,
    next: (run: () => void) => {
      tasks.push(run);
      return () => tasks.splice(tasks.indexOf(run), 1);
    },
    ms: 3,
  };
  function* steps(count: number, log: number[], fail?: number): Generator<void, string> {
    for (let i = 0; i < count; i++) {
      if (i === fail) throw new Error(`step ${i}`);
      log.push(i);
      time += 1;
      yield;
    }
    return "done";
  }
  const runTask = () => tasks.shift()!();
  return { options, steps, tasks, runTask };
}

describe("work in slices", () => {
  it("runs every step in order over tasks of a few steps each, and hands over the value", () => {
    const h = harness();
    const log: number[] = [];
    const outcomes: unknown[] = [];
    runInSlices(h.steps(7, log), (o) => outcomes.push(o), h.options);
    // nothing runs in the caller's task
    expect(log).toEqual([]);
    const perTask: number[] = [];
    while (h.tasks.length > 0) {
      const before = log.length;
      h.runTask();
      perTask.push(log.length - before);
    }
    expect(log).toEqual([0, 1, 2, 3, 4, 5, 6]);
    expect(perTask).toEqual([3, 3, 1]);
    expect(outcomes).toEqual([{ ok: true, value: "done" }]);
  });

  it("hands over what a step throws, and runs nothing after it", () => {
    const h = harness();
    const log: number[] = [];
    const outcomes: { ok: boolean; error?: unknown }[] = [];
    runInSlices(h.steps(7, log, 4), (o) => outcomes.push(o), h.options);
    while (h.tasks.length > 0) h.runTask();
    expect(log).toEqual([0, 1, 2, 3]);
    expect(outcomes).toHaveLength(1);
    expect(outcomes[0]!.ok).toBe(false);
    expect(String(outcomes[0]!.error)).toContain("step 4");
  });

  it("stops between slices and before the first when told to, and never reports", () => {
    for (const after of [0, 1]) {
      const h = harness();
      const log: number[] = [];
      const outcomes: unknown[] = [];
      const stop = runInSlices(h.steps(7, log), (o) => outcomes.push(o), h.options);
      for (let i = 0; i < after; i++) h.runTask();
      stop();
      while (h.tasks.length > 0) h.runTask();
      expect(log).toHaveLength(after * 3);
      expect(outcomes).toEqual([]);
    }
  });

  it("goes on in tasks of its own without a clock or tasks given", async () => {
    const log: number[] = [];
    const h = harness();
    const outcome = await new Promise((resolve) => runInSlices(h.steps(50, log), resolve));
    expect(outcome).toEqual({ ok: true, value: "done" });
    expect(log).toHaveLength(50);
  });
});
