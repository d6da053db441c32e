/*
 * Takes a command name and body from the host, finds the matching row in a constant table and runs
 * that row's handler. The callback set by install_dispatcher wraps the call in a Request and gives
 * it to invoke_handler, which looks the name up with find_command and passes row and request to
 * dispatch_command. That function runs the handler at once or hands it to the app's runtime, as
 * the row says. Each of these ways goes through run_guarded, which turns an exception into a
 * failed reply. Lookups share one index, built on first use and only read after that.
 */
#include "app/dispatch.hpp"

#include <array>
#include <cstring>
#include <exception>

#include "app/audio.hpp"
#include "app/crash.hpp"
#include "app/library_commands.hpp"
#include "app/playback.hpp"
#include "app/sharing.hpp"
#include "shell/log.hpp"

namespace quav::app {

namespace {

using namespace handlers;
// The second column of the table decides where a handler runs. A Main handler finishes before
// dispatch_command returns, so a slow one holds up the thread that delivered the call. Task and
// Blocking handlers go to the runtime and may still be running after the call has returned.
constexpr Exec M = Exec::Main;
constexpr Exec T = Exec::Task;
constexpr Exec B = Exec::Blocking;

// Parameters of the commands whose owners are not in this build (the handler decodes them all, so a
// call's argument errors are the ones it will always have); the inline ones decode their own.
// "@kind:param" is a managed state; "key:type" an argument (see unavailable.cpp for the types).
constexpr Command kCommands[] = {
    // application shell
    {"platform", M, platform, ""},
    {"features", M, features, ""},
    {"set_sidebar_menu", M, set_sidebar_menu, ""},
    {"set_zoom_menu", M, set_zoom_menu, ""},
    // library: metronome presets
    {"library_presets", M, library_presets, "@library:state"},
    {"library_save_preset", M, library_save_preset, "@library:state name:s settings:r"},
    {"library_update_preset", M, library_update_preset, "@library:state id:s settings:r"},
    {"library_rename_preset", M, library_rename_preset, "@library:state id:s name:s"},
    {"library_set_preset_favorite", M, library_set_preset_favorite, "@library:state id:s favorite:b"},
    {"library_move_preset", M, library_move_preset, "@library:state id:s folderId:s?"},
    {"library_delete_preset", M, library_delete_preset, "@library:state id:s"},
    {"library_mark_preset_played", M, library_mark_preset_played, ""},
    // library: folders
    {"library_create_folder", M, library_create_folder, "@library:state collection:e=presets|tabs|exercises name:s"},
    {"library_rename_folder", M, library_rename_folder, "@library:state id:s name:s"},
    {"library_delete_folder", M, library_delete_folder, "@library:state id:s items:[s]?"},
    // library: tabs
    {"library_tabs", M, library_tabs, "@library:state"},
    {"library_edit_tab", M, library_edit_tab, "@library:state id:s title:s artist:s"},
    {"library_move_tab", M, library_move_tab, "@library:state id:s folderId:s?"},
    {"library_delete_tab", M, library_delete_tab, "@library:state id:s"},
    {"library_mark_tab_played", M, library_mark_tab_played, "@library:state id:s"},
    {"library_set_tab_favorite", M, library_set_tab_favorite, ""},
    {"library_set_tab_shown_track", M, library_set_tab_shown_track, "@library:state id:s track:u32"},
    {"library_set_tab_practice", M, library_set_tab_practice, "@library:state id:s practice:r"},
    {"library_set_tab_notes", M, library_set_tab_notes, "@library:state id:s notes:s"},
    {"library_set_tab_track_sound", M, library_set_tab_track_sound, "@library:state id:s sound:r"},
    {"library_set_tab_retuning", M, library_set_tab_retuning, "@library:state id:s retuning:r?"},
    // library: exercises
    {"library_exercises", M, library_exercises, "@library:state"},
    {"library_update_exercise", M, library_update_exercise, "@library:state id:s fields:r"},
    {"library_set_exercise_target", M, library_set_exercise_target, "@library:state id:s targetBpm:u32"},
    {"library_set_exercise_current_bpm", M, library_set_exercise_current_bpm, ""},
    {"library_set_exercise_practice", M, library_set_exercise_practice, ""},
    {"library_set_exercise_retuning", M, library_set_exercise_retuning, "@library:state id:s retuning:r?"},
    {"library_set_exercise_favorite", M, library_set_exercise_favorite, "@library:state id:s favorite:b"},
    {"library_move_exercise", M, library_move_exercise, "@library:state id:s folderId:s?"},
    {"library_delete_exercise", M, library_delete_exercise, "@library:state id:s"},
    {"library_mark_exercise_played", M, library_mark_exercise_played, "@library:state id:s"},
    // library: progress and practice logs
    {"library_exercise_progress", M, library_exercise_progress, "@library:state id:s"},
    {"library_progress_entries", M, library_progress_entries, "@library:state"},
    {"library_add_progress_entry", M, library_add_progress_entry, "@library:state id:s bpm:u32 rating:e=good|medium|bad seconds:u32"},
    {"library_clear_progress", M, library_clear_progress, ""},
    {"library_log_practice", M, library_log_practice, "@library:state played:r startedAt:i64 seconds:u32"},
    {"library_practice_logs", M, library_practice_logs, "@library:state from:i64"},
    // library: routines
    {"library_routines", M, library_routines, "@library:state"},
    {"library_create_routine", M, library_create_routine, "@library:state name:s steps:[r]"},
    {"library_update_routine", M, library_update_routine, "@library:state id:s name:s steps:[r]"},
    {"library_set_routine_step_minutes", M, library_set_routine_step_minutes, "@library:state stepId:s minutes:u32"},
    {"library_duplicate_routine", M, library_duplicate_routine, "@library:state id:s"},
    {"library_set_routine_favorite", M, library_set_routine_favorite, "@library:state id:s favorite:b"},
    {"library_mark_routine_run", M, library_mark_routine_run, "@library:state id:s"},
    {"library_delete_routine", M, library_delete_routine, "@library:state id:s"},
    // library: chord progressions
    {"library_progressions", M, library_progressions, "@library:state"},
    {"library_create_progression", M, library_create_progression, "@library:state name:s chords:[r] bars:u32"},
    {"library_update_progression", M, library_update_progression, "@library:state id:s name:s chords:[r] bars:u32"},
    {"library_rename_progression", M, library_rename_progression, "@library:state id:s name:s"},
    {"library_delete_progression", M, library_delete_progression, "@library:state id:s"},
    // library: tunings
    {"library_tunings", M, library_tunings, "@library:state"},
    {"library_create_tuning", M, library_create_tuning, "@library:state fields:r"},
    {"library_update_tuning", M, library_update_tuning, "@library:state id:s fields:r"},
    {"library_delete_tuning", M, library_delete_tuning, "@library:state id:s"},
    // library: files handed over, file reads and listings
    {"library_take_opened_files", M, library_take_opened_files, ""},
    {"library_read_file", T, library_read_file, "path:p"},
    {"library_read_exercise", T, library_read_exercise, "@library:state id:s"},
    {"library_create_exercise", T, library_create_exercise, "@library:state fields:r source:r?"},
    {"library_duplicate_exercise", T, library_duplicate_exercise, "@library:state id:s"},
    {"library_path_kinds", B, library_path_kinds, "paths:[p]"},
    {"library_folder_files", B, library_folder_files, "path:p extensions:[s] limit:n"},
    // playback and audio control
    {"engine_play", M, engine_play, "@audio:state"},
    {"engine_play_with_count_in", M, engine_play_with_count_in, "@audio:state atTick:u64 beats:u32 beatMs:f64 leadMs:f64"},
    {"engine_pause", M, engine_pause, "@audio:state"},
    {"engine_stop", M, engine_stop, "@audio:state toTick:u64"},
    {"engine_seek", M, engine_seek, "@audio:state tick:u64"},
    {"engine_set_speed", M, engine_set_speed, "@audio:state scale:f64"},
    {"engine_set_loop", M, engine_set_loop, "@audio:state startTick:u64 endTick:u64"},
    {"engine_clear_loop", M, engine_clear_loop, ""},
    {"engine_set_click", M, engine_set_click, "@audio:state on:b"},
    {"engine_set_click_subdivision", M, engine_set_click_subdivision, "@audio:state subdivision:e=none|eighth|triplet"},
    {"engine_set_audible_channels", M, engine_set_audible_channels, "@audio:state channels:[u8]"},
    {"engine_set_channel_gain", M, engine_set_channel_gain, "@audio:state channel:u8 gain:f32"},
    {"engine_set_volume", M, engine_set_volume, "@audio:state volume:f32"},
    {"engine_set_click_gain", M, engine_set_click_gain, ""},
    {"engine_set_drone", M, engine_set_drone, "@audio:state drone:r?"},
    {"engine_audition", M, engine_audition, "@audio:state notes:[r] target:r?"},
    {"engine_audition_stop", M, engine_audition_stop, "@audio:state"},
    {"engine_now_ms", M, engine_now_ms, ""},
    {"metronome_start", M, metronome_start, "@audio:state settings:r"},
    {"metronome_update", M, metronome_update, "@audio:state settings:r"},
    {"metronome_stop", M, metronome_stop, ""},
    {"audio_output", M, audio_output, "@audio:state"},
    {"audio_choose_device", M, audio_choose_device, "@audio:state device:r?"},
    {"audio_choose_latency", M, audio_choose_latency, "@audio:state bufferFrames:u32"},
    {"engine_load", T, engine_load, "@audio:state @loads:loads piece:r generation:u64"},
    // tabs and notation
    {"tab_text_encoding", M, tab_text_encoding, ""},
    {"library_import_tab", T, library_import_tab, "@library:state path:p title:s artist:s folderId:s?"},
    {"library_read_tab", T, library_read_tab, "@library:state id:s"},
    // sound packs
    {"beats_kit_pack", M, beats_kit_pack, ""},
    {"packs_index", T, unavailable, "@sounds:sounds"},
    {"packs_prepare", B, unavailable, "slots:[r] tones:[r]? owner:e?=tab|reference"},
    // tuner
    {"tuner_start", T, unavailable, "@tuner:tuner"},
    {"tuner_stop", T, unavailable, ""},
    {"tuner_choose_input", T, unavailable, "@tuner:tuner id:s?"},
    {"tuner_open_settings", T, unavailable, ""},
    // marketplace
    {"marketplace_packs_in_library", M, unavailable, "@library:library"},
    {"marketplace_catalogue", B, unavailable, "@market"},
    {"marketplace_page", B, unavailable, "@market page:r"},
    {"marketplace_image", B, unavailable, "@market name:s"},
    {"marketplace_pack_lines", B, unavailable, "@market pack:s"},
    {"marketplace_exercise_file", B, unavailable, "@market pack:s item:s why:e=listen|settings"},
    {"marketplace_add", B, unavailable, "@market id:s practices:r"},
    // usage analytics and consent
    {"sharing_state", M, sharing_state, ""},
    {"usage_event", T, unavailable, "@usage:usage @sharing:sharing name:s props:r? screen:s?"},
    {"usage_screen", T, unavailable, "@usage:usage @sharing:sharing screen:s"},
    {"sharing_open_notice", T, sharing_open_notice, ""},
    {"sharing_answer", B, sharing_answer, ""},
    {"interface_language", B, interface_language, ""},
    // problem reports
    {"crash_pending", M, crash_pending, ""},
    {"crash_dismiss", M, crash_dismiss, ""},
    {"feature_request_send", T, unavailable, "@reports:reports description:s email:s"},
    {"error_report", B, unavailable, "@sharing:sharing @errorreports:reports error:r"},
    {"report_preview", B, unavailable, "@reports:reports @pending:pending request:r"},
    {"report_send", B, unavailable, "@library:library @reports:reports @pending:pending request:r"},
    // updates and What's New
    {"update_state", M, update_state, ""},
    {"check_for_updates", M, check_for_updates, ""},
    {"restart_to_update", M, restart_to_update, ""},
    {"whats_new_seen", T, unavailable, "@whatsnew:state"},
    {"whats_new", B, unavailable, ""},
    {"whats_new_running", B, unavailable, ""},
};

// The longest names in the table, such as library_set_exercise_current_bpm, have exactly 32
// characters. A longer name would be neither indexed nor found, so this has to grow before such a
// row is added.
constexpr std::size_t kMaxName = 32;

// The table's entries grouped by name length, built once.
struct Index {
  // Holds pointers into kCommands, not copies, which works because the table lives as long as the
  // program. A slot left unfilled stays null and lies past the last boundary in start, so a lookup
  // does not reach it.
  std::array<const Command*, std::size(kCommands)> by_length{};
  std::array<std::uint16_t, kMaxName + 2> start{};  // entries of length n are [start[n], start[n+1])
  // Goes through the whole table once for each length from 0 to 32 and appends the rows that fit,
  // so rows of equal length keep their table order. For example, no name is shorter than 8
  // characters and only platform and features have 8, so start[8] is 0, start[9] is 2 and those
  // two rows fill slots 0 and 1.
  Index() {
    std::size_t k = 0;
    for (std::size_t n = 0; n <= kMaxName; ++n) {
      start[n] = static_cast<std::uint16_t>(k);
      for (const auto& c : kCommands)
        if (c.name.size() == n) by_length[k++] = &c;
    }
    // Closes the last group. Without this extra boundary, names of 32 characters would have no end
    // to their range, since a lookup reads start[n + 1].
    start[kMaxName + 1] = static_cast<std::uint16_t>(k);
  }
};

// The local static is built by the first caller, and the language makes other threads wait until
// that is done. Handlers on runtime threads can therefore look up commands too without a lock of
// their own.
const Index& index() {
  static const Index i;
  return i;
}

// Rethrowing is the way to get from an exception_ptr back to a typed exception. The text is copied
// into the returned string, so it stays valid after the exception is gone.
std::string exception_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    // Reached when the thrown object does not derive from std::exception, such as a thrown
    // integer, and so offers no what().
    return "(no message)";
  }
}

