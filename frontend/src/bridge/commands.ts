// Every back-end command: its name, its arguments in the back end's own declaration language, and
// the types of what it takes and answers. The back end's tests read `commandArgs` from this file's
// text, so it keeps one entry per line: `  name: 'declaration',`.
//
// A declaration lists the JSON arguments as `key:type`, separated by single spaces. Types: s text,
// b boolean, u8 u32 u64 i64 integers, n count, f32 f64 numbers, p path, r a record the owning
// subsystem reads, [s] [u8] [p] [r] lists of those, e=a|b one of the texts. A trailing ? (for e=,
// the ? before the =: e?=a|b) makes the argument optional: absent or null. `tab_text_encoding`
// takes a raw byte body instead of a JSON object.
import type {
  Collection,
  CustomTuning,
  DeviceJson,
  Exercise,
  ExerciseFields,
  ExerciseList,
  ExercisePractice,
  ExerciseSource,
  Folder,
  FolderFiles,
  Id,
  InterfaceError,
  JsonRecord,
  Millis,
  OutputStatus,
  PackIndexEntry,
  PathKind,
  PendingCrash,
  Played,
  PracticeLog,
  PracticeSettings,
  Preset,
  PresetList,
  PresetSettings,
  ProgressEntry,
  ProgressEntryWithExercise,
  Progression,
  Rating,
  Retuning,
  Routine,
  RoutineStepFields,
  SharingState,
  Tab,
  TabList,
  TrackSoundArg,
  TunerState,
  TuningFields,
  BlockArg,
  UpdateState,
} from './records';

export const commandArgs = {
  platform: '',
  features: '',
  set_sidebar_menu: 'collapsed:b',
  set_zoom_menu: 'enabled:b canIn:b canOut:b',
  library_presets: '',
  library_save_preset: 'name:s settings:r',
  library_update_preset: 'id:s settings:r',
  library_rename_preset: 'id:s name:s',
  library_set_preset_favorite: 'id:s favorite:b',
  library_move_preset: 'id:s folderId:s?',
  library_delete_preset: 'id:s',
  library_mark_preset_played: 'id:s',
  library_create_folder: 'collection:e=presets|tabs|exercises name:s',
  library_rename_folder: 'id:s name:s',
  library_delete_folder: 'id:s items:[s]?',
  library_tabs: '',
  library_edit_tab: 'id:s title:s artist:s',
  library_move_tab: 'id:s folderId:s?',
  library_delete_tab: 'id:s',
  library_mark_tab_played: 'id:s',
  library_set_tab_favorite: 'id:s favorite:b',
  library_set_tab_shown_track: 'id:s track:u32',
  library_set_tab_practice: 'id:s practice:r',
  library_set_tab_notes: 'id:s notes:s',
  library_set_tab_track_sound: 'id:s sound:r',
  library_set_tab_retuning: 'id:s retuning:r?',
  library_exercises: '',
  library_update_exercise: 'id:s fields:r',
  library_set_exercise_target: 'id:s targetBpm:u32',
  library_set_exercise_current_bpm: 'id:s bpm:u32',
  library_set_exercise_practice: 'id:s practice:r',
  library_set_exercise_retuning: 'id:s retuning:r?',
  library_set_exercise_favorite: 'id:s favorite:b',
  library_move_exercise: 'id:s folderId:s?',
  library_delete_exercise: 'id:s',
  library_mark_exercise_played: 'id:s',
  library_exercise_progress: 'id:s',
  library_progress_entries: '',
  library_add_progress_entry: 'id:s bpm:u32 rating:e=good|medium|bad seconds:u32',
  library_clear_progress: 'id:s',
  library_log_practice: 'played:r startedAt:i64 seconds:u32',
  library_practice_logs: 'from:i64',
  library_routines: '',
  library_create_routine: 'name:s steps:[r]',
  library_update_routine: 'id:s name:s steps:[r]',
  library_set_routine_step_minutes: 'stepId:s minutes:u32',
  library_duplicate_routine: 'id:s',
  library_set_routine_favorite: 'id:s favorite:b',
  library_mark_routine_run: 'id:s',
  library_delete_routine: 'id:s',
  library_progressions: '',
  library_create_progression: 'name:s chords:[r] bars:u32',
  library_update_progression: 'id:s name:s chords:[r] bars:u32',
  library_rename_progression: 'id:s name:s',
  library_delete_progression: 'id:s',
  library_tunings: '',
  library_create_tuning: 'fields:r',
  library_update_tuning: 'id:s fields:r',
  library_delete_tuning: 'id:s',
  library_take_opened_files: '',
  library_read_file: 'path:p',
  library_read_exercise: 'id:s',
  library_create_exercise: 'fields:r source:r?',
  library_duplicate_exercise: 'id:s',
  library_path_kinds: 'paths:[p]',
  library_folder_files: 'path:p extensions:[s] limit:n',
  engine_play: '',
  engine_play_with_count_in: 'atTick:u64 beats:u32 beatMs:f64 leadMs:f64',
  engine_pause: '',
  engine_stop: 'toTick:u64',
  engine_seek: 'tick:u64',
  engine_set_speed: 'scale:f64',
  engine_set_loop: 'startTick:u64 endTick:u64',
  engine_clear_loop: '',
  engine_set_click: 'on:b',
  engine_set_click_subdivision: 'subdivision:e=none|eighth|triplet',
  engine_set_audible_channels: 'channels:[u8]',
  engine_set_channel_gain: 'channel:u8 gain:f32',
  engine_set_volume: 'volume:f32',
  engine_set_click_gain: 'gain:f32',
  engine_set_drone: 'drone:r?',
  engine_audition: 'notes:[r] target:r?',
  engine_audition_stop: '',
  engine_now_ms: '',
  metronome_start: 'settings:r',
  metronome_update: 'settings:r',
  metronome_stop: '',
  audio_output: '',
  audio_choose_device: 'device:r?',
  audio_choose_latency: 'bufferFrames:u32',
  engine_load: 'piece:r generation:u64',
  tab_text_encoding: '',
  library_import_tab: 'path:p title:s artist:s folderId:s?',
  library_read_tab: 'id:s',
  beats_kit_pack: '',
  packs_index: '',
  packs_prepare: 'slots:[r] tones:[r]? owner:e?=tab|reference',
  tuner_start: '',
  tuner_stop: '',
  tuner_choose_input: 'id:s?',
  tuner_open_settings: '',
  marketplace_packs_in_library: '',
  marketplace_catalogue: '',
  marketplace_page: 'page:r',
  marketplace_image: 'name:s',
  marketplace_pack_lines: 'pack:s',
  marketplace_exercise_file: 'pack:s item:s why:e=listen|settings',
  marketplace_add: 'id:s practices:r checked:r',
  sharing_state: '',
  usage_event: 'name:s props:r? screen:s?',
  usage_screen: 'screen:s',
  sharing_open_notice: '',
  sharing_answer: 'errorReports:b? usageStatistics:b?',
  interface_language: 'language:s',
  crash_pending: '',
  crash_dismiss: '',
  feature_request_send: 'description:s email:s',
  error_report: 'error:r',
  report_preview: 'request:r',
  report_send: 'request:r',
  update_state: '',
  check_for_updates: '',
  restart_to_update: '',
  whats_new_seen: '',
  whats_new: '',
  whats_new_running: '',
} as const;

