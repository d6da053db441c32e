// The practice library as the screens reach it: one method per back-end command.
import { invoke } from "../../bridge/bridge";
import { readBytes } from "../../bridge/query";
import type {
  BlockArg,
  Collection,
  ExerciseFields,
  ExercisePractice,
  ExerciseSource,
  Id,
  JsonRecord,
  Millis,
  Played,
  PracticeSettings,
  PresetSettings,
  Rating,
  Retuning,
  RoutineStepFields,
  TrackSoundArg,
  TuningFields,
} from "../../bridge/records";

// The most characters the back end stores for an exercise's instructions or a tab's notes; their
// inputs accept no more.
export const longTextLimit = 10000;

// Byte answers come back either as a raw body or as a list of numbers; screens always get bytes.
function bytesOf(answer: unknown): Uint8Array {
  if (answer instanceof Uint8Array) return answer;
  if (answer instanceof ArrayBuffer) return new Uint8Array(answer);
  if (Array.isArray(answer)) return Uint8Array.from(answer as number[]);
  return new Uint8Array();
}

export const libraryApi = {
  presets: () => invoke("library_presets"),
  savePreset: (name: string, settings: PresetSettings) => invoke("library_save_preset", { name, settings }),
  updatePreset: (id: Id, settings: PresetSettings) => invoke("library_update_preset", { id, settings }),
  renamePreset: (id: Id, name: string) => invoke("library_rename_preset", { id, name }),
  setPresetFavorite: (id: Id, favorite: boolean) => invoke("library_set_preset_favorite", { id, favorite }),
  movePreset: (id: Id, folderId: Id | null) => invoke("library_move_preset", { id, folderId }),
  deletePreset: (id: Id) => invoke("library_delete_preset", { id }),
  markPresetPlayed: (id: Id) => invoke("library_mark_preset_played", { id }),

  tabs: () => invoke("library_tabs"),
  readFile: async (path: string) => bytesOf(await invoke("library_read_file", { path })),
  pathKinds: (paths: string[]) => invoke("library_path_kinds", { paths }),
  folderFiles: (path: string, extensions: string[], limit: number) => invoke("library_folder_files", { path, extensions, limit }),
  readTab: (id: Id) => readBytes(async () => bytesOf(await invoke("library_read_tab", { id }))),
  importTab: (path: string, title: string, artist: string, folderId: Id | null) =>
    invoke("library_import_tab", { path, title, artist, folderId }),
  editTab: (id: Id, title: string, artist: string) => invoke("library_edit_tab", { id, title, artist }),
  setTabFavorite: (id: Id, favorite: boolean) => invoke("library_set_tab_favorite", { id, favorite }),
  moveTab: (id: Id, folderId: Id | null) => invoke("library_move_tab", { id, folderId }),
  deleteTab: (id: Id) => invoke("library_delete_tab", { id }),
  markTabPlayed: (id: Id) => invoke("library_mark_tab_played", { id }),
  setTabShownTrack: (id: Id, track: number) => invoke("library_set_tab_shown_track", { id, track }),
  setTabPractice: (id: Id, practice: PracticeSettings) => invoke("library_set_tab_practice", { id, practice }),
  setTabNotes: (id: Id, notes: string) => invoke("library_set_tab_notes", { id, notes }),
  setTabTrackSound: (id: Id, sound: TrackSoundArg) => invoke("library_set_tab_track_sound", { id, sound }),
  setTabRetuning: (id: Id, retuning: Retuning | null) => invoke("library_set_tab_retuning", { id, retuning }),

  exercises: () => invoke("library_exercises"),
  readExercise: (id: Id) => readBytes(async () => bytesOf(await invoke("library_read_exercise", { id }))),
  createExercise: (fields: ExerciseFields, source: ExerciseSource) => invoke("library_create_exercise", { fields, source }),
  updateExercise: (id: Id, fields: ExerciseFields) => invoke("library_update_exercise", { id, fields }),
  setExerciseTarget: (id: Id, targetBpm: number) => invoke("library_set_exercise_target", { id, targetBpm }),
  setExerciseCurrentBpm: (id: Id, bpm: number) => invoke("library_set_exercise_current_bpm", { id, bpm }),
  setExercisePractice: (id: Id, practice: Partial<ExercisePractice>) => invoke("library_set_exercise_practice", { id, practice }),
  setExerciseRetuning: (id: Id, retuning: Retuning | null) => invoke("library_set_exercise_retuning", { id, retuning }),
  markExercisePlayed: (id: Id) => invoke("library_mark_exercise_played", { id }),
  duplicateExercise: (id: Id) => readBytes(() => invoke("library_duplicate_exercise", { id })),
  setExerciseFavorite: (id: Id, favorite: boolean) => invoke("library_set_exercise_favorite", { id, favorite }),
  moveExercise: (id: Id, folderId: Id | null) => invoke("library_move_exercise", { id, folderId }),
  deleteExercise: (id: Id) => invoke("library_delete_exercise", { id }),
  exerciseProgress: (id: Id) => invoke("library_exercise_progress", { id }),
  progressEntries: () => invoke("library_progress_entries"),
  addProgressEntry: (id: Id, bpm: number, rating: Rating, seconds: number) =>
    invoke("library_add_progress_entry", { id, bpm, rating, seconds }),
  clearProgress: (id: Id) => invoke("library_clear_progress", { id }),
  logPractice: (played: Played, startedAt: Millis, seconds: number) =>
    invoke("library_log_practice", { played, startedAt, seconds }),
  practiceLogs: (from: Millis) => invoke("library_practice_logs", { from }),

  routines: () => invoke("library_routines"),
  createRoutine: (name: string, steps: RoutineStepFields[]) => invoke("library_create_routine", { name, steps }),
  updateRoutine: (id: Id, name: string, steps: RoutineStepFields[]) => invoke("library_update_routine", { id, name, steps }),
  setRoutineStepMinutes: (stepId: Id, minutes: number) => invoke("library_set_routine_step_minutes", { stepId, minutes }),
  duplicateRoutine: (id: Id) => invoke("library_duplicate_routine", { id }),
  setRoutineFavorite: (id: Id, favorite: boolean) => invoke("library_set_routine_favorite", { id, favorite }),
  markRoutineRun: (id: Id) => invoke("library_mark_routine_run", { id }),
  deleteRoutine: (id: Id) => invoke("library_delete_routine", { id }),

  progressions: () => invoke("library_progressions"),
  createProgression: (name: string, chords: BlockArg[], bars: number) =>
    invoke("library_create_progression", { name, chords, bars }),
  updateProgression: (id: Id, name: string, chords: BlockArg[], bars: number) =>
    invoke("library_update_progression", { id, name, chords, bars }),
  renameProgression: (id: Id, name: string) => invoke("library_rename_progression", { id, name }),
  deleteProgression: (id: Id) => invoke("library_delete_progression", { id }),

  tunings: () => invoke("library_tunings"),
  createTuning: (fields: TuningFields) => invoke("library_create_tuning", { fields }),
  updateTuning: (id: Id, fields: TuningFields) => invoke("library_update_tuning", { id, fields }),
  deleteTuning: (id: Id) => invoke("library_delete_tuning", { id }),

  createFolder: (collection: Collection, name: string) => invoke("library_create_folder", { collection, name }),
  renameFolder: (id: Id, name: string) => invoke("library_rename_folder", { id, name }),
  deleteFolder: (id: Id, items?: Id[] | null) => invoke("library_delete_folder", { id, items: items ?? null }),
  takeOpenedFiles: () => invoke("library_take_opened_files"),
  addPack: (id: Id, practices: JsonRecord, checked: JsonRecord) => invoke("marketplace_add", { id, practices, checked }),
  packsInLibrary: () => invoke("marketplace_packs_in_library"),
};
