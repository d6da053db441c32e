import { describe, expect, it } from "vitest";
import type { Exercise } from "../../../bridge/records";
import { progressionById, progressionSequence, sequenceFromBlocks } from "../../../theory/progressions";
import { tuningById } from "../../../theory/tunings";
import {
  editExerciseForm,
  exerciseFormFields,
  exerciseFormValid,
  fileExerciseForm,
  formTuning,
  loopExerciseForm,
  newExerciseForm,
  passBarCount,
  progressionExerciseForm,
  reduceExerciseForm,
  scaleExerciseForm,
  type ExerciseFileInfo,
  type FormAction,
} from "./exerciseForm";

const plain = { repeatStart: false, repeatCount: 0, endings: [] };

function file(overrides: Partial<ExerciseFileInfo> = {}): ExerciseFileInfo {
  return {
    source: { path: "/songs/riff.gp5" },
    label: "riff.gp5",
    title: "Riff",
    tracks: [
      { index: 0, name: "Guitar", drums: false },
      { index: 1, name: "Bass", drums: false },
      { index: 2, name: "Drums", drums: true },
    ],
    barCount: 4,
    tempos: [95, 95, 140, 140],
    repeats: [plain, plain, plain, plain],
    ...overrides,
  };
}

const apply = (actions: FormAction[], from = newExerciseForm()) => actions.reduce(reduceExerciseForm, from);

