// The library commands that run on the main thread: list, create, change and delete records.
#include "app/library/commands.hpp"
#include "app/library/library_state.hpp"
#include "app/library/record_json.hpp"
#include "app/library/record_readers.hpp"
#include "library/exercise_store.hpp"
#include "library/folders.hpp"
#include "library/library.hpp"
#include "library/practice_logs.hpp"
#include "library/presets.hpp"
#include "library/progress.hpp"
#include "library/progressions.hpp"
#include "library/routines.hpp"
#include "library/tabs.hpp"
#include "library/user_tunings.hpp"

namespace quav::app {

namespace lib = quav::library;
using Lib = const lib::Library&;

// The state, then the arguments in parameter order: the first that fails answers.
#define LIBRARY_HANDLER(name)                                       \
  void handlers::name(App& app, Request& request, const Command&) { \
    auto state = take_state<LibraryState>(app, request, "state");   \
    if (!state) return;                                             \
    const Args args = request.args();                               \
    (void)args;                                                     \
    name##_body(app, request, *state, args);                        \
  }

namespace {

// A list answer with its collection's folders after the items.
template <class T, class W>
auto with_folders(const char* key, W&& write) {
  // The returned writer runs later, once the store has answered, so it copies `write` but keeps
  // only the pointer `key`; pass a string literal. With "presets" the answer is an object holding
  // "presets" and then "folders".
  return [key, write](const lib::WithFolders<T>& both) {
    ojson j;
    j[key] = list_json(both.items, write);
    j["folders"] = folders_json(both.folders);
    return j;
  };
}

// ---- metronome presets ----

void library_presets_body(App&, Request& request, LibraryState& state, const Args&) {
  // Items and folders come from one store call under one lock, so no other command can change the
  // library between the two lists.
  read_library(request, state, lib::list_presets_with_folders, with_folders<lib::Preset>("presets", preset_json));
}

// Arguments are read before change_library takes the lock, here and in the bodies below, so a bad
// one is answered without touching the store or sending an event.
void library_save_preset_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(name, request, args.text("name"));
  QUAV_ARG(settings, request, read_preset_settings(args, "settings"));
  // The request has no id for the new preset, so the answer is the record the store returns,
  // written by preset_json. The lambda may capture by reference because change_library runs it
  // before returning.
  change_library(
      app, request, state, [&](Lib l) { return lib::insert_preset(l, name, settings); }, preset_json);
}

// With no writer passed, change_library answers null on success; the page learns of the change
// through the event. The name is not part of this request.
void library_update_preset_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(id, request, args.text("id"));
  QUAV_ARG(settings, request, read_preset_settings(args, "settings"));
  change_library(app, request, state, [&](Lib l) { return lib::update_preset_settings(l, id, settings); });
}

// Takes only the name, so the page need not send the settings back to rename a preset.
void library_rename_preset_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(id, request, args.text("id"));
  QUAV_ARG(name, request, args.text("name"));
  change_library(app, request, state, [&](Lib l) { return lib::rename_preset(l, id, name); });
}

// The request states the wanted value instead of asking for a flip, so the page and the store
// cannot drift apart when a request is repeated.
void library_set_preset_favorite_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(id, request, args.text("id"));
  QUAV_ARG(favorite, request, args.boolean("favorite"));
  change_library(app, request, state, [&](Lib l) { return lib::set_preset_favorite(l, id, favorite); });
}

// The folder is read as optional, so a request without "folderId" is not an argument error; the
// store call receives whatever was read.
void library_move_preset_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(id, request, args.text("id"));
  QUAV_ARG(folder, request, args.optional_text("folderId"));
  change_library(app, request, state, [&](Lib l) { return lib::move_preset(l, id, folder); });
}

// The event goes out even when the store returns an error, so a page that listens for it should
// expect reloads that show no change.
void library_delete_preset_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(id, request, args.text("id"));
  change_library(app, request, state, [&](Lib l) { return lib::delete_preset(l, id); });
}

