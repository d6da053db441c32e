// The practice library's records and arguments exactly as the back end's library commands send and
// take them: camelCase keys in the order the back end writes them, an absent value as null.

export type Id = string;
/** Unix milliseconds. */
export type Millis = number;

// ---- records the commands answer ----

export interface Folder {
  id: Id;
  name: string;
  createdAt: Millis;
}

export interface Ramp {
  start: number;
  target: number;
  increase: number;
  every: number;
}

export interface Preset {
  id: Id;
  folderId: Id | null;
  name: string;
  bpm: number;
  beats: number;
  /** One flag per beat; the back end always sends exactly `beats` of them. */
  accents: boolean[];
  subdivision: string;
  sound: string;
  rampOn: boolean;
  ramp: Ramp;
  countIn: boolean;
  favorite: boolean;
  createdAt: Millis;
  lastPlayedAt: Millis | null;
}

export type TrackSoundName = "distortion" | "crunch" | "clean" | "bass";

/** A track's sound: a named sound or a General-MIDI program, or neither. */
export interface TrackSound {
  track: number;
  sound: TrackSoundName | null;
  program: number | null;
}

/** [track, percent] */
export type TrackVolume = [number, number];

export interface Retuning {
  track: number;
  /** MIDI notes, lowest string first. */
  strings: number[];
  capo: number;
  /** Semitones, -12 to 12. */
  shift: number;
}

/** A tab's practice settings; the same shape goes back in `library_set_tab_practice`. */
export interface PracticeSettings {
  speedPercent: number;
  countIn: boolean;
  click: boolean;
  loopOn: boolean;
  /** [first bar, last bar], or null for no loop range. */
  loopBars: [number, number] | null;
  trackVolumes: TrackVolume[];
  clickVolume: number;
}

export interface Tab {
  id: Id;
  folderId: Id | null;
  title: string;
  artist: string;
  fileName: string;
  favorite: boolean;
  createdAt: Millis;
  lastPlayedAt: Millis | null;
  shownTrack: number | null;
  practice: PracticeSettings;
  notes: string;
  trackSounds: TrackSound[];
  retuning: Retuning | null;
}

export interface BarRange {
  first: number;
  last: number;
}

/** `along` is left out when no track plays along, `strings` when a scale carries none. */
export type ExerciseContent =
  | { type: "tab"; track: number; bars: BarRange | null; along?: number[] }
  | { type: "chordChange"; chords: string[] }
  | { type: "scale"; tuning: string; strings?: number[]; root: number; pattern: string }
  | { type: "custom" };

export interface PracticeRamp {
  on: boolean;
  start: number;
  target: number;
  increase: number;
  every: number;
}

export interface PracticeMetronome {
  /** "click" or a drum beat's id. */
  sound: string;
  volume: number;
}

export interface ExercisePractice {
  countIn: boolean;
  accents: boolean[];
  subdivision: "none" | "eighth" | "triplet";
  ramp: PracticeRamp;
  round: number;
  metronome: PracticeMetronome;
  trackSounds: TrackSound[];
  trackVolumes: TrackVolume[];
}

export interface PackOrigin {
  id: string;
  version: number;
  item: string;
  place: number | null;
}

export interface Exercise {
  id: Id;
  folderId: Id | null;
  name: string;
  instructions: string;
  targetBpm: number;
  currentBpm: number;
  content: ExerciseContent;
  practice: ExercisePractice;
  fileName: string | null;
  favorite: boolean;
  createdAt: Millis;
  lastPlayedAt: Millis | null;
  bestGoodBpm: number | null;
  routineCount: number;
  pack: PackOrigin | null;
  retuning: Retuning | null;
}

export interface RoutineStep {
  id: Id;
  exerciseId: Id;
  minutes: number;
}

export interface Routine {
  id: Id;
  name: string;
  favorite: boolean;
  createdAt: Millis;
  lastRunAt: Millis | null;
  steps: RoutineStep[];
}

/** One chord of a progression; `frets` is left out when no voicing was chosen. */
export interface Block {
  chord: string;
  bass: number | null;
  start: number;
  length: number;
  frets?: (number | null)[];
}

export interface Progression {
  id: Id;
  name: string;
  chords: Block[];
  bars: number;
  createdAt: Millis;
}

export interface CustomTuning {
  /** "custom-" and a record id. */
  id: string;
  name: string;
  instrument: string;
  strings: number[];
  short: number | null;
  flats: boolean;
  createdAt: Millis;
}

export type Rating = "good" | "medium" | "bad";

