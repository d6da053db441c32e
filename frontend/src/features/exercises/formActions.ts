// Where exercise forms come from and go: the Exercises screen's own requests for the form (the
// queue is services/exerciseForms), saving a form, and importing Guitar Pro files and folders as
// exercises.
import type { model } from "@coderline/alphatab";
import { importMutation, refreshCollection, runMutation } from "../../bridge/query";
import type { Exercise, Id } from "../../bridge/records";
import { libraryApi } from "../../services/library/libraryApi";
import { logError } from "../../services/log";
import { leaveTo, navigate, parseRoute, readCurrentRoute, routeHref } from "../../services/navigation";
import { createStore } from "../../services/store";
import { justSavedExercise, queueExerciseForms } from "../../services/exerciseForms";
import { readGuitarPro, titleAndArtist } from "../../score/guitarPro";
import { lastPathPart } from "../../score/guitarPro";
import { tuningFromTabId, isTabTuningId, tabTuning, guessInstrument } from "../../theory/tunings";
import { chooseImport, importReport, importSummary, readFileForImport, type ChosenPaths } from "../playback/tab";
import { fileExtension, importFolders, rememberInList, type Reveal } from "../library";
import { invoke } from "../../bridge/bridge";
import {
  editExerciseForm,
  exerciseFormFields,
  fileExerciseForm,
  fileInfoOf,
  type ExerciseFileInfo,
  type ExerciseFormState,
  type FormFields,
} from "../playback/exercise";

export const exerciseImportProgress = createStore<{ name: string; done: number; total: number | null } | null>(null);
// The exercise the list shows and marks as new, once.
export const newExercise = createStore<Reveal | null>(null);

export async function openEditExerciseForm(exercise: Exercise): Promise<void> {
  let file: ExerciseFileInfo | null = null;
  if (exercise.content.type === "tab") {
    try {
      const bytes = await libraryApi.readExercise(exercise.id);
      const score = await readGuitarPro(bytes);
      const { title } = titleAndArtist(score, exercise.name);
      file = fileInfoOf(score, null, title, title);
    } catch {
      file = null;
    }
  }
  queueExerciseForms([{ form: editExerciseForm(exercise, file), editing: exercise }]);
}

// A scale taken from a tab's own tuning is stored with a real tuning id: a known one with those
// strings, else a new user tuning made from them.
async function materialiseScaleTuning(fields: FormFields["fields"]): Promise<FormFields["fields"]> {
  const content = fields.content;
  if (content.type !== "scale" || !isTabTuningId(content.tuning)) return fields;
  const users = await libraryApi.tunings().catch(() => []);
  const known = tuningFromTabId(content.tuning, users as never);
  if (known && !isTabTuningId(known.id)) return { ...fields, content: { ...content, tuning: known.id } };
  const strings = content.tuning
    .slice(4)
    .split("-")
    .map(Number)
    .filter((n) => Number.isFinite(n));
  const instrument = guessInstrument(strings);
  if (!instrument) return fields;
  const made = tabTuning(strings, instrument);
  const created = await libraryApi.createTuning({
    name: made.name.trim(),
    instrument,
    strings: [...made.strings],
    short: made.short,
    flats: made.flats,
  });
  return { ...fields, content: { ...content, tuning: created.id } };
}

export async function saveExercise({
  editing,
  fields,
  source,
  round,
}: Omit<FormFields, "newFolder"> & { editing: Exercise | null }) {
  const stored = await materialiseScaleTuning(fields);
  if (editing) {
    await libraryApi.updateExercise(editing.id, stored);
    if (editing.content.type === "chordChange" && editing.practice.round !== round)
      await libraryApi.setExercisePractice(editing.id, { ...editing.practice, round });
    return null;
  }
  return libraryApi.createExercise(stored, source);
}

