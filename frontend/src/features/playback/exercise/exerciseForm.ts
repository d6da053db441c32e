// The exercise form as plain values: its state and reducer, the generated name and target, when it
// may be saved, and the fields it saves.
import type { model } from "@coderline/alphatab";
import type { Exercise, ExerciseFields, ExercisePractice, ExerciseSource, Id } from "../../../bridge/records";
import { chordEntryById } from "../../../theory/chordCatalogue";
import { diagramChords, progressionText, type ProgressionSequence } from "../../../theory/progressions";
import { scaleById, scaleRootName } from "../../../theory/scales";
import { followLowString } from "../../../theory/scales";
import { defaultTuning, namedTuning, tuningById, withCapo, type Tuning } from "../../../theory/tunings";
import { positionCount, positionShapes, scalePositions, type ShapeKind } from "../../../theory/positions";
import type {
  BarRepeat,
  ExerciseFileInfo,
  ExerciseFormState,
  ExerciseType,
  FileTrack,
  FormMode,
} from "../../../services/exerciseForms";
import { queueExerciseForms } from "../../../services/exerciseForms";
import { playedBarCount, tabExerciseSummary } from "./exercisePasses";

export type { BarRepeat, ExerciseFileInfo, ExerciseFormState, ExerciseType, FileTrack, FormMode };

export const exerciseTypes: readonly { type: ExerciseType; name: string; line: string }[] = [
  { type: "tab", name: "Tab", line: "Practice a GP file with the metronome" },
  { type: "chordChange", name: "Chord Change", line: "Track chord changes with a timer" },
  { type: "scale", name: "Scales / Modes", line: "Scales & modes in any key" },
  { type: "custom", name: "Free Metronome", line: "Free practice with the metronome" },
];

export const formLimits = {
  target: { min: 30, max: 300, step: 5 },
  round: { min: 30, max: 300, step: 30 },
  chords: 6,
  instructions: 10000,
  folderName: 38,
} as const;

export function initialFormState(mode: FormMode): ExerciseFormState {
  return {
    mode,
    type: "tab",
    name: "",
    nameTyped: false,
    targetBpm: 120,
    targetSet: false,
    instructions: "",
    folderId: null,
    newFolder: null,
    file: null,
    refusal: null,
    track: 0,
    along: [],
    wholeTab: true,
    from: 1,
    to: 1,
    chords: [],
    tuning: defaultTuning.id,
    strings: [...defaultTuning.strings],
    root: 4,
    pattern: "ionian",
    round: 60,
    original: null,
  };
}

// ---- what the form knows of a Guitar Pro file ----

// Per master bar, the tempo in effect at its start.
export function barTempos(score: Pick<model.Score, "tempo" | "masterBars">): number[] {
  let carried = score.tempo;
  return score.masterBars.map((bar) => {
    let own = carried;
    const changes = [...bar.tempoAutomations].sort((a, b) => a.ratioPosition - b.ratioPosition);
    for (const change of changes) {
      if (change.ratioPosition <= 0) own = change.value;
      carried = change.value;
    }
    return own;
  });
}

export function fileInfoOf(
  score: model.Score,
  source: ExerciseFileInfo["source"],
  label: string,
  title: string,
): ExerciseFileInfo {
  return {
    source,
    label,
    title,
    tracks: score.tracks.map((t) => ({ index: t.index, name: t.name, drums: t.staves.some((s) => s.isPercussion) })),
    barCount: score.masterBars.length,
    tempos: barTempos(score),
    repeats: tabExerciseSummary(score),
  };
}

// ---- generated name and target ----

const clampTarget = (value: number) => Math.min(300, Math.max(30, Math.round(value)));

export function autoExerciseName(s: ExerciseFormState): string {
  switch (s.type) {
    case "tab":
      if (!s.file) return "";
      if (s.wholeTab) return s.file.title;
      return s.from === s.to ? `${s.file.title} Bar ${s.from}` : `${s.file.title} Bars ${s.from}–${s.to}`;
    case "chordChange": {
      const names = s.chords.map((id) => chordEntryById(id)?.name).filter((n): n is string => n !== undefined);
      return names.length === 0 ? "" : `Chords ${names.join(" ")}`;
    }
    case "scale": {
      const pattern = scaleById(s.pattern);
      return pattern ? `${scaleRootName(s.root, pattern)} ${pattern.name}` : "";
    }
    case "custom":
      return "";
  }
}