/** One exercise's entries and the answer of an added entry. */
export interface ProgressEntry {
  id: Id;
  recordedAt: Millis;
  bpm: number;
  rating: Rating;
  seconds: number;
}

/** The list of all entries: the exercise's id first. */
export interface ProgressEntryWithExercise {
  exerciseId: Id;
  id: Id;
  recordedAt: Millis;
  bpm: number;
  rating: Rating;
  seconds: number;
}

export type PracticeKind = "exercise" | "tab" | "metronome" | "chords" | "scale";

export interface PracticeLog {
  id: Id;
  kind: PracticeKind;
  exerciseId: Id | null;
  tabId: Id | null;
  name: string;
  startedAt: Millis;
  seconds: number;
}

export interface PresetList {
  presets: Preset[];
  folders: Folder[];
}

export interface TabList {
  tabs: Tab[];
  folders: Folder[];
}

export interface ExerciseList {
  exercises: Exercise[];
  folders: Folder[];
}

/** The rejection of `library_read_tab`, `library_read_exercise` and `library_duplicate_exercise`. */
export interface ReadError {
  missing: boolean;
  message: string;
}

export type PathKind = "file" | "folder" | "other";

export interface FolderFile {
  path: string;
  /** Below the listed folder; the last one is the file name. */
  parts: string[];
}

export type FolderFiles = { kind: "files"; files: FolderFile[] } | { kind: "tooMany" };

// ---- record arguments ----

export type Collection = "presets" | "tabs" | "exercises";

export interface PresetSettings {
  bpm: number;
  beats: number;
  accents: boolean[];
  subdivision: string;
  sound: string;
  rampOn: boolean;
  ramp: Ramp;
  countIn: boolean;
}

/** The `sound` argument of `library_set_tab_track_sound`. */
export interface TrackSoundArg {
  track: number;
  sound?: TrackSoundName | null;
  program?: number | null;
}

/** What `fields` may hold for a content: `bars` and `along` and a scale's `strings` are optional. */
export type ExerciseContentArg =
  | { type: "tab"; track: number; bars?: BarRange | null; along?: number[] }
  | { type: "chordChange"; chords: string[] }
  | { type: "scale"; tuning: string; strings?: number[] | null; root: number; pattern: string }
  | { type: "custom" };

export interface ExerciseFields {
  name: string;
  instructions: string;
  targetBpm: number;
  content: ExerciseContentArg;
  folderId?: Id | null;
  /** Keys left out take the defaults. */
  practice?: Partial<ExercisePractice> | null;
}

/** Where a new tab exercise's file comes from: a library tab or a file on disk. */
export type ExerciseSource = { tab: Id } | { path: string } | null;

export interface RoutineStepFields {
  exerciseId: Id;
  minutes: number;
}

export type Played =
  | { kind: "exercise"; id: Id }
  | { kind: "tab"; id: Id }
  | { kind: "metronome"; name: string }
  | { kind: "chords"; name: string }
  | { kind: "scale"; name: string };

export interface BlockArg {
  chord: string;
  bass?: number | null;
  start: number;
  length: number;
  frets?: (number | null)[] | null;
}

export interface TuningFields {
  name: string;
  instrument: string;
  strings: number[];
  short?: number | null;
  flats: boolean;
}

// ---- each command: what it takes and what it answers ----

type NoArgs = Record<string, never>;

export interface LibraryCommands {
  library_presets: { args: NoArgs; answer: PresetList };
  library_save_preset: { args: { name: string; settings: PresetSettings }; answer: Preset };
  library_update_preset: { args: { id: Id; settings: PresetSettings }; answer: null };
  library_rename_preset: { args: { id: Id; name: string }; answer: null };
  library_set_preset_favorite: { args: { id: Id; favorite: boolean }; answer: null };
  library_move_preset: { args: { id: Id; folderId: Id | null }; answer: null };
  library_delete_preset: { args: { id: Id }; answer: null };
  library_mark_preset_played: { args: { id: Id }; answer: null };

  library_create_folder: { args: { collection: Collection; name: string }; answer: Folder };
  library_rename_folder: { args: { id: Id; name: string }; answer: null };
  library_delete_folder: { args: { id: Id; items: Id[] | null }; answer: null };