// Shows a new exercise in the list, in a view that holds it, and opens it on the Exercises screen.
export function showNewExercise(exercise: Exercise, open = true, inFolders = false): void {
  rememberInList(exercise, (view) => {
    if (inFolders) return "folders";
    return (view === "favorites" && !exercise.favorite) || (view === "folders" && exercise.folderId === null) ? "all" : view;
  });
  void refreshCollection("exercises");
  newExercise.set({ id: exercise.id, at: Date.now(), tab: inFolders ? "folders" : undefined });
  if (open) leaveTo(parseRoute(routeHref("exercises", exercise.id)), () => navigate("exercises", exercise.id));
}

export function afterSave(mode: ExerciseFormState["mode"], created: Exercise | null): void {
  if (!created) return;
  if (mode === "loop" || mode === "progression" || mode === "scale")
    justSavedExercise.set({ id: created.id, name: created.name, at: Date.now() });
  else showNewExercise(created);
}

// ---- imports ----

function recordExerciseImport(path: string, result: "refused" | "imported", from: string): void {
  const kinds = ["gp3", "gp4", "gp5", "gpx", "gp"];
  const format = kinds.includes(fileExtension(path)) ? fileExtension(path) : "other";
  const props = { format, result, from, as: "exercise", folder: false };
  void invoke("usage_event", { name: "imported", props, screen: readCurrentRoute().destination }).catch(() => undefined);
}

function showExercisesScreen(): void {
  if (readCurrentRoute().destination === "exercises") return;
  leaveTo(parseRoute(routeHref("exercises")), () => navigate("exercises"));
}

async function readForForm(path: string): Promise<{ info: ExerciseFileInfo } | { refusal: { name: string; reason: string } }> {
  const read = await readFileForImport(path);
  if ("refusal" in read) return { refusal: read.refusal };
  const { title } = titleAndArtist(read.score, read.name);
  return { info: fileInfoOf(read.score, { path }, read.name, title) };
}

export async function importExercises(chosen: ChosenPaths, from: "panel" | "drop" | "finder"): Promise<void> {
  await runMutation(
    importMutation("exercises", async () => {
      try {
        const folders = await importFolders(chosen.folders, {
          library: libraryApi,
          as: "exercise",
          from,
          progress: (name, done, total) => exerciseImportProgress.set({ name, done, total }),
          read: async (path) => {
            const read = await readFileForImport(path);
            if ("refusal" in read) throw new Error(read.refusal.reason);
            return { path, name: read.name, score: read.score };
          },
          add: (parsed: { path: string; name: string; score: model.Score }, folderId: Id) => {
            const { title } = titleAndArtist(parsed.score, parsed.name);
            const form = fileExerciseForm(fileInfoOf(parsed.score, { path: parsed.path }, parsed.name, title));
            const { fields, source } = exerciseFormFields({ ...form, folderId });
            return libraryApi.createExercise(fields, source);
          },
        });
        if (folders.first) showNewExercise(folders.first, readCurrentRoute().destination === "exercises", true);
        const refusals = [...folders.refused, ...(chosen.refused ?? [])];
        const forms: ExerciseFormState[] = [];
        for (const path of chosen.files) {
          const read = await readForForm(path);
          if ("refusal" in read) {
            refusals.push({ ...read.refusal, folder: false });
            recordExerciseImport(path, "refused", from);
          } else {
            forms.push(fileExerciseForm(read.info));
            recordExerciseImport(path, "imported", from);
          }
        }
        const queue = () => queueExerciseForms(forms.map((form) => ({ form })));
        if (refusals.length > 0) importReport.set({ report: importSummary(refusals), then: queue });
        else queue();
      } finally {
        exerciseImportProgress.set(null);
      }
    }),
    undefined,
  ).catch(() => undefined);
}

export async function chooseExerciseImport(choose: "filesAndFolders" | "folder", title: string): Promise<void> {
  let chosen: ChosenPaths | null = null;
  await runMutation(
    importMutation("exercises", async () => {
      chosen = await chooseImport({ choose, title });
    }),
    undefined,
  ).catch((error: unknown) => logError("import", error));
  const picked = chosen as ChosenPaths | null;
  if (!picked) return;
  showExercisesScreen();
  await importExercises(picked, "panel");
}

export const fileNameOf = lastPathPart;