export type CommandName = keyof typeof commandArgs;

type NoArgs = Record<never, never>;

/** A command that takes a raw byte body. */
type ByteBody = Uint8Array;

/**
 * What each command takes and answers. An optional argument is typed as nullable or optional; a
 * rejection carries an error text unless the entry says otherwise.
 */
export interface Commands {
  platform: { args: NoArgs; answer: string };
  features: { args: NoArgs; answer: string[] };
  set_sidebar_menu: { args: { collapsed: boolean }; answer: null };
  set_zoom_menu: { args: { enabled: boolean; canIn: boolean; canOut: boolean }; answer: null };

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
  library_exercises: { args: NoArgs; answer: ExerciseList };
  library_update_exercise: { args: { id: Id; fields: ExerciseFields }; answer: null };
  library_set_exercise_target: { args: { id: Id; targetBpm: number }; answer: null };
  library_set_exercise_current_bpm: { args: { id: Id; bpm: number }; answer: null };
  library_set_exercise_practice: { args: { id: Id; practice: Partial<ExercisePractice> }; answer: null };
  library_set_exercise_retuning: { args: { id: Id; retuning: Retuning | null }; answer: null };
  library_set_exercise_favorite: { args: { id: Id; favorite: boolean }; answer: null };
  library_move_exercise: { args: { id: Id; folderId: Id | null }; answer: null };
  library_delete_exercise: { args: { id: Id }; answer: null };
  library_mark_exercise_played: { args: { id: Id }; answer: null };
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
  /** Answers the file's bytes. */
  library_read_file: { args: { path: string }; answer: Uint8Array };
  /** Answers the file's bytes; rejects with a ReadError. */
  library_read_exercise: { args: { id: Id }; answer: Uint8Array };
  library_create_exercise: { args: { fields: ExerciseFields; source: ExerciseSource }; answer: Exercise };
  /** Rejects with a ReadError. */
  library_duplicate_exercise: { args: { id: Id }; answer: Exercise };
  library_path_kinds: { args: { paths: string[] }; answer: PathKind[] };
  library_folder_files: { args: { path: string; extensions: string[]; limit: number }; answer: FolderFiles };

