// The exercise form as any screen asks for it: the form's values (the builders that fill them are
// in features/playback/exercise), the queue of requests the Exercises feature's dialog serves one
// after another, and the exercise just saved from a screen's request, which that screen's notice
// shows. A request waits in the queue until the dialog, which arrives with the Exercises code,
// takes it.
import type { Exercise, ExerciseContent, Id } from "../bridge/records";
import { createStore } from "./store";

export type ExerciseType = ExerciseContent["type"];
export type FormMode = "new" | "file" | "loop" | "progression" | "scale" | "edit";

export interface FileTrack {
  index: number;
  name: string;
  drums: boolean;
}

export interface BarRepeat {
  repeatStart: boolean;
  repeatCount: number;
  endings: number[];
}

export interface ExerciseFileInfo {
  source: { path: string } | { tab: Id } | null;
  label: string;
  title: string;
  tracks: FileTrack[];
  barCount: number;
  tempos: number[];
  repeats: BarRepeat[];
}

export interface ExerciseFormState {
  mode: FormMode;
  type: ExerciseType;
  name: string;
  nameTyped: boolean;
  targetBpm: number;
  targetSet: boolean;
  instructions: string;
  folderId: Id | null;
  newFolder: string | null;
  file: ExerciseFileInfo | null;
  refusal: string | null;
  track: number;
  along: number[];
  wholeTab: boolean;
  from: number;
  to: number;
  chords: string[];
  tuning: string;
  strings: number[] | null;
  root: number;
  pattern: string;
  round: number;
  original: ExerciseContent | null;
}

export interface FormRequest {
  id: number;
  form: ExerciseFormState;
  editing: Exercise | null;
}

export const formQueue = createStore<FormRequest[]>([]);
export const justSavedExercise = createStore<{ id: Id; name: string; at: number } | null>(null);

let requests = 0;

export function queueExerciseForms(list: { form: ExerciseFormState; editing?: Exercise | null }[]): void {
  formQueue.set([...formQueue.get(), ...list.map(({ form, editing = null }) => ({ id: ++requests, form, editing }))]);
}

export function closeExerciseForm(): void {
  formQueue.set(formQueue.get().slice(1));
}