  library_tabs: { args: NoArgs; answer: TabList };
  library_edit_tab: { args: { id: Id; title: string; artist: string }; answer: null };
  library_move_tab: { args: { id: Id; folderId: Id | null }; answer: null };
  library_delete_tab: { args: { id: Id }; answer: null };
  library_mark_tab_played: { args: { id: Id }; answer: null };
  library_set_tab_favorite: { args: { id: Id; favorite: boolean }; answer: null };
  library_set_tab_shown_track: { args: { id: Id; track: number }; answer: null };
  library_set_tab_practice: { args: { id: Id; practice: PracticeSettings }; answer: null };
  library_set_tab_notes: { args: { id: Id; notes: string }; answer: null };
  library_set_tab_track_sound: { args: { id: Id; sound: TrackSoundArg }; answer: null };
  library_set_tab_retuning: { args: { id: Id; retuning: Retuning | null }; answer: null };
  /** Answers the file's bytes; rejects with a ReadError. */
  library_read_tab: { args: { id: Id }; answer: Uint8Array };
  library_import_tab: { args: { path: string; title: string; artist: string; folderId: Id | null }; answer: Tab };

  library_exercises: { args: NoArgs; answer: ExerciseList };
  /** Answers the file's bytes; rejects with a ReadError. */
  library_read_exercise: { args: { id: Id }; answer: Uint8Array };
  library_create_exercise: { args: { fields: ExerciseFields; source: ExerciseSource }; answer: Exercise };
  library_update_exercise: { args: { id: Id; fields: ExerciseFields }; answer: null };
  library_set_exercise_target: { args: { id: Id; targetBpm: number }; answer: null };
  library_set_exercise_current_bpm: { args: { id: Id; bpm: number }; answer: null };
  library_set_exercise_practice: { args: { id: Id; practice: Partial<ExercisePractice> }; answer: null };
  library_set_exercise_retuning: { args: { id: Id; retuning: Retuning | null }; answer: null };
  library_set_exercise_favorite: { args: { id: Id; favorite: boolean }; answer: null };
  library_move_exercise: { args: { id: Id; folderId: Id | null }; answer: null };
  library_delete_exercise: { args: { id: Id }; answer: null };
  library_mark_exercise_played: { args: { id: Id }; answer: null };
  /** Rejects with a ReadError. */
  library_duplicate_exercise: { args: { id: Id }; answer: Exercise };

  library_exercise_progress: { args: { id: Id }; answer: ProgressEntry[] };
  library_progress_entries: { args: NoArgs; answer: ProgressEntryWithExercise[] };
  library_add_progress_entry: { args: { id: Id; bpm: number; rating: Rating; seconds: number }; answer: ProgressEntry };
  library_clear_progress: { args: { id: Id }; answer: null };
  library_log_practice: { args: { played: Played; startedAt: Millis; seconds: number }; answer: null };
  library_practice_logs: { args: { from: Millis }; answer: PracticeLog[] };

  library_routines: { args: NoArgs; answer: Routine[] };
  library_create_routine: { args: { name: string; steps: RoutineStepFields[] }; answer: Routine };
  library_update_routine: { args: { id: Id; name: string; steps: RoutineStepFields[] }; answer: null };
  library_set_routine_step_minutes: { args: { stepId: Id; minutes: number }; answer: null };
  library_duplicate_routine: { args: { id: Id }; answer: Routine };
  library_set_routine_favorite: { args: { id: Id; favorite: boolean }; answer: null };
  library_mark_routine_run: { args: { id: Id }; answer: null };
  library_delete_routine: { args: { id: Id }; answer: null };

  library_progressions: { args: NoArgs; answer: Progression[] };
  library_create_progression: { args: { name: string; chords: BlockArg[]; bars: number }; answer: Progression };
  library_update_progression: { args: { id: Id; name: string; chords: BlockArg[]; bars: number }; answer: null };
  library_rename_progression: { args: { id: Id; name: string }; answer: null };
  library_delete_progression: { args: { id: Id }; answer: null };

  library_tunings: { args: NoArgs; answer: CustomTuning[] };
  library_create_tuning: { args: { fields: TuningFields }; answer: CustomTuning };
  library_update_tuning: { args: { id: Id; fields: TuningFields }; answer: null };
  library_delete_tuning: { args: { id: Id }; answer: null };

  library_take_opened_files: { args: NoArgs; answer: string[] };
  /** Answers the file's bytes; rejects with the error's text. */
  library_read_file: { args: { path: string }; answer: Uint8Array };
  library_path_kinds: { args: { paths: string[] }; answer: PathKind[] };
  library_folder_files: { args: { path: string; extensions: string[]; limit: number }; answer: FolderFiles };
}

export type LibraryCommand = keyof LibraryCommands;
export type LibraryArgs<C extends LibraryCommand> = LibraryCommands[C]["args"];
export type LibraryAnswer<C extends LibraryCommand> = LibraryCommands[C]["answer"];