  engine_play: { args: NoArgs; answer: null };
  engine_play_with_count_in: {
    args: { atTick: number; beats: number; beatMs: number; leadMs: number };
    answer: null;
  };
  engine_pause: { args: NoArgs; answer: null };
  engine_stop: { args: { toTick: number }; answer: null };
  engine_seek: { args: { tick: number }; answer: null };
  engine_set_speed: { args: { scale: number }; answer: null };
  engine_set_loop: { args: { startTick: number; endTick: number }; answer: null };
  engine_clear_loop: { args: NoArgs; answer: null };
  engine_set_click: { args: { on: boolean }; answer: null };
  engine_set_click_subdivision: { args: { subdivision: 'none' | 'eighth' | 'triplet' }; answer: null };
  engine_set_audible_channels: { args: { channels: number[] }; answer: null };
  engine_set_channel_gain: { args: { channel: number; gain: number }; answer: null };
  engine_set_volume: { args: { volume: number }; answer: null };
  engine_set_click_gain: { args: { gain: number }; answer: null };
  engine_set_drone: { args: { drone: JsonRecord | null }; answer: null };
  engine_audition: { args: { notes: JsonRecord[]; target?: JsonRecord | null }; answer: null };
  engine_audition_stop: { args: NoArgs; answer: null };
  /** Milliseconds since the Unix epoch, with a fraction. */
  engine_now_ms: { args: NoArgs; answer: number };
  metronome_start: { args: { settings: JsonRecord }; answer: null };
  metronome_update: { args: { settings: JsonRecord }; answer: null };
  metronome_stop: { args: NoArgs; answer: null };
  audio_output: { args: NoArgs; answer: OutputStatus };
  audio_choose_device: { args: { device: DeviceJson | null }; answer: OutputStatus };
  audio_choose_latency: { args: { bufferFrames: number }; answer: OutputStatus };
  engine_load: { args: { piece: JsonRecord; generation: number }; answer: null };

  /** Answers the name of the text encoding guessed for the sample. */
  tab_text_encoding: { args: ByteBody; answer: string };
  library_import_tab: { args: { path: string; title: string; artist: string; folderId: Id | null }; answer: Tab };
  /** Answers the file's bytes; rejects with a ReadError. */
  library_read_tab: { args: { id: Id }; answer: Uint8Array };

  /** The id of the pack whose drum kit the drum beats use. */
  beats_kit_pack: { args: NoArgs; answer: string | null };
  packs_index: { args: NoArgs; answer: PackIndexEntry[] };
  /** One entry per slot: null, or the slot's error text. */
  packs_prepare: {
    args: { slots: JsonRecord[]; tones?: JsonRecord[] | null; owner?: 'tab' | 'reference' | null };
    answer: (string | null)[];
  };

  tuner_start: { args: NoArgs; answer: TunerState };
  tuner_stop: { args: NoArgs; answer: null };
  /** Rejects with "no such input device" for an id not listed. */
  tuner_choose_input: { args: { id: string | null }; answer: TunerState };
  /** Rejects with the system's text when the sound settings can't be opened. */
  tuner_open_settings: { args: NoArgs; answer: null };

  marketplace_packs_in_library: { args: NoArgs; answer: unknown };
  marketplace_catalogue: { args: NoArgs; answer: JsonRecord };
  marketplace_page: { args: { page: { pack: Id } | { kind: Id } }; answer: unknown };
  /** Answers the image file's bytes. */
  marketplace_image: { args: { name: string }; answer: Uint8Array };
  marketplace_pack_lines: { args: { pack: string }; answer: unknown[] };
  /** Answers the exercise file's bytes. */
  marketplace_exercise_file: { args: { pack: string; item: string; why: 'listen' | 'settings' }; answer: Uint8Array };
  /** Rejects with "already_added" or "failed"; `checked` holds each file's {size, sha256} as it was read. */
  marketplace_add: { args: { id: Id; practices: JsonRecord; checked: JsonRecord }; answer: null };

  sharing_state: { args: NoArgs; answer: SharingState | null };
  usage_event: { args: { name: string; props?: JsonRecord | null; screen: string | null }; answer: null };
  usage_screen: { args: { screen: string }; answer: null };
  sharing_open_notice: { args: NoArgs; answer: null };
  sharing_answer: { args: { errorReports?: boolean; usageStatistics?: boolean }; answer: SharingState };
  interface_language: { args: { language: string }; answer: null };