// Takes no time from the page and passes none on, unlike the tab command, which hands the store a
// clock value.
void library_mark_preset_played_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(id, request, args.text("id"));
  change_library(app, request, state, [&](Lib l) { return lib::mark_preset_played(l, id); });
}

// ---- folders ----

void library_create_folder_body(App& app, Request& request, LibraryState& state, const Args& args) {
  // One command creates folders for all collections. The collection is read before the name, so
  // when both are bad the answer is about the collection.
  QUAV_ARG(collection, request, read_collection(args, "collection"));
  QUAV_ARG(name, request, args.text("name"));
  change_library(
      app, request, state, [&](Lib l) { return lib::insert_folder(l, collection, name); }, folder_json);
}

// The folder's id is enough; unlike creation, no collection is sent.
void library_rename_folder_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(id, request, args.text("id"));
  QUAV_ARG(name, request, args.text("name"));
  change_library(app, request, state, [&](Lib l) { return lib::rename_folder(l, id, name); });
}

// Folder and items go in one store call, so the page sees a single "library-changed" and no other
// library command runs in between.
void library_delete_folder_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(id, request, args.text("id"));
  QUAV_ARG(items, request, read_optional_text_list(args, "items"));
  // A missing "items" and an empty list reach the store alike, as an empty list; a list such as
  // "a", "b" is passed on as sent.
  change_library(app, request, state, [&](Lib l) {
    return lib::delete_folder_with_items(l, id, items.value_or(std::vector<std::string>{}));
  });
}

// ---- tabs ----

void library_tabs_body(App&, Request& request, LibraryState& state, const Args&) {
  // Same shape as the presets answer, but with the items under "tabs".
  read_library(request, state, lib::list_tabs_with_folders, with_folders<lib::Tab>("tabs", tab_json));
}

// Title and artist are both required, so a page that changes one has to send the other's current
// text as well.
void library_edit_tab_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(id, request, args.text("id"));
  QUAV_ARG(title, request, args.text("title"));
  QUAV_ARG(artist, request, args.text("artist"));
  change_library(app, request, state, [&](Lib l) { return lib::edit_tab(l, id, title, artist); });
}

// Reads the target folder the same way as the preset and exercise moves, so the three commands
// accept the same request shape.
void library_move_tab_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(id, request, args.text("id"));
  QUAV_ARG(folder, request, args.optional_text("folderId"));
  change_library(app, request, state, [&](Lib l) { return lib::move_tab(l, id, folder); });
}

// Only the id goes to the store; nothing in this handler touches a file on disk.
void library_delete_tab_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(id, request, args.text("id"));
  change_library(app, request, state, [&](Lib l) { return lib::delete_tab(l, id); });
}

void library_mark_tab_played_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(id, request, args.text("id"));
  // The clock is read inside the lambda, so the time is taken once the lock is held and does not
  // include a wait for it.
  change_library(app, request, state, [&](Lib l) { return lib::mark_tab_played(l, id, lib::now_ms()); });
}

// Uses the same "id" and "favorite" keys as the preset, exercise and routine commands.
void library_set_tab_favorite_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(id, request, args.text("id"));
  QUAV_ARG(favorite, request, args.boolean("favorite"));
  change_library(app, request, state, [&](Lib l) { return lib::set_tab_favorite(l, id, favorite); });
}

// The handler does not know how many tracks the tab has; whether the number fits is left to the
// store call.
void library_set_tab_shown_track_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(id, request, args.text("id"));
  QUAV_ARG(track, request, args.u32("track"));
  change_library(app, request, state, [&](Lib l) { return lib::set_tab_shown_track(l, id, track); });
}

// The reader turns the JSON into typed settings before the lock is taken, so parsing never holds
// up other library commands.
void library_set_tab_practice_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(id, request, args.text("id"));
  QUAV_ARG(practice, request, read_practice_settings(args, "practice"));
  change_library(app, request, state, [&](Lib l) { return lib::set_tab_practice(l, id, practice); });
}

