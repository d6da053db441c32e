/*
 * Binds each library command to the name it is called by, the place it runs and the arguments it
 * takes. The handlers share one signature and return nothing, so an answer goes out through the
 * Request. A handler takes its state and arguments out of the Request by the keys its row in
 * kLibraryCommands lists, which means row and handler have to change together. Most rows name the
 * same library state; the opened files have a state of their own, and reading a file by path or
 * listing folders needs none. Work on records runs as Exec::Main, work on exercise and tab files
 * as Exec::Task, and the two listings as Exec::Blocking.
 */
#pragma once
// The library commands: their handlers and the table the dispatcher joins.
#include "app/dispatch/dispatch.hpp"

namespace quav::app {

namespace handlers {
// metronome presets
void library_presets(App&, Request&, const Command&);
// Takes a name and settings but no id, as the preset doesn't exist yet. library_update_preset
// takes an id and settings and leaves the name to library_rename_preset.
void library_save_preset(App&, Request&, const Command&);
void library_update_preset(App&, Request&, const Command&);
void library_rename_preset(App&, Request&, const Command&);
// The call carries the wanted value instead of asking for a flip, so sending it twice asks for the
// same result. The favorite commands for tabs, exercises and routines have the same form.
void library_set_preset_favorite(App&, Request&, const Command&);
// folderId is optional in the row, so a call without a folder is valid and must be handled as a
// case of its own. The same holds for library_move_tab and library_move_exercise.
void library_move_preset(App&, Request&, const Command&);
void library_delete_preset(App&, Request&, const Command&);
// The call carries only the id. LibraryBackend::mark_preset_played also needs now_ms, so the time
// has to come from this side and not from the caller.
void library_mark_preset_played(App&, Request&, const Command&);
// folders
void library_create_folder(App&, Request&, const Command&);
// Takes no collection, though library_create_folder does: the folder's id alone has to tell
// whether it belongs to presets, tabs or exercises.
void library_rename_folder(App&, Request&, const Command&);
// items is an optional list beside the folder's id, so a missing list and an empty one are two
// different inputs.
void library_delete_folder(App&, Request&, const Command&);
// tabs
void library_tabs(App&, Request&, const Command&);
// Title and artist are both required, so a caller that changes one must send the present value of
// the other as well.
void library_edit_tab(App&, Request&, const Command&);
void library_move_tab(App&, Request&, const Command&);
void library_delete_tab(App&, Request&, const Command&);
void library_mark_tab_played(App&, Request&, const Command&);
void library_set_tab_favorite(App&, Request&, const Command&);
// The row gives the track's type but no upper bound, as the number of tracks differs from tab to
// tab.
void library_set_tab_shown_track(App&, Request&, const Command&);
void library_set_tab_practice(App&, Request&, const Command&);
void library_set_tab_notes(App&, Request&, const Command&);
// The row has no track argument beside the sound, unlike library_set_tab_shown_track, where the
// track is a value of its own.
void library_set_tab_track_sound(App&, Request&, const Command&);
// The retuning may be left out, while library_set_tab_practice requires its practice value.
// library_set_exercise_retuning follows the same rule.
void library_set_tab_retuning(App&, Request&, const Command&);
// exercises
void library_exercises(App&, Request&, const Command&);
// Takes the id and the fields but no source; a source can be given only to
// library_create_exercise.
void library_update_exercise(App&, Request&, const Command&);
void library_set_exercise_target(App&, Request&, const Command&);
// The key is bpm here and targetBpm in library_set_exercise_target, so the arguments of one call
// don't fit the other.
void library_set_exercise_current_bpm(App&, Request&, const Command&);
void library_set_exercise_practice(App&, Request&, const Command&);
void library_set_exercise_retuning(App&, Request&, const Command&);
void library_set_exercise_favorite(App&, Request&, const Command&);
void library_move_exercise(App&, Request&, const Command&);
void library_delete_exercise(App&, Request&, const Command&);
void library_mark_exercise_played(App&, Request&, const Command&);
// progress and practice logs
void library_exercise_progress(App&, Request&, const Command&);
// Has no id argument, so the answer isn't narrowed to one exercise as in
// library_exercise_progress.
void library_progress_entries(App&, Request&, const Command&);
// The rating must be one of the three words in the row. For example, bpm 120, rating good and
// seconds 300 fit it, while a rating of great does not.
void library_add_progress_entry(App&, Request&, const Command&);
// The id is required, so one call clears the progress of one exercise and there is no form that
// clears everything.
void library_clear_progress(App&, Request&, const Command&);
// The session is described by its start and its length in seconds, not by an end time. startedAt
// is 64 bits wide and signed, the same type as from in library_practice_logs.
void library_log_practice(App&, Request&, const Command&);
void library_practice_logs(App&, Request&, const Command&);
// routines
void library_routines(App&, Request&, const Command&);
void library_create_routine(App&, Request&, const Command&);
// Takes the name and the whole list of steps, so a caller sends the full routine even for a small
// edit. For the minutes of one step there is library_set_routine_step_minutes.
void library_update_routine(App&, Request&, const Command&);
// Takes a stepId and no routine id, so a step's id must be enough to find it among the steps of
// all routines.
void library_set_routine_step_minutes(App&, Request&, const Command&);
// Runs on the main thread, unlike library_duplicate_exercise, which is a task because it works on
// a file too.
void library_duplicate_routine(App&, Request&, const Command&);
void library_set_routine_favorite(App&, Request&, const Command&);
void library_mark_routine_run(App&, Request&, const Command&);
void library_delete_routine(App&, Request&, const Command&);
// chord progressions
void library_progressions(App&, Request&, const Command&);
void library_create_progression(App&, Request&, const Command&);
// Name, chords and bars are all required; library_rename_progression changes the name without
// sending the chords again.
void library_update_progression(App&, Request&, const Command&);
void library_rename_progression(App&, Request&, const Command&);
void library_delete_progression(App&, Request&, const Command&);
// user tunings
void library_tunings(App&, Request&, const Command&);
void library_create_tuning(App&, Request&, const Command&);
void library_update_tuning(App&, Request&, const Command&);
void library_delete_tuning(App&, Request&, const Command&);
// files handed over by the command line or a second start
void library_take_opened_files(App&, Request&, const Command&);
// files: reads, copies and imports (tasks)
void library_read_file(App&, Request&, const Command&);
// Answers with the file's bytes, not with the exercise's record, and so does library_read_tab.
void library_read_exercise(App&, Request&, const Command&);
void library_create_exercise(App&, Request&, const Command&);
void library_duplicate_exercise(App&, Request&, const Command&);
void library_read_tab(App&, Request&, const Command&);
void library_import_tab(App&, Request&, const Command&);
// folder listings for imports (blocking pool)
void library_path_kinds(App&, Request&, const Command&);
// Needs no library state, so going through a slow folder can't keep other commands waiting for the
// library's lock.
void library_folder_files(App&, Request&, const Command&);
}  // namespace handlers

// Each row holds the command's name, where it runs, its handler and its arguments as key:kind,
// parted by spaces. A leading @ names a state, and a question mark an argument that may be
// missing. In library_import_tab, for example, @library:state is what the handler takes as
// "state", path:p is read by read_user_path, title:s and artist:s by text, and folderId:s? by
// optional_text. A key renamed here must be renamed in its handler too. A declared handler without
// a row can't be reached through this table.
inline constexpr Command kLibraryCommands[] = {
    // metronome presets
    {"library_presets", Exec::Main, handlers::library_presets, "@library:state"},
    {"library_save_preset", Exec::Main, handlers::library_save_preset, "@library:state name:s settings:r"},
    {"library_update_preset", Exec::Main, handlers::library_update_preset, "@library:state id:s settings:r"},
    {"library_rename_preset", Exec::Main, handlers::library_rename_preset, "@library:state id:s name:s"},
    {"library_set_preset_favorite", Exec::Main, handlers::library_set_preset_favorite,
     "@library:state id:s favorite:b"},
    {"library_move_preset", Exec::Main, handlers::library_move_preset, "@library:state id:s folderId:s?"},
    {"library_delete_preset", Exec::Main, handlers::library_delete_preset, "@library:state id:s"},
    {"library_mark_preset_played", Exec::Main, handlers::library_mark_preset_played, "@library:state id:s"},
    // folders
    {"library_create_folder", Exec::Main, handlers::library_create_folder,
     "@library:state collection:e=presets|tabs|exercises name:s"},
    {"library_rename_folder", Exec::Main, handlers::library_rename_folder, "@library:state id:s name:s"},
    {"library_delete_folder", Exec::Main, handlers::library_delete_folder, "@library:state id:s items:[s]?"},
    // tabs
    {"library_tabs", Exec::Main, handlers::library_tabs, "@library:state"},
    {"library_edit_tab", Exec::Main, handlers::library_edit_tab, "@library:state id:s title:s artist:s"},
    {"library_move_tab", Exec::Main, handlers::library_move_tab, "@library:state id:s folderId:s?"},
    {"library_delete_tab", Exec::Main, handlers::library_delete_tab, "@library:state id:s"},
    {"library_mark_tab_played", Exec::Main, handlers::library_mark_tab_played, "@library:state id:s"},
    {"library_set_tab_favorite", Exec::Main, handlers::library_set_tab_favorite, "@library:state id:s favorite:b"},
    {"library_set_tab_shown_track", Exec::Main, handlers::library_set_tab_shown_track, "@library:state id:s track:u32"},
    {"library_set_tab_practice", Exec::Main, handlers::library_set_tab_practice, "@library:state id:s practice:r"},
    {"library_set_tab_notes", Exec::Main, handlers::library_set_tab_notes, "@library:state id:s notes:s"},
    {"library_set_tab_track_sound", Exec::Main, handlers::library_set_tab_track_sound, "@library:state id:s sound:r"},
    {"library_set_tab_retuning", Exec::Main, handlers::library_set_tab_retuning, "@library:state id:s retuning:r?"},
    // exercises
    {"library_exercises", Exec::Main, handlers::library_exercises, "@library:state"},
    {"library_update_exercise", Exec::Main, handlers::library_update_exercise, "@library:state id:s fields:r"},
    {"library_set_exercise_target", Exec::Main, handlers::library_set_exercise_target,
     "@library:state id:s targetBpm:u32"},
    {"library_set_exercise_current_bpm", Exec::Main, handlers::library_set_exercise_current_bpm,
     "@library:state id:s bpm:u32"},
    {"library_set_exercise_practice", Exec::Main, handlers::library_set_exercise_practice,
     "@library:state id:s practice:r"},
    {"library_set_exercise_retuning", Exec::Main, handlers::library_set_exercise_retuning,
     "@library:state id:s retuning:r?"},
    {"library_set_exercise_favorite", Exec::Main, handlers::library_set_exercise_favorite,
     "@library:state id:s favorite:b"},
    {"library_move_exercise", Exec::Main, handlers::library_move_exercise, "@library:state id:s folderId:s?"},
    {"library_delete_exercise", Exec::Main, handlers::library_delete_exercise, "@library:state id:s"},
    {"library_mark_exercise_played", Exec::Main, handlers::library_mark_exercise_played, "@library:state id:s"},
    // progress and practice logs
    {"library_exercise_progress", Exec::Main, handlers::library_exercise_progress, "@library:state id:s"},
    {"library_progress_entries", Exec::Main, handlers::library_progress_entries, "@library:state"},
    {"library_add_progress_entry", Exec::Main, handlers::library_add_progress_entry,
     "@library:state id:s bpm:u32 rating:e=good|medium|bad seconds:u32"},
    {"library_clear_progress", Exec::Main, handlers::library_clear_progress, "@library:state id:s"},
    {"library_log_practice", Exec::Main, handlers::library_log_practice,
     "@library:state played:r startedAt:i64 seconds:u32"},
    {"library_practice_logs", Exec::Main, handlers::library_practice_logs, "@library:state from:i64"},
    // routines
    {"library_routines", Exec::Main, handlers::library_routines, "@library:state"},
    {"library_create_routine", Exec::Main, handlers::library_create_routine, "@library:state name:s steps:[r]"},
    {"library_update_routine", Exec::Main, handlers::library_update_routine, "@library:state id:s name:s steps:[r]"},
    {"library_set_routine_step_minutes", Exec::Main, handlers::library_set_routine_step_minutes,
     "@library:state stepId:s minutes:u32"},
    {"library_duplicate_routine", Exec::Main, handlers::library_duplicate_routine, "@library:state id:s"},
    {"library_set_routine_favorite", Exec::Main, handlers::library_set_routine_favorite,
     "@library:state id:s favorite:b"},
    {"library_mark_routine_run", Exec::Main, handlers::library_mark_routine_run, "@library:state id:s"},
    {"library_delete_routine", Exec::Main, handlers::library_delete_routine, "@library:state id:s"},
    // chord progressions
    {"library_progressions", Exec::Main, handlers::library_progressions, "@library:state"},
    {"library_create_progression", Exec::Main, handlers::library_create_progression,
     "@library:state name:s chords:[r] bars:u32"},
    {"library_update_progression", Exec::Main, handlers::library_update_progression,
     "@library:state id:s name:s chords:[r] bars:u32"},
    {"library_rename_progression", Exec::Main, handlers::library_rename_progression, "@library:state id:s name:s"},
    {"library_delete_progression", Exec::Main, handlers::library_delete_progression, "@library:state id:s"},
    // user tunings
    {"library_tunings", Exec::Main, handlers::library_tunings, "@library:state"},
    {"library_create_tuning", Exec::Main, handlers::library_create_tuning, "@library:state fields:r"},
    {"library_update_tuning", Exec::Main, handlers::library_update_tuning, "@library:state id:s fields:r"},
    {"library_delete_tuning", Exec::Main, handlers::library_delete_tuning, "@library:state id:s"},
    // files handed over, file reads, copies and imports, and listings
    {"library_take_opened_files", Exec::Main, handlers::library_take_opened_files, "@openedfiles:state"},
    {"library_read_file", Exec::Task, handlers::library_read_file, "path:p"},
    {"library_read_exercise", Exec::Task, handlers::library_read_exercise, "@library:state id:s"},
    {"library_create_exercise", Exec::Task, handlers::library_create_exercise, "@library:state fields:r source:r?"},
    {"library_duplicate_exercise", Exec::Task, handlers::library_duplicate_exercise, "@library:state id:s"},
    {"library_import_tab", Exec::Task, handlers::library_import_tab,
     "@library:state path:p title:s artist:s folderId:s?"},
    {"library_read_tab", Exec::Task, handlers::library_read_tab, "@library:state id:s"},
    {"library_path_kinds", Exec::Blocking, handlers::library_path_kinds, "paths:[p]"},
    {"library_folder_files", Exec::Blocking, handlers::library_folder_files, "path:p extensions:[s] limit:n"},
};

}  // namespace quav::app