export function defaultExerciseTarget(s: ExerciseFormState): number {
  if (s.type === "tab" && s.file) {
    const tempo = s.file.tempos[s.wholeTab ? 0 : s.from - 1];
    return tempo === undefined || !Number.isFinite(tempo) ? 120 : clampTarget(tempo);
  }
  return s.type === "chordChange" ? 80 : 120;
}

export function fillExerciseDefaults(s: ExerciseFormState): ExerciseFormState {
  return {
    ...s,
    name: s.nameTyped ? s.name : autoExerciseName(s),
    targetBpm: s.targetSet ? s.targetBpm : defaultExerciseTarget(s),
  };
}

// ---- the reducer ----

export type FormAction =
  | { type: "setType"; value: ExerciseType }
  | { type: "setName"; value: string }
  | { type: "setTarget"; value: number }
  | { type: "setInstructions"; value: string }
  | { type: "setFolder"; value: Id | null }
  | { type: "newFolder"; name: string | null }
  | { type: "chooseFile"; file: ExerciseFileInfo }
  | { type: "refuseFile"; message: string }
  | { type: "setTrack"; value: number }
  | { type: "setAlong"; track: number; on: boolean }
  | { type: "addChord"; id: string }
  | { type: "replaceChord"; index: number; id: string }
  | { type: "removeChord"; index: number }
  | { type: "moveChord"; from: number; to: number }
  | { type: "setTuning"; tuning: Pick<Tuning, "id" | "strings"> }
  | { type: "setRoot"; value: number }
  | { type: "setPattern"; id: string }
  | { type: "setRound"; value: number };

const drumsOtherThan = (file: ExerciseFileInfo, track: number) =>
  file.tracks.filter((t) => t.drums && t.index !== track).map((t) => t.index);

function change(s: ExerciseFormState, a: FormAction): { state: ExerciseFormState; defaults: boolean } {
  const yes = (state: ExerciseFormState) => ({ state, defaults: true });
  const no = (state: ExerciseFormState) => ({ state, defaults: false });
  switch (a.type) {
    case "setType":
      return yes({ ...s, type: a.value });
    case "setName":
      if (s.mode === "edit") return no({ ...s, name: a.value });
      return a.value.trim() === "" ? yes({ ...s, name: "", nameTyped: false }) : yes({ ...s, name: a.value, nameTyped: true });
    case "setTarget":
      return no({ ...s, targetBpm: clampTarget(a.value), targetSet: true });
    case "setInstructions":
      return no({ ...s, instructions: a.value });
    case "setFolder":
      return no({ ...s, folderId: a.value, newFolder: null });
    case "newFolder":
      return no({ ...s, folderId: null, newFolder: a.name });
    case "chooseFile": {
      const track = a.file.tracks[0]?.index ?? 0;
      return yes({
        ...s,
        file: a.file,
        refusal: null,
        track,
        along: drumsOtherThan(a.file, track),
        wholeTab: true,
        from: 1,
        to: Math.max(1, a.file.barCount),
      });
    }
    case "refuseFile":
      return yes({ ...s, file: null, refusal: a.message });
    case "setTrack":
      return no({ ...s, track: a.value, along: s.along.filter((t) => t !== a.value) });
    case "setAlong": {
      const along = s.along.filter((t) => t !== a.track);
      if (a.on && a.track !== s.track) along.push(a.track);
      return no({ ...s, along: along.sort((x, y) => x - y) });
    }
    case "addChord":
      return yes(s.chords.length >= formLimits.chords ? s : { ...s, chords: [...s.chords, a.id] });
    case "replaceChord":
      if (a.index < 0 || a.index >= s.chords.length) return yes(s);
      return yes({ ...s, chords: s.chords.map((c, k) => (k === a.index ? a.id : c)) });
    case "removeChord":
      return yes({ ...s, chords: s.chords.filter((_, k) => k !== a.index) });
    case "moveChord": {
      if (a.from < 0 || a.from >= s.chords.length || !Number.isInteger(a.from)) return yes(s);
      const chords = [...s.chords];
      const [moved] = chords.splice(a.from, 1);
      const to = Math.min(chords.length, Math.max(0, Math.round(a.to)));
      chords.splice(to, 0, moved!);
      return yes({ ...s, chords });
    }
    case "setTuning": {
      let root = s.root;
      if (s.strings && s.strings.length > 0 && a.tuning.strings.length > 0)
        root = followLowString({ strings: s.strings } as unknown as Tuning, a.tuning as Tuning, s.root);
      return yes({ ...s, tuning: a.tuning.id, strings: [...a.tuning.strings], root });
    }
    case "setRoot":
      return yes({ ...s, root: ((Math.round(a.value) % 12) + 12) % 12 });
    case "setPattern":
      return yes({ ...s, pattern: a.id });
    case "setRound":
      return no({ ...s, round: Math.min(300, Math.max(30, Math.round(a.value / 30) * 30)) });
  }
}