// "notes" is read as a required text, so clearing the notes means sending an empty text, not
// leaving the key out.
void library_set_tab_notes_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(id, request, args.text("id"));
  QUAV_ARG(notes, request, args.text("notes"));
  change_library(app, request, state, [&](Lib l) { return lib::set_tab_notes(l, id, notes); });
}

// There is no separate track argument, so whatever picks the track has to be inside "sound".
void library_set_tab_track_sound_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(id, request, args.text("id"));
  QUAV_ARG(sound, request, read_track_sound(args, "sound"));
  change_library(app, request, state, [&](Lib l) { return lib::set_tab_track_sound(l, id, sound); });
}

// Shares read_retuning with the exercise command, so a change to that reader affects both.
void library_set_tab_retuning_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(id, request, args.text("id"));
  QUAV_ARG(retuning, request, read_retuning(args, "retuning"));
  change_library(app, request, state, [&](Lib l) { return lib::set_tab_retuning(l, id, retuning); });
}

// ---- exercises ----

void library_exercises_body(App&, Request& request, LibraryState& state, const Args&) {
  // The list function is passed directly, with no lambda, because its only argument is the library
  // itself.
  read_library(request, state, lib::list_exercises_with_folders,
               with_folders<lib::Exercise>("exercises", exercise_json));
}

// The fields are read as one unit, so a field the reader refuses stops the whole update and
// nothing is stored in part.
void library_update_exercise_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(id, request, args.text("id"));
  QUAV_ARG(fields, request, read_exercise_fields(args, "fields"));
  change_library(app, request, state, [&](Lib l) { return lib::update_exercise(l, id, fields); });
}

// The key is "targetBpm" here but plain "bpm" in the command for the current tempo; the two are
// not interchangeable.
void library_set_exercise_target_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(id, request, args.text("id"));
  QUAV_ARG(bpm, request, args.u32("targetBpm"));
  change_library(app, request, state, [&](Lib l) { return lib::set_exercise_target(l, id, bpm); });
}

// Changes the tempo reached so far and adds no progress entry; that is
// library_add_progress_entry's work.
void library_set_exercise_current_bpm_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(id, request, args.text("id"));
  QUAV_ARG(bpm, request, args.u32("bpm"));
  change_library(app, request, state, [&](Lib l) { return lib::set_exercise_current_bpm(l, id, bpm); });
}

// Exercises have their own practice reader, separate from the one tabs use, so a new setting for
// both has to be added in two places.
void library_set_exercise_practice_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(id, request, args.text("id"));
  QUAV_ARG(practice, request, read_exercise_practice(args, "practice"));
  change_library(app, request, state, [&](Lib l) { return lib::set_exercise_practice(l, id, practice); });
}

// The id is read before the retuning, so a request with both wrong is answered with the id's
// error.
void library_set_exercise_retuning_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(id, request, args.text("id"));
  QUAV_ARG(retuning, request, read_retuning(args, "retuning"));
  change_library(app, request, state, [&](Lib l) { return lib::set_exercise_retuning(l, id, retuning); });
}

// The value arrives as a JSON boolean and is passed on unchanged; the answer is null, so the page
// has to keep or reload the new state itself.
void library_set_exercise_favorite_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(id, request, args.text("id"));
  QUAV_ARG(favorite, request, args.boolean("favorite"));
  change_library(app, request, state, [&](Lib l) { return lib::set_exercise_favorite(l, id, favorite); });
}

// As with the other moves, only the id and the optional folder are sent, and the exercise's own
// fields stay out of the request.
void library_move_exercise_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(id, request, args.text("id"));
  QUAV_ARG(folder, request, args.optional_text("folderId"));
  change_library(app, request, state, [&](Lib l) { return lib::move_exercise(l, id, folder); });
}

// Nothing is asked about the exercise's progress here; what becomes of it is decided inside the
// store call.
void library_delete_exercise_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(id, request, args.text("id"));
  change_library(app, request, state, [&](Lib l) { return lib::delete_exercise(l, id); });
}