// A handler that throws still answers, and the failure is kept like any other panic of the run.
void run_guarded(App& app, const Command& c, Request& request) {
  // Nothing thrown by the handler leaves this block. On the Main path it would otherwise pass up
  // through dispatch_command into the host's callback, and on the other two into the runtime, with
  // no failure reply sent from here.
  try {
    c.handler(app, request, c);
  } catch (...) {
    // The same text goes to the log, the panic record and the reply, so the three can be matched
    // up. The reply comes last, after the failure has been passed to the log and the record.
    std::string message = exception_text(std::current_exception());
    shell::log_error("quavelin_lib", "the command " + request.name + " failed: " + message);
    record_panic(message, "command " + request.name);
    request.fail("the command failed: " + message);
  }
}

}  // namespace

// Gives the rows in the order they are written above, not in index order. The span refers to
// static storage and stays valid for the whole run.
std::span<const Command> command_table() { return kCommands; }

// Matches the whole name, case included, and answers null when there is no such command. If a name
// stood in the table twice, the first row would win, because the index keeps table order. The
// returned pointer stays valid for the whole run.
const Command* find_command(std::string_view name) {
  const std::size_t n = name.size();
  // Turns away lengths that no row has: the names run from 8 to 32 characters, with none of 30 or
  // 31. The upper bound also keeps start[n + 1] inside its array. A new command with one of the
  // excluded lengths needs this test changed as well, or it will be listed in the table and still
  // not be found.
  if (n < 8 || n > kMaxName || n == 30 || n == 31) return nullptr;
  const Index& i = index();
  // Only names of the same length are compared, so memcmp over n bytes reads neither side past its
  // end and needs no terminator. For platform the loop covers slots 0 and 1 and stops at the
  // first; an unknown name of 8 characters costs two comparisons.
  for (std::size_t k = i.start[n]; k < i.start[n + 1]; ++k)
    if (std::memcmp(i.by_length[k]->name.data(), name.data(), n) == 0) return i.by_length[k];
  return nullptr;
}