describe("the exercise form", () => {
  it.each<{ name: string; actions: FormAction[]; expected: Record<string, unknown> }>([
    {
      name: "a typed name that is cleared brings the generated one back",
      actions: [
        { type: "chooseFile", file: file() },
        { type: "setName", value: "Mine" },
        { type: "setName", value: "  " },
      ],
      expected: { name: "Riff", nameTyped: false },
    },
    {
      name: "a new file gives its title and first bar's tempo",
      actions: [{ type: "chooseFile", file: file() }],
      expected: { name: "Riff", targetBpm: 95, track: 0, along: [2], to: 4, wholeTab: true },
    },
    {
      name: "a target set by hand stays when another file is chosen",
      actions: [
        { type: "chooseFile", file: file() },
        { type: "setTarget", value: 152 },
        { type: "chooseFile", file: file({ tempos: [60] }) },
      ],
      expected: { targetBpm: 152, targetSet: true },
    },
    {
      name: "the main track leaves the tracks along",
      actions: [
        { type: "chooseFile", file: file() },
        { type: "setTrack", value: 2 },
      ],
      expected: { track: 2, along: [] },
    },
    {
      name: "the main track cannot play along",
      actions: [
        { type: "chooseFile", file: file() },
        { type: "setAlong", track: 0, on: true },
        { type: "setAlong", track: 1, on: true },
      ],
      expected: { along: [1, 2] },
    },
    {
      name: "a chord change starts at 80 with a generated name",
      actions: [
        { type: "setType", value: "chordChange" },
        { type: "addChord", id: "C:maj" },
        { type: "addChord", id: "A:min" },
      ],
      expected: { targetBpm: 80, chords: ["C:maj", "A:min"], name: "Chords C Am" },
    },
    {
      name: "a seventh chord is not added",
      actions: [
        { type: "setType", value: "chordChange" },
        ...Array.from({ length: 7 }, () => ({ type: "addChord", id: "E:min" }) as FormAction),
      ],
      expected: { chords: Array.from({ length: 6 }, () => "E:min") },
    },
    {
      name: "chords move, clamped to the list; a move from outside it changes nothing",
      actions: [
        { type: "setType", value: "chordChange" },
        { type: "addChord", id: "C:maj" },
        { type: "addChord", id: "G:maj" },
        { type: "addChord", id: "D:maj" },
        { type: "moveChord", from: 0, to: 9 },
        { type: "moveChord", from: 5, to: 0 },
      ],
      expected: { chords: ["G:maj", "D:maj", "C:maj"] },
    },
    {
      name: "a scale names itself",
      actions: [
        { type: "setType", value: "scale" },
        { type: "setRoot", value: 9 },
        { type: "setPattern", id: "minorPentatonic" },
      ],
      expected: { name: "A Minor Pentatonic", targetBpm: 120 },
    },
    {
      name: "drop D moves a root on the low string",
      actions: [
        { type: "setType", value: "scale" },
        { type: "setTuning", tuning: tuningById("dropD")! },
      ],
      expected: { root: 2, tuning: "dropD" },
    },
    {
      name: "drop D leaves another root",
      actions: [
        { type: "setType", value: "scale" },
        { type: "setRoot", value: 9 },
        { type: "setTuning", tuning: tuningById("dropD")! },
      ],
      expected: { root: 9 },
    },
  ])("$name", ({ actions, expected }) => {
    expect(apply(actions)).toMatchObject(expected);
  });

  it.each([
    [44, 30],
    [46, 60],
    [400, 300],
    [10, 30],
  ])("a duration of %i s becomes %i s", (value, round) => {
    expect(apply([{ type: "setRound", value }]).round).toBe(round);
  });

  it("in edit mode a cleared name stays empty and cannot be saved", () => {
    const exercise = {
      id: "e1",
      folderId: null,
      name: "Old",
      instructions: "",
      targetBpm: 100,
      currentBpm: 80,
      content: { type: "custom" },
      practice: { round: 90 },
    } as unknown as Exercise;
    const form = reduceExerciseForm(editExerciseForm(exercise, null), { type: "setName", value: "" });
    expect(form.name).toBe("");
    expect(exerciseFormValid(form)).toBe(false);
  });

  it.each<{ name: string; actions: FormAction[]; valid: boolean }>([
    { name: "a tab without a file", actions: [], valid: false },
    { name: "a tab with a file", actions: [{ type: "chooseFile", file: file() }], valid: true },
    {
      name: "a blank new folder",
      actions: [
        { type: "setType", value: "custom" },
        { type: "setName", value: "Free" },
        { type: "newFolder", name: " " },
      ],
      valid: false,
    },
    {
      name: "a chord change without chords",
      actions: [
        { type: "setType", value: "chordChange" },
        { type: "setName", value: "C" },
      ],
      valid: false,
    },
    {
      name: "an unknown scale",
      actions: [
        { type: "setType", value: "scale" },
        { type: "setPattern", id: "nope" },
        { type: "setName", value: "x" },
      ],
      valid: false,
    },
  ])("$name is valid: $valid", ({ actions, valid }) => {
    expect(exerciseFormValid(apply(actions))).toBe(valid);
  });

  it("a repeat played twice in a 4-bar tab ramps every 6 bars", () => {
    const repeats = [
      { repeatStart: true, repeatCount: 0, endings: [] },
      { repeatStart: false, repeatCount: 2, endings: [] },
      plain,
      plain,
    ];
    const form = fileExerciseForm(file({ repeats }));
    expect(passBarCount(form)).toBe(6);
    const { fields, source } = exerciseFormFields(form);
    expect(fields.practice?.ramp).toMatchObject({ every: 6, start: 80, target: 95, on: false });
    expect(source).toEqual({ path: "/songs/riff.gp5" });
    expect(fields.content).toEqual({ type: "tab", track: 0, bars: null, along: [2] });
  });

  it("a loop from the Tabs screen names its bars and takes their tempo", () => {
    const form = loopExerciseForm(file({ source: { tab: "t1" } }), 1, 3, 4);
    expect(form).toMatchObject({ mode: "loop", name: "Riff Bars 3–4", targetBpm: 140, along: [2] });
    expect(exerciseFormFields(form).fields.content).toEqual({ type: "tab", track: 1, bars: { first: 3, last: 4 }, along: [2] });
    expect(loopExerciseForm(file(), 0, 2, 2).name).toBe("Riff Bar 2");
  });

  it("an edited tab whose file can't be read keeps its stored content", () => {
    const content = { type: "tab", track: 3, bars: { first: 2, last: 5 } } as const;
    const exercise = {
      id: "e1",
      folderId: null,
      name: "T",
      instructions: "",
      targetBpm: 100,
      content,
      practice: { round: 60 },
    } as unknown as Exercise;
    const { fields, source } = exerciseFormFields(editExerciseForm(exercise, null));
    expect(fields.content).toBe(content);
    expect(fields.practice).toBeUndefined();
    expect(source).toBeNull();
  });
});