// Like the preset command, it passes no time to the store.
void library_mark_exercise_played_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(id, request, args.text("id"));
  change_library(app, request, state, [&](Lib l) { return lib::mark_exercise_played(l, id); });
}

// ---- progress and practice logs ----

void library_exercise_progress_body(App&, Request& request, LibraryState& state, const Args& args) {
  // Entries of a single exercise are written without naming it, since the page already sent the id
  // it asked about.
  QUAV_ARG(id, request, args.text("id"));
  read_library(
      request, state, [&](Lib l) { return lib::read_exercise_progress(l, id); },
      [](const std::vector<lib::ProgressEntry>& entries) { return list_json(entries, progress_entry_json); });
}

void library_progress_entries_body(App&, Request& request, LibraryState& state, const Args&) {
  // Entries of all exercises come mixed in one list, so this uses the writer that adds the
  // exercise to each entry.
  read_library(
      request, state, [](Lib l) { return lib::list_progress_entries(l); },
      [](const std::vector<lib::ProgressEntry>& entries) {
        return list_json(entries, progress_entry_with_exercise_json);
      });
}

// The arguments are checked in the order id, bpm, rating, seconds, and the first bad one answers.
// A good request gets the new entry back, so the page can show it without reading the list again.
void library_add_progress_entry_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(id, request, args.text("id"));
  QUAV_ARG(bpm, request, args.u32("bpm"));
  QUAV_ARG(rating, request, read_rating(args, "rating"));
  QUAV_ARG(seconds, request, args.u32("seconds"));
  change_library(
      app, request, state, [&](Lib l) { return lib::add_progress_entry(l, id, bpm, rating, seconds); },
      progress_entry_json);
}

// The id names the exercise, not a progress entry; no command here removes a single entry.
void library_clear_progress_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(id, request, args.text("id"));
  change_library(app, request, state, [&](Lib l) { return lib::clear_exercise_progress(l, id); });
}

// The start is a signed 64-bit number while the length is an unsigned 32-bit count of seconds. The
// new log is not sent back: the answer is null.
void library_log_practice_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(played, request, read_played(args, "played"));
  QUAV_ARG(started_at, request, args.i64("startedAt"));
  QUAV_ARG(seconds, request, args.u32("seconds"));
  change_library(app, request, state, [&](Lib l) { return lib::insert_practice_log(l, played, started_at, seconds); });
}

// "from" is required and goes to the store query, so the handler itself filters nothing; a page
// that wants every log has to send an early enough value.
void library_practice_logs_body(App&, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(from, request, args.i64("from"));
  read_library(
      request, state, [&](Lib l) { return lib::list_practice_logs(l, from); },
      [](const std::vector<lib::PracticeLog>& logs) { return list_json(logs, practice_log_json); });
}

// ---- routines ----

void library_routines_body(App&, Request& request, LibraryState& state, const Args&) {
  // Routines have no folders, so the answer is a bare array and not an object with two lists.
  read_library(
      request, state, [](Lib l) { return lib::list_routines(l); },
      [](const std::vector<lib::Routine>& routines) { return list_json(routines, routine_json); });
}

// Steps are sent together with the name, so a routine is created in one store call and is never
// seen by other commands without its steps.
void library_create_routine_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(name, request, args.text("name"));
  QUAV_ARG(steps, request, read_routine_step_fields(args, "steps"));
  change_library(
      app, request, state, [&](Lib l) { return lib::insert_routine(l, name, steps); }, routine_json);
}

// Takes the full list of steps even when only the name changes, because both go to the store in
// the same call.
void library_update_routine_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(id, request, args.text("id"));
  QUAV_ARG(name, request, args.text("name"));
  QUAV_ARG(steps, request, read_routine_step_fields(args, "steps"));
  change_library(app, request, state, [&](Lib l) { return lib::update_routine(l, id, name, steps); });
}