  crash_pending: { args: NoArgs; answer: PendingCrash | null };
  crash_dismiss: { args: NoArgs; answer: null };
  feature_request_send: { args: { description: string; email: string }; answer: null };
  error_report: { args: { error: InterfaceError }; answer: null };
  /** Answers the report that `report_send` would send, as indented JSON text. */
  report_preview: { args: { request: JsonRecord }; answer: string };
  report_send: { args: { request: JsonRecord }; answer: null };

  update_state: { args: NoArgs; answer: UpdateState };
  check_for_updates: { args: NoArgs; answer: UpdateState };
  restart_to_update: { args: NoArgs; answer: null };
  whats_new_seen: { args: NoArgs; answer: null };
  /** The notes owed to the user, or null when none are. */
  whats_new: { args: NoArgs; answer: JsonRecord | null };
  whats_new_running: { args: NoArgs; answer: JsonRecord };
}

export type CommandArgs<C extends CommandName> = Commands[C]['args'];
export type CommandAnswer<C extends CommandName> = Commands[C]['answer'];
export type ByteCommand = { [C in CommandName]: CommandArgs<C> extends ByteBody ? C : never }[CommandName];
export type JsonCommand = Exclude<CommandName, ByteCommand>;

/** The argument list of `invoke` for a command: none when it takes nothing, optional when all is optional. */
export type ArgsParameter<C extends JsonCommand> =
  NoArgs extends CommandArgs<C> ? [args?: CommandArgs<C>] : [args: CommandArgs<C>];

// ---- compile-time checks that `Commands` says what the declarations say ----

type Tokens<S extends string> = S extends '' ? never : S extends `${infer Head} ${infer Tail}` ? Head | Tokens<Tail> : S;
type TokenName<T extends string> = T extends `${infer Name}:${string}` ? Name : never;
type TokenType<T extends string> = T extends `${string}:${infer Type}` ? Type : never;
type IsOptional<Type extends string> = Type extends `e?=${string}` ? true : Type extends `${string}?` ? true : false;
type WithoutOptional<Type extends string> = Type extends `e?=${infer Choices}`
  ? `e=${Choices}`
  : Type extends `${infer Base}?`
    ? Base
    : Type;
type Choices<C extends string> = C extends `${infer Head}|${infer Tail}` ? Head | Choices<Tail> : C;
type Same<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false;

// A record or a list of records only has to be an object; texts, numbers and choices match exactly.
type Fits<Value, Type extends string> = Type extends 'r'
  ? [Value] extends [object]
    ? true
    : false
  : Type extends `[${infer Item}]`
    ? Value extends readonly (infer Element)[]
      ? Fits<Element, Item>
      : false
    : Type extends `e=${infer List}`
      ? Same<Value, Choices<List>>
      : Type extends 's' | 'p'
        ? Same<Value, string>
        : Type extends 'b'
          ? Same<Value, boolean>
          : Type extends 'u8' | 'u32' | 'u64' | 'i64' | 'n' | 'f32' | 'f64'
            ? Same<Value, number>
            : false;

type Nullable<Value> = null extends Value ? true : undefined extends Value ? true : false;

type Declared<C extends CommandName> = { [T in Tokens<(typeof commandArgs)[C]> as TokenName<T>]: TokenType<T> };

type ArgsAgree<C extends CommandName> =
  CommandArgs<C> extends ByteBody
    ? Same<keyof Declared<C>, never>
    : Same<keyof CommandArgs<C>, keyof Declared<C>> extends true
      ? false extends {
          [K in keyof Declared<C> & keyof CommandArgs<C>]: Same<
            Nullable<CommandArgs<C>[K]>,
            IsOptional<Declared<C>[K] & string>
          > extends true
            ? Fits<NonNullable<CommandArgs<C>[K]>, WithoutOptional<Declared<C>[K] & string>>
            : false;
        }[keyof Declared<C> & keyof CommandArgs<C>]
        ? false
        : true
      : false;

type Disagreeing = { [C in CommandName]: ArgsAgree<C> extends true ? never : C }[CommandName];
type Undeclared = Exclude<keyof Commands, CommandName>;
type Untyped = Exclude<CommandName, keyof Commands>;

// Each names the commands at fault when it is not `true`.
export const argumentTypesAgree: [Disagreeing] extends [never]
  ? true
  : { [C in Disagreeing]: `${C} disagrees with its declaration` }[Disagreeing] = true;
export const everyTypedCommandIsDeclared: [Undeclared] extends [never]
  ? true
  : { [C in Undeclared]: `${C} has types but no declaration` }[Undeclared] = true;
export const everyDeclaredCommandIsTyped: [Untyped] extends [never]
  ? true
  : { [C in Untyped]: `${C} has a declaration but no types` }[Untyped] = true;
