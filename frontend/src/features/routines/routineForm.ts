// The routine form as plain values: a name and the steps, each keyed so that a row keeps its
// identity while it moves.
import type { Id, Routine, RoutineStepFields } from "../../bridge/records";
import { plural } from "../library";

export interface FormStep {
  key: number;
  exerciseId: Id;
  minutes: number;
}

export interface RoutineFormState {
  name: string;
  steps: FormStep[];
  nextKey: number;
}

export type RoutineFormAction =
  | { type: "setName"; value: string }
  | { type: "add"; exerciseId: Id }
  | { type: "remove"; index: number }
  | { type: "move"; from: number; to: number }
  | { type: "setMinutes"; index: number; value: number };

export const newStepMinutes = 5;

export function newRoutineForm(): RoutineFormState {
  return { name: "", steps: [], nextKey: 0 };
}

export function editRoutineForm(routine: Pick<Routine, "name" | "steps">): RoutineFormState {
  return {
    name: routine.name,
    steps: routine.steps.map((step, key) => ({ key, exerciseId: step.exerciseId, minutes: step.minutes })),
    nextKey: routine.steps.length,
  };
}

export function clampMinutes(value: number): number {
  if (!Number.isFinite(value)) return 1;
  return Math.min(60, Math.max(1, Math.round(value)));
}

const inRange = (index: number, length: number) => Number.isInteger(index) && index >= 0 && index < length;

export function reduceRoutineForm(state: RoutineFormState, action: RoutineFormAction): RoutineFormState {
  switch (action.type) {
    case "setName":
      return { ...state, name: action.value };
    case "add":
      return {
        ...state,
        steps: [...state.steps, { key: state.nextKey, exerciseId: action.exerciseId, minutes: newStepMinutes }],
        nextKey: state.nextKey + 1,
      };
    case "remove":
      if (!inRange(action.index, state.steps.length)) return state;
      return { ...state, steps: state.steps.filter((_, k) => k !== action.index) };
    case "move": {
      if (!inRange(action.from, state.steps.length)) return state;
      const steps = [...state.steps];
      const [moved] = steps.splice(action.from, 1);
      const to = Math.min(steps.length, Math.max(0, Math.round(action.to)));
      steps.splice(to, 0, moved!);
      return { ...state, steps };
    }
    case "setMinutes":
      if (!inRange(action.index, state.steps.length)) return state;
      return {
        ...state,
        steps: state.steps.map((step, k) => (k === action.index ? { ...step, minutes: clampMinutes(action.value) } : step)),
      };
  }
}

export const routineFormValid = (state: RoutineFormState) => state.name.trim() !== "";

export function routineFormFields(state: RoutineFormState): { name: string; steps: RoutineStepFields[] } {
  return {
    name: state.name.trim(),
    steps: state.steps.map((step) => ({ exerciseId: step.exerciseId, minutes: step.minutes })),
  };
}

export function routineSummaryLine(steps: readonly { minutes: number }[]): string {
  const minutes = steps.reduce((sum, step) => sum + step.minutes, 0);
  return `${plural(steps.length, "exercise")} · ${minutes} min`;
}