describe("a scale exercise from the Scales screen", () => {
  const standard = tuningById("standardE")!;

  // Standard tuning; A minor pentatonic has 5 positions, C major 7, the whole-tone scale 1 and no
  // per-string shapes.
  it.each<{
    case: string;
    root: number;
    id: string;
    position: number | null;
    kind: "box" | "per-string";
    capo?: number;
    line: string;
  }>([
    { case: "a box", root: 9, id: "minorPentatonic", position: 1, kind: "box", line: "Position 1 of 5, frets 5 to 9." },
    {
      case: "a per-string shape",
      root: 9,
      id: "minorPentatonic",
      position: 1,
      kind: "per-string",
      line: "Position 1 of 5, frets 5 to 8.",
    },
    {
      case: "frets shown above the nut, not the capo",
      root: 9,
      id: "minorPentatonic",
      position: 1,
      kind: "box",
      capo: 2,
      line: "Position 1 of 5, frets 5 to 9.",
    },
    { case: "open strings", root: 0, id: "ionian", position: 3, kind: "per-string", line: "Position 3 of 7, frets 0 to 5." },
    {
      case: "no per-string shape falls back to the box",
      root: 0,
      id: "wholeTone",
      position: 1,
      kind: "per-string",
      line: "Position 1 of 1, frets 8 to 12.",
    },
    { case: "all positions", root: 9, id: "minorPentatonic", position: null, kind: "box", line: "" },
    { case: "a position the scale lacks", root: 9, id: "minorPentatonic", position: 6, kind: "box", line: "" },
    { case: "an unknown scale", root: 9, id: "noSuchScale", position: 1, kind: "box", line: "" },
  ])("$case", ({ root, id, position, kind, capo, line }) => {
    expect(scaleExerciseForm(root, id, standard, 120, position, kind, capo).instructions).toBe(line);
  });

  it("saves the scale on its tuning at the tempo given, named after the scale", () => {
    const dropD = tuningById("dropD")!;
    const form = scaleExerciseForm(2, "dorian", dropD, 333, 2, "box", 3);
    expect(form).toMatchObject({ mode: "scale", type: "scale", name: "D Dorian", targetBpm: 300, targetSet: true });
    expect(exerciseFormValid(form)).toBe(true);
    const { fields, source } = exerciseFormFields(form);
    expect(fields.content).toEqual({ type: "scale", tuning: "dropD", strings: [...dropD.strings], root: 2, pattern: "dorian" });
    expect(fields.targetBpm).toBe(300);
    expect(source).toBeNull();
    // the tempo given counts as set, so changing the scale keeps it
    expect(reduceExerciseForm(form, { type: "setRoot", value: 4 }).targetBpm).toBe(300);
  });

  it("an unknown scale makes a form that cannot be saved", () => {
    expect(exerciseFormValid(scaleExerciseForm(0, "noSuchScale", standard, 120, null, "box"))).toBe(false);
  });
});

describe("a chord-change exercise from a progression", () => {
  const blues = progressionById("twelve-bar-blues")!;

  it("takes the chords, the tempo within the form's limits and the chart as instructions", () => {
    const form = progressionExerciseForm(progressionSequence(blues, blues.key), 20, "My Blues", "My Blues");
    expect([form.type, form.mode, form.name, form.targetBpm]).toEqual(["chordChange", "progression", "My Blues", 30]);
    expect(form.chords).toEqual(["A:seventh", "D:seventh", "E:seventh"]);
    expect(form.instructions.split("\n")[0]).toBe("My Blues, 4 beats a bar.");
    expect(form.instructions.split("\n")[1]).toBe("| A7 | A7 | A7 | A7 |");
    expect(exerciseFormValid(form)).toBe(true);
  });

  it("keeps at most six chords, and without a name lets the form name it after them", () => {
    const ids = ["C:major", "D:minor", "E:minor", "F:major", "G:major", "A:minor", "B:diminished"];
    const sequence = sequenceFromBlocks(ids.map((chord, i) => ({ chord, start: i * 3840, length: 3840 })));
    const form = progressionExerciseForm(sequence, 400);
    expect(form.chords).toEqual(ids.slice(0, 6));
    expect(form.targetBpm).toBe(300);
    expect(form.name).toBe("Chords C Dm Em F G Am");
    expect(form.instructions.split("\n")[0]).toBe("Chord progression, 4 beats a bar.");
  });
});

describe("the tuning a scale form shows", () => {
  const mine = { ...tuningById("dropD")!, id: "custom-7", name: "My Drop" };
  const dropD = [...tuningById("dropD")!.strings];
  it.each<{ case: string; tuning: string; strings: number[] | null; shows: { id: string; name: string } | undefined }>([
    { case: "a built-in tuning", tuning: "dropD", strings: dropD, shows: { id: "dropD", name: "Drop D" } },
    { case: "a user tuning", tuning: "custom-7", strings: dropD, shows: { id: "custom-7", name: "My Drop" } },
    {
      case: "a tab's strings that match a built-in tuning",
      tuning: "tab:38-45-50-55-59-64",
      strings: null,
      shows: { id: "dropD", name: "Drop D" },
    },
    {
      case: "a deleted user tuning, from its strings",
      tuning: "custom-9",
      strings: [38, 45, 50, 55, 59, 63],
      shows: { id: "custom-9", name: "Tab: D A D G B D#" },
    },
    { case: "an unknown id without strings", tuning: "custom-9", strings: null, shows: undefined },
    { case: "strings no instrument has", tuning: "custom-9", strings: [40, 45], shows: undefined },
  ])("$case", ({ tuning, strings, shows }) => {
    const found = formTuning({ tuning, strings }, [mine]);
    expect(found && { id: found.id, name: found.name }).toEqual(shows);
  });
});