export function reduceExerciseForm(state: ExerciseFormState, action: FormAction): ExerciseFormState {
  const { state: next, defaults } = change(state, action);
  return defaults && !(action.type === "setName" && state.mode === "edit") ? fillExerciseDefaults(next) : next;
}

// ---- builders ----

export function newExerciseForm(type?: ExerciseType): ExerciseFormState {
  const state = fillExerciseDefaults(initialFormState("new"));
  return type ? reduceExerciseForm(state, { type: "setType", value: type }) : state;
}

// The form for a new exercise, of a type or open to choose, asked for (the New… buttons).
export const openNewExerciseForm = () => queueExerciseForms([{ form: newExerciseForm() }]);
export const openNewExerciseFormOfType = (type: ExerciseType) => queueExerciseForms([{ form: newExerciseForm(type) }]);

export function fileExerciseForm(file: ExerciseFileInfo): ExerciseFormState {
  return reduceExerciseForm(fillExerciseDefaults(initialFormState("file")), { type: "chooseFile", file });
}

// From a looped bar range of the Tabs screen; bars counted from 1.
export function loopExerciseForm(file: ExerciseFileInfo, track: number, first: number, last: number): ExerciseFormState {
  return fillExerciseDefaults({
    ...initialFormState("loop"),
    file,
    track,
    along: drumsOtherThan(file, track),
    wholeTab: false,
    from: first,
    to: last,
  });
}

// Where a position lies, in frets as the player reads them with the capo on: the positions are
// found on the strings as they sound, so their frets count from the capo.
function positionLine(root: number, pattern: string, tuning: Tuning, position: number, kind: ShapeKind, capo: number): string {
  const scale = scaleById(pattern);
  if (!scale) return "";
  const chosen = scalePositions(root, scale, withCapo(tuning, capo))[position - 1];
  const frets = (chosen ? positionShapes(chosen, kind)[0] : undefined)?.flat() ?? [];
  if (frets.length === 0) return "";
  const low = Math.min(...frets) + capo;
  const high = Math.max(...frets) + capo;
  return `Position ${position} of ${positionCount(scale)}, frets ${low} to ${high}.`;
}

// From the Scales screen: the scale shown, on its tuning, with the chosen position described.
export function scaleExerciseForm(
  root: number,
  pattern: string,
  tuning: Tuning,
  bpm: number,
  position: number | null,
  kind: ShapeKind,
  capo = 0,
): ExerciseFormState {
  return fillExerciseDefaults({
    ...initialFormState("scale"),
    type: "scale",
    tuning: tuning.id,
    strings: [...tuning.strings],
    root: ((Math.round(root) % 12) + 12) % 12,
    pattern,
    targetBpm: clampTarget(bpm),
    targetSet: true,
    instructions: position === null ? "" : positionLine(root, pattern, tuning, position, kind, capo),
  });
}

// From a chord progression: its chords (at most six, as its diagrams show them) and its chart as
// the instructions. Without a name the form names the exercise after its chords.
export function progressionExerciseForm(
  sequence: ProgressionSequence,
  bpm: number,
  name?: string,
  title?: string,
): ExerciseFormState {
  const named = name !== undefined && name.trim() !== "";
  return fillExerciseDefaults({
    ...initialFormState("progression"),
    type: "chordChange",
    chords: diagramChords(sequence).map((c) => c.id),
    name: named ? name : "",
    nameTyped: named,
    targetBpm: clampTarget(bpm),
    targetSet: true,
    instructions: progressionText(sequence, title),
  });
}

