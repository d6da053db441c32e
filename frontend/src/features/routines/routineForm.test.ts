import { describe, expect, it } from "vitest";
import {
  editRoutineForm,
  newRoutineForm,
  reduceRoutineForm,
  routineFormFields,
  routineFormValid,
  routineSummaryLine,
  type RoutineFormAction,
  type RoutineFormState,
} from "./routineForm";

const run = (actions: RoutineFormAction[], from: RoutineFormState = newRoutineForm()) => actions.reduce(reduceRoutineForm, from);
const three = run([
  { type: "add", exerciseId: "a" },
  { type: "add", exerciseId: "b" },
  { type: "add", exerciseId: "a" },
]);
const order = (state: RoutineFormState) => state.steps.map((s) => `${s.exerciseId}${s.key}`).join(" ");

describe("the routine form", () => {
  it("adds steps of 5 minutes with their own keys, the same exercise more than once", () => {
    expect(three.steps).toEqual([
      { key: 0, exerciseId: "a", minutes: 5 },
      { key: 1, exerciseId: "b", minutes: 5 },
      { key: 2, exerciseId: "a", minutes: 5 },
    ]);
    // a key is never given twice, even after a removal
    const again = run(
      [
        { type: "remove", index: 2 },
        { type: "add", exerciseId: "c" },
      ],
      three,
    );
    expect(again.steps.map((s) => s.key)).toEqual([0, 1, 3]);
  });

  it.each([
    [0, 1],
    [75, 60],
    [12.4, 12],
    [-3, 1],
    [Number.NaN, 1],
  ])("sets %s minutes as %s", (value, minutes) => {
    expect(run([{ type: "setMinutes", index: 1, value }], three).steps[1]!.minutes).toBe(minutes);
  });

  it.each<[string, RoutineFormAction, string]>([
    ["down", { type: "move", from: 0, to: 2 }, "b1 a2 a0"],
    ["up", { type: "move", from: 2, to: 0 }, "a2 a0 b1"],
    ["past the end, to the end", { type: "move", from: 0, to: 9 }, "b1 a2 a0"],
    ["from outside the list, nowhere", { type: "move", from: 5, to: 0 }, "a0 b1 a2"],
    ["a removal outside the list, nothing", { type: "remove", index: 3 }, "a0 b1 a2"],
    ["a removal, only that row", { type: "remove", index: 1 }, "a0 a2"],
  ])("moves %s", (_name, action, expected) => {
    expect(order(reduceRoutineForm(three, action))).toBe(expected);
  });

  it("is valid with a name that is not blank, and saves it trimmed with the steps in order", () => {
    expect(routineFormValid(run([{ type: "setName", value: "   " }], three))).toBe(false);
    const named = run(
      [
        { type: "setName", value: "  Warm-up " },
        { type: "move", from: 2, to: 0 },
      ],
      three,
    );
    expect(named.name).toBe("  Warm-up ");
    expect(routineFormValid(named)).toBe(true);
    expect(routineFormFields(named)).toEqual({
      name: "Warm-up",
      steps: [
        { exerciseId: "a", minutes: 5 },
        { exerciseId: "a", minutes: 5 },
        { exerciseId: "b", minutes: 5 },
      ],
    });
  });

  it("edits a routine's steps with keys from 0", () => {
    const form = editRoutineForm({
      name: "Daily",
      steps: [
        { id: "s1", exerciseId: "x", minutes: 3 },
        { id: "s2", exerciseId: "y", minutes: 10 },
      ],
    });
    expect(form).toEqual({
      name: "Daily",
      steps: [
        { key: 0, exerciseId: "x", minutes: 3 },
        { key: 1, exerciseId: "y", minutes: 10 },
      ],
      nextKey: 2,
    });
  });

  it.each([
    [[], "0 exercises · 0 min"],
    [[{ minutes: 5 }], "1 exercise · 5 min"],
    [[{ minutes: 5 }, { minutes: 10 }, { minutes: 5 }], "3 exercises · 20 min"],
  ])("sums up %j as %s", (steps, text) => expect(routineSummaryLine(steps)).toBe(text));
});