// False means the name is unknown and the request has not been touched, so the caller can still
// answer through it. True means the request was handed on; it does not tell whether the handler
// succeeded or has even started.
bool invoke_handler(App& app, Request&& request) {
  const Command* c = find_command(request.name);
  if (!c) return false;
  dispatch_command(app, *c, std::move(request));
  return true;
}

// For the two runtime paths the command is kept as a pointer beyond this call, so it must outlive
// the task. Rows from find_command do; a Command built on the caller's stack would not.
void dispatch_command(App& app, const Command& command, Request&& request) {
  const Command* c = &command;
  switch (c->exec) {
    case Exec::Main:
      // The request is used in place here, not moved, since the handler is done with this call
      // before the function returns.
      run_guarded(app, *c, request);
      break;
    case Exec::Task:
      // The request moves into the closure because the caller's own object may be gone by the time
      // the task runs. The closure is mutable since run_guarded takes the request by non-const
      // reference. The app is held by reference, so it has to outlive the tasks it spawns.
      app.runtime().spawn([&app, c, r = std::move(request)]() mutable { run_guarded(app, *c, r); });
      break;
    case Exec::Blocking:
      // Same ownership as the Task case, but through spawn_blocking, the runtime's separate entry
      // for handlers that hold their thread while they work.
      app.runtime().spawn_blocking([&app, c, r = std::move(request)]() mutable { run_guarded(app, *c, r); });
      break;
  }
}

// The callback keeps a reference to the app, so the app must stay alive for as long as the host
// can deliver commands.
void install_dispatcher(App& app) {
  app.host().set_command_handler([&app](std::string name, shell::CommandBody body, shell::Reply reply) {
    Request request{std::move(name), std::move(body), std::move(reply)};
    // Using the request after std::move is valid here: the cast alone moves nothing, and
    // invoke_handler passes the request on only when it has found the command. On false the name
    // and the reply are still in place for the error.
    if (!invoke_handler(app, std::move(request))) request.fail("Command " + request.name + " not found");
  });
}

// Builds the message for a handler whose managed state is absent, with the parameter name before
// the command name. For library_presets and state it begins: state not managed for field `state`
// on command `library_presets`.
std::string state_error(std::string_view command, std::string_view param) {
  std::string s = "state not managed for field `";
  s.append(param).append("` on command `").append(command).append("`. You must call `.manage()` before using this command");
  return s;
}

}  // namespace quav::app