// The step's id alone finds it, with no routine id, so changing one length does not need the whole
// list that library_update_routine takes.
void library_set_routine_step_minutes_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(step, request, args.text("stepId"));
  QUAV_ARG(minutes, request, args.u32("minutes"));
  change_library(app, request, state, [&](Lib l) { return lib::set_routine_step_minutes(l, step, minutes); });
}

// The page sends only the source's id; the answer is the copy, written like a newly created
// routine.
void library_duplicate_routine_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(id, request, args.text("id"));
  change_library(
      app, request, state, [&](Lib l) { return lib::duplicate_routine(l, id); }, routine_json);
}

// Leaves name and steps out of the request, so marking a routine cannot overwrite an edit made
// elsewhere.
void library_set_routine_favorite_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(id, request, args.text("id"));
  QUAV_ARG(favorite, request, args.boolean("favorite"));
  change_library(app, request, state, [&](Lib l) { return lib::set_routine_favorite(l, id, favorite); });
}

// Records that the routine was run, not how long; practised time goes through
// library_log_practice.
void library_mark_routine_run_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(id, request, args.text("id"));
  change_library(app, request, state, [&](Lib l) { return lib::mark_routine_run(l, id); });
}

// A success answers null, so the page has to remove the routine from view itself or reload on the
// event.
void library_delete_routine_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(id, request, args.text("id"));
  change_library(app, request, state, [&](Lib l) { return lib::delete_routine(l, id); });
}

// ---- chord progressions ----

void library_progressions_body(App&, Request& request, LibraryState& state, const Args&) {
  // The store's list is copied out as values under the lock; turning it into JSON happens
  // afterwards and does not hold up other commands.
  read_library(
      request, state, [](Lib l) { return lib::list_progressions(l); },
      [](const std::vector<lib::Progression>& list) { return list_json(list, progression_json); });
}

// Chords pass through read_block before the bars are read, so a refused block answers first. The
// stored progression is sent back because the request has no id for it.
void library_create_progression_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(name, request, args.text("name"));
  QUAV_ARG(chords, request, read_block(args, "chords"));
  QUAV_ARG(bars, request, args.u32("bars"));
  change_library(
      app, request, state, [&](Lib l) { return lib::insert_progression(l, name, chords, bars); }, progression_json);
}

// Replaces name, chords and bars together, using the same readers as creation, so both commands
// accept the same values.
void library_update_progression_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(id, request, args.text("id"));
  QUAV_ARG(name, request, args.text("name"));
  QUAV_ARG(chords, request, read_block(args, "chords"));
  QUAV_ARG(bars, request, args.u32("bars"));
  change_library(app, request, state, [&](Lib l) { return lib::update_progression(l, id, name, chords, bars); });
}

// Lets the page rename a progression without sending the chords and bars again.
void library_rename_progression_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(id, request, args.text("id"));
  QUAV_ARG(name, request, args.text("name"));
  change_library(app, request, state, [&](Lib l) { return lib::rename_progression(l, id, name); });
}

// Follows the common delete pattern: one id, null on success, and the event sent before the
// answer.
void library_delete_progression_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(id, request, args.text("id"));
  change_library(app, request, state, [&](Lib l) { return lib::delete_progression(l, id); });
}

// ---- user tunings ----

void library_tunings_body(App&, Request& request, LibraryState& state, const Args&) {
  // Like routines and progressions, user tunings come back as a bare array with no folders.
  read_library(
      request, state, [](Lib l) { return lib::list_user_tunings(l); },
      [](const std::vector<lib::CustomTuning>& list) { return list_json(list, tuning_json); });
}

// All values arrive under the single key "fields" and are read by the reader the update also uses,
// so one change there covers both commands.
void library_create_tuning_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(fields, request, read_tuning_fields(args, "fields"));
  change_library(
      app, request, state, [&](Lib l) { return lib::insert_user_tuning(l, fields); }, tuning_json);
}