export function editExerciseForm(exercise: Exercise, file: ExerciseFileInfo | null): ExerciseFormState {
  const base: ExerciseFormState = {
    ...initialFormState("edit"),
    type: exercise.content.type,
    name: exercise.name,
    nameTyped: true,
    targetBpm: exercise.targetBpm,
    targetSet: true,
    instructions: exercise.instructions,
    folderId: exercise.folderId,
    round: exercise.practice.round,
    original: exercise.content,
  };
  const c = exercise.content;
  switch (c.type) {
    case "tab":
      return {
        ...base,
        file,
        track: c.track,
        along: [...(c.along ?? [])],
        wholeTab: c.bars === null,
        from: c.bars?.first ?? 1,
        to: c.bars?.last ?? (file ? Math.max(1, file.barCount) : 1),
      };
    case "chordChange":
      return { ...base, chords: [...c.chords] };
    case "scale":
      return {
        ...base,
        tuning: c.tuning,
        strings: c.strings ? [...c.strings] : tuningById(c.tuning) ? [...tuningById(c.tuning)!.strings] : null,
        root: c.root,
        pattern: c.pattern,
      };
    case "custom":
      return base;
  }
}

// The form's tuning as the picker shows it: a built-in or user tuning by its id, else one made up
// from the strings (a tab's own tuning); none when neither is known.
export function formTuning(form: Pick<ExerciseFormState, "tuning" | "strings">, own: readonly Tuning[]): Tuning | undefined {
  return namedTuning(form.tuning, form.strings, own);
}

// ---- validity and fields ----

export const canChangeTabPart = (s: ExerciseFormState) => s.mode !== "edit" || s.file !== null;

export function exerciseFormValid(s: ExerciseFormState): boolean {
  if (s.name.trim() === "") return false;
  if (s.newFolder !== null && s.newFolder.trim() === "") return false;
  if (s.type === "tab" && s.mode !== "edit" && !s.file) return false;
  if (s.type === "chordChange" && (s.chords.length === 0 || s.chords.length > formLimits.chords)) return false;
  if (s.type === "scale" && !scaleById(s.pattern)) return false;
  return true;
}

export function newExercisePractice(target: number, bars = 4): ExercisePractice {
  return {
    countIn: true,
    accents: [true, false, false, false],
    subdivision: "none",
    ramp: { on: false, start: Math.min(80, target), target, increase: 4, every: Math.min(32, Math.max(1, bars)) },
    round: 60,
    metronome: { sound: "click", volume: 100 },
    trackSounds: [],
    trackVolumes: [],
  };
}

export function passBarCount(s: ExerciseFormState): number {
  if (s.type !== "tab" || !s.file) return 4;
  return playedBarCount(s.file.repeats, s.wholeTab ? null : { first: s.from, last: s.to });
}

function contentOf(s: ExerciseFormState): ExerciseFields["content"] {
  switch (s.type) {
    case "tab":
      if (!canChangeTabPart(s) && s.original?.type === "tab") return s.original;
      return {
        type: "tab",
        track: s.track,
        bars: s.wholeTab ? null : { first: s.from, last: s.to },
        ...(s.along.length > 0 ? { along: [...s.along] } : {}),
      };
    case "chordChange":
      return { type: "chordChange", chords: [...s.chords] };
    case "scale":
      return { type: "scale", tuning: s.tuning, strings: s.strings ? [...s.strings] : null, root: s.root, pattern: s.pattern };
    case "custom":
      return { type: "custom" };
  }
}

export interface FormFields {
  fields: ExerciseFields;
  source: ExerciseSource;
  round: number;
  newFolder: string | null;
}

export function exerciseFormFields(s: ExerciseFormState): FormFields {
  const fields: ExerciseFields = {
    name: s.name.trim(),
    instructions: s.instructions.trim(),
    targetBpm: s.targetBpm,
    folderId: s.folderId,
    content: contentOf(s),
  };
  if (s.mode !== "edit") fields.practice = { ...newExercisePractice(s.targetBpm, passBarCount(s)), round: s.round };
  const source = s.mode !== "edit" && s.type === "tab" ? (s.file?.source ?? null) : null;
  return { fields, source, round: s.round, newFolder: s.newFolder === null ? null : s.newFolder.trim() };
}
