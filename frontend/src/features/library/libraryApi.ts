// The practice library as the screens reach it: one method per back-end command.
import { invoke } from "../../bridge/bridge";
import { readBytes } from "../../bridge/query";

type Args = Record<string, unknown>;

// The most characters the back end stores for an exercise's instructions or a tab's notes; their
// inputs accept no more.
export const longTextLimit = 10000;

function call<T = unknown>(command: string, args?: Args): Promise<T> {
  return args === undefined ? invoke<T>(command) : invoke<T>(command, args);
}

// Byte answers come back either as a raw body or as a list of numbers; screens always get bytes.
function bytesOf(answer: unknown): Uint8Array {
  if (answer instanceof Uint8Array) return answer;
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (Array.isArray(answer)) return Uint8Array.from(answer as number[]);
  return new Uint8Array();
}

export const libraryApi = {
  presets: () => call("library_presets"),
  savePreset: (name: string, settings: unknown) => call("library_save_preset", { name, settings }),
  updatePreset: (id: string, settings: unknown) => call("library_update_preset", { id, settings }),
  renamePreset: (id: string, name: string) => call("library_rename_preset", { id, name }),
  setPresetFavorite: (id: string, favorite: boolean) => call("library_set_preset_favorite", { id, favorite }),
  movePreset: (id: string, folderId: string | null) => call("library_move_preset", { id, folderId }),
  deletePreset: (id: string) => call("library_delete_preset", { id }),
  markPresetPlayed: (id: string) => call("library_mark_preset_played", { id }),

  tabs: () => call("library_tabs"),
  readFile: async (path: string) => bytesOf(await call("library_read_file", { path })),
  pathKinds: (paths: string[]) => call<string[]>("library_path_kinds", { paths }),
  folderFiles: (path: string, extensions: string[], limit: number) =>
    call("library_folder_files", { path, extensions, limit }),
  readTab: (id: string) => readBytes(async () => bytesOf(await call("library_read_tab", { id }))),
  importTab: (path: string, title: string, artist: string, folderId: string | null) =>
    call("library_import_tab", { path, title, artist, folderId }),
  editTab: (id: string, title: string, artist: string) => call("library_edit_tab", { id, title, artist }),
  setTabFavorite: (id: string, favorite: boolean) => call("library_set_tab_favorite", { id, favorite }),
  moveTab: (id: string, folderId: string | null) => call("library_move_tab", { id, folderId }),
  deleteTab: (id: string) => call("library_delete_tab", { id }),
  markTabPlayed: (id: string) => call("library_mark_tab_played", { id }),
  setTabShownTrack: (id: string, track: number) => call("library_set_tab_shown_track", { id, track }),
  setTabPractice: (id: string, practice: unknown) => call("library_set_tab_practice", { id, practice }),
  setTabNotes: (id: string, notes: string) => call("library_set_tab_notes", { id, notes }),
  setTabTrackSound: (id: string, sound: unknown) => call("library_set_tab_track_sound", { id, sound }),
  setTabRetuning: (id: string, retuning: unknown) => call("library_set_tab_retuning", { id, retuning }),

  exercises: () => call("library_exercises"),
  readExercise: (id: string) => readBytes(async () => bytesOf(await call("library_read_exercise", { id }))),
  createExercise: (fields: unknown, source: unknown) => call("library_create_exercise", { fields, source }),
  updateExercise: (id: string, fields: unknown) => call("library_update_exercise", { id, fields }),
  setExerciseTarget: (id: string, targetBpm: number) => call("library_set_exercise_target", { id, targetBpm }),
  setExerciseCurrentBpm: (id: string, bpm: number) => call("library_set_exercise_current_bpm", { id, bpm }),
  setExercisePractice: (id: string, practice: unknown) => call("library_set_exercise_practice", { id, practice }),
  setExerciseRetuning: (id: string, retuning: unknown) => call("library_set_exercise_retuning", { id, retuning }),
  markExercisePlayed: (id: string) => call("library_mark_exercise_played", { id }),
  duplicateExercise: (id: string) => readBytes(() => call("library_duplicate_exercise", { id })),
  setExerciseFavorite: (id: string, favorite: boolean) => call("library_set_exercise_favorite", { id, favorite }),
  moveExercise: (id: string, folderId: string | null) => call("library_move_exercise", { id, folderId }),
  deleteExercise: (id: string) => call("library_delete_exercise", { id }),
  exerciseProgress: (id: string) => call("library_exercise_progress", { id }),
  progressEntries: () => call("library_progress_entries"),
  addProgressEntry: (id: string, bpm: number, rating: string, seconds: number) =>
    call("library_add_progress_entry", { id, bpm, rating, seconds }),
  clearProgress: (id: string) => call("library_clear_progress", { id }),
  logPractice: (played: unknown, startedAt: number, seconds: number) =>
    call("library_log_practice", { played, startedAt, seconds }),
  practiceLogs: (from: number) => call("library_practice_logs", { from }),

  routines: () => call("library_routines"),
  createRoutine: (name: string, steps: unknown[]) => call("library_create_routine", { name, steps }),
  updateRoutine: (id: string, name: string, steps: unknown[]) => call("library_update_routine", { id, name, steps }),
  setRoutineStepMinutes: (stepId: string, minutes: number) =>
    call("library_set_routine_step_minutes", { stepId, minutes }),
  duplicateRoutine: (id: string) => call("library_duplicate_routine", { id }),
  setRoutineFavorite: (id: string, favorite: boolean) => call("library_set_routine_favorite", { id, favorite }),
  markRoutineRun: (id: string) => call("library_mark_routine_run", { id }),
  deleteRoutine: (id: string) => call("library_delete_routine", { id }),

  progressions: () => call("library_progressions"),
  createProgression: (name: string, chords: unknown[], bars: number) =>
    call("library_create_progression", { name, chords, bars }),
  updateProgression: (id: string, name: string, chords: unknown[], bars: number) =>
    call("library_update_progression", { id, name, chords, bars }),
  renameProgression: (id: string, name: string) => call("library_rename_progression", { id, name }),
  deleteProgression: (id: string) => call("library_delete_progression", { id }),

  tunings: () => call("library_tunings"),
  createTuning: (fields: unknown) => call("library_create_tuning", { fields }),
  updateTuning: (id: string, fields: unknown) => call("library_update_tuning", { id, fields }),
  deleteTuning: (id: string) => call("library_delete_tuning", { id }),

  createFolder: (collection: string, name: string) => call("library_create_folder", { collection, name }),
  renameFolder: (id: string, name: string) => call("library_rename_folder", { id, name }),
  deleteFolder: (id: string, items?: string[] | null) => call("library_delete_folder", { id, items: items ?? null }),
  takeOpenedFiles: () => call<string[]>("library_take_opened_files"),
  addPack: (id: string, practices: unknown) => call("marketplace_add", { id, practices }),
  packsInLibrary: () => call("marketplace_packs_in_library"),
};