// The id stands beside "fields", not inside it; putting it in the object leaves the required "id"
// argument missing.
void library_update_tuning_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(id, request, args.text("id"));
  QUAV_ARG(fields, request, read_tuning_fields(args, "fields"));
  change_library(app, request, state, [&](Lib l) { return lib::update_user_tuning(l, id, fields); });
}

// Handles only the user's own tunings, by id; nothing here looks for tabs or exercises that use
// the tuning.
void library_delete_tuning_body(App& app, Request& request, LibraryState& state, const Args& args) {
  QUAV_ARG(id, request, args.text("id"));
  change_library(app, request, state, [&](Lib l) { return lib::delete_user_tuning(l, id); });
}

}  // namespace

// Each line defines the public handler and ties it by name to its body: library_presets calls
// library_presets_body. These must stay outside the unnamed namespace, because a member of
// `handlers` can only be defined from a namespace that encloses it. A new command needs both a
// body above and a line here.
LIBRARY_HANDLER(library_presets)
LIBRARY_HANDLER(library_save_preset)
LIBRARY_HANDLER(library_update_preset)
LIBRARY_HANDLER(library_rename_preset)
LIBRARY_HANDLER(library_set_preset_favorite)
LIBRARY_HANDLER(library_move_preset)
LIBRARY_HANDLER(library_delete_preset)
LIBRARY_HANDLER(library_mark_preset_played)
LIBRARY_HANDLER(library_create_folder)
LIBRARY_HANDLER(library_rename_folder)
LIBRARY_HANDLER(library_delete_folder)
LIBRARY_HANDLER(library_tabs)
LIBRARY_HANDLER(library_edit_tab)
LIBRARY_HANDLER(library_move_tab)
LIBRARY_HANDLER(library_delete_tab)
LIBRARY_HANDLER(library_mark_tab_played)
LIBRARY_HANDLER(library_set_tab_favorite)
LIBRARY_HANDLER(library_set_tab_shown_track)
LIBRARY_HANDLER(library_set_tab_practice)
LIBRARY_HANDLER(library_set_tab_notes)
LIBRARY_HANDLER(library_set_tab_track_sound)
LIBRARY_HANDLER(library_set_tab_retuning)
LIBRARY_HANDLER(library_exercises)
LIBRARY_HANDLER(library_update_exercise)
LIBRARY_HANDLER(library_set_exercise_target)
LIBRARY_HANDLER(library_set_exercise_current_bpm)
LIBRARY_HANDLER(library_set_exercise_practice)
LIBRARY_HANDLER(library_set_exercise_retuning)
LIBRARY_HANDLER(library_set_exercise_favorite)
LIBRARY_HANDLER(library_move_exercise)
LIBRARY_HANDLER(library_delete_exercise)
LIBRARY_HANDLER(library_mark_exercise_played)
LIBRARY_HANDLER(library_exercise_progress)
LIBRARY_HANDLER(library_progress_entries)
LIBRARY_HANDLER(library_add_progress_entry)
LIBRARY_HANDLER(library_clear_progress)
LIBRARY_HANDLER(library_log_practice)
LIBRARY_HANDLER(library_practice_logs)
LIBRARY_HANDLER(library_routines)
LIBRARY_HANDLER(library_create_routine)
LIBRARY_HANDLER(library_update_routine)
LIBRARY_HANDLER(library_set_routine_step_minutes)
LIBRARY_HANDLER(library_duplicate_routine)
LIBRARY_HANDLER(library_set_routine_favorite)
LIBRARY_HANDLER(library_mark_routine_run)
LIBRARY_HANDLER(library_delete_routine)
LIBRARY_HANDLER(library_progressions)
LIBRARY_HANDLER(library_create_progression)
LIBRARY_HANDLER(library_update_progression)
LIBRARY_HANDLER(library_rename_progression)
LIBRARY_HANDLER(library_delete_progression)
LIBRARY_HANDLER(library_tunings)
LIBRARY_HANDLER(library_create_tuning)
LIBRARY_HANDLER(library_update_tuning)
LIBRARY_HANDLER(library_delete_tuning)

}  // namespace quav::app
