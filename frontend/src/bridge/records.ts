// The records that the back end's commands and events carry, exactly as they are sent and taken:
// camelCase keys in the order the back end writes them, an absent value as null. Which command
// takes and answers which is in commands.ts.

export type Id = string;
/** Unix milliseconds. */
export type Millis = number;

// ---- the practice library: records the commands answer ----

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

// ---- the practice library: record arguments ----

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

// ---- audio output ----

export interface DeviceJson {
  id: string;
  name: string;
}

/** The answer of the audio-output commands and the payload of "audio-output". */
export interface OutputStatus {
  devices: DeviceJson[];
  chosen: DeviceJson | null;
  missing: DeviceJson | null;
  sampleRate: number;
  bufferFrames: number | null;
  bufferChoices: number[];
}

/** The payload of "audio-notice". */
export interface AudioNotice {
  kind: string;
  device: string;
}

// ---- sound packs ----

export interface PackInstrumentEntry {
  id: string;
  name: string;
  role: string;
  uses: string[];
}

export interface PackToneEntry {
  id: string;
  name: string;
  use: string;
}

/** One listed pack; a broken one has id null, no instruments or tones, and says why. */
export interface PackIndexEntry {
  folder: string;
  id: string | null;
  name: string;
  version: string;
  licence: string;
  credits: string[];
  shipped: boolean;
  instruments: PackInstrumentEntry[];
  tones: PackToneEntry[];
  broken: string | null;
}

// ---- tuner ----

export type MicrophoneAccess = "undecided" | "allowed" | "denied";

/** The answer of the tuner commands and the payload of "tuner-state". */
export interface TunerState {
  access: MicrophoneAccess;
  devices: DeviceJson[];
  chosen: DeviceJson | null;
  heard: DeviceJson | null;
  missing: DeviceJson | null;
  failed: boolean;
}

/** The payload of "tuner-reading": null once the pitch ended. */
export type TunerReading = { hz: number } | null;

// ---- data sharing, problem reports, updates ----

export interface SharingState {
  available: boolean;
  asked: boolean;
  errorReports: boolean;
  usageStatistics: boolean;
}

/** A consent answer: a key left out keeps its stored value. */
export interface SharingAnswer {
  errorReports?: boolean;
  usageStatistics?: boolean;
}

export interface JsFrame {
  function: string;
  file: string;
  line: number | null;
  column: number | null;
  chunkId?: string;
}

/** The `error` argument of `error_report`. */
export interface InterfaceError {
  source: string;
  name: string;
  message: string;
  frames: JsFrame[];
}

/** The previous run's crash that waits for the user's answer. */
export interface PendingCrash {
  panic: { message: string; location: string; thread: string } | null;
  macos: JsonRecord | null;
}

export type UpdateState = { kind: "idle" | "checking" | "failed" } | { kind: "installing" | "installed"; version: string };

/**
 * A record of a subsystem whose screens are still to come: the back end checks it, and the front
 * end gives it its own type when it first builds or reads one.
 */
export type JsonRecord = { readonly [key: string]: unknown };
