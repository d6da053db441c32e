#pragma once
// The library commands: the frame they share and their handlers.
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "app/dispatch.hpp"
#include "app/library.hpp"
#include "library/error.hpp"

namespace quav::app {

inline constexpr const char* kLibraryChanged = "library-changed";

// Answers a store result: the JSON `write` makes of its value (null for nothing), or its error's text.
template <class T, class W>
void answer_store(Request& request, const library::LibResult<T>& result, W&& write) {
  if (!result.ok()) return request.fail(result.error().text());
  if constexpr (std::is_void_v<T>) {
    request.resolve();
  } else {
    request.resolve(write(result.value()));
  }
}

struct NullAnswer {
  template <class T>
  nlohmann::ordered_json operator()(const T&) const {
    return nullptr;
  }
};

// A command that can change the library: its store work runs under the lock; a poisoned lock or a
// library that failed to open answers without an event; otherwise "library-changed" goes out once
// the lock is released, whatever the work's outcome, and before the answer.
template <class Op, class Write = NullAnswer>
void change_library(App& app, Request& request, LibraryState& state, Op&& op, Write&& write = {}) {
  std::optional<std::invoke_result_t<Op&, const library::Library&>> result;
  if (auto refused = with_library(state, [&](const library::Library& l) { result.emplace(op(l)); }))
    return request.fail(*refused);
  app.emit(kLibraryChanged, nullptr);
  answer_store(request, *result, write);
}

// A command that only reads: no event, and the answer is written after the lock is released.
template <class Op, class Write>
void read_library(Request& request, LibraryState& state, Op&& op, Write&& write) {
  std::optional<std::invoke_result_t<Op&, const library::Library&>> result;
  if (auto refused = with_library(state, [&](const library::Library& l) { result.emplace(op(l)); }))
    return request.fail(*refused);
  answer_store(request, *result, write);
}

namespace handlers {
// metronome presets
void library_presets(App&, Request&, const Command&);
void library_save_preset(App&, Request&, const Command&);
void library_update_preset(App&, Request&, const Command&);
void library_rename_preset(App&, Request&, const Command&);
void library_set_preset_favorite(App&, Request&, const Command&);
void library_move_preset(App&, Request&, const Command&);
void library_delete_preset(App&, Request&, const Command&);
// folders
void library_create_folder(App&, Request&, const Command&);
void library_rename_folder(App&, Request&, const Command&);
void library_delete_folder(App&, Request&, const Command&);
// tabs
void library_tabs(App&, Request&, const Command&);
void library_edit_tab(App&, Request&, const Command&);
void library_move_tab(App&, Request&, const Command&);
void library_delete_tab(App&, Request&, const Command&);
void library_mark_tab_played(App&, Request&, const Command&);
void library_set_tab_shown_track(App&, Request&, const Command&);
void library_set_tab_practice(App&, Request&, const Command&);
void library_set_tab_notes(App&, Request&, const Command&);
void library_set_tab_track_sound(App&, Request&, const Command&);
void library_set_tab_retuning(App&, Request&, const Command&);
// exercises
void library_exercises(App&, Request&, const Command&);
void library_update_exercise(App&, Request&, const Command&);
void library_set_exercise_target(App&, Request&, const Command&);
void library_set_exercise_retuning(App&, Request&, const Command&);
void library_set_exercise_favorite(App&, Request&, const Command&);
void library_move_exercise(App&, Request&, const Command&);
void library_delete_exercise(App&, Request&, const Command&);
void library_mark_exercise_played(App&, Request&, const Command&);
// progress and practice logs
void library_exercise_progress(App&, Request&, const Command&);
void library_progress_entries(App&, Request&, const Command&);
void library_add_progress_entry(App&, Request&, const Command&);
void library_log_practice(App&, Request&, const Command&);
void library_practice_logs(App&, Request&, const Command&);
// routines
void library_routines(App&, Request&, const Command&);
void library_create_routine(App&, Request&, const Command&);
void library_update_routine(App&, Request&, const Command&);
void library_set_routine_step_minutes(App&, Request&, const Command&);
void library_duplicate_routine(App&, Request&, const Command&);
void library_set_routine_favorite(App&, Request&, const Command&);
void library_mark_routine_run(App&, Request&, const Command&);
void library_delete_routine(App&, Request&, const Command&);
// chord progressions
void library_progressions(App&, Request&, const Command&);
void library_create_progression(App&, Request&, const Command&);
void library_update_progression(App&, Request&, const Command&);
void library_rename_progression(App&, Request&, const Command&);
void library_delete_progression(App&, Request&, const Command&);
// user tunings
void library_tunings(App&, Request&, const Command&);
void library_create_tuning(App&, Request&, const Command&);
void library_update_tuning(App&, Request&, const Command&);
void library_delete_tuning(App&, Request&, const Command&);
// files: reads, copies and imports (tasks)
void library_read_file(App&, Request&, const Command&);
void library_read_exercise(App&, Request&, const Command&);
void library_create_exercise(App&, Request&, const Command&);
void library_duplicate_exercise(App&, Request&, const Command&);
void library_read_tab(App&, Request&, const Command&);
void library_import_tab(App&, Request&, const Command&);
// folder listings for imports (blocking pool)
void library_path_kinds(App&, Request&, const Command&);
void library_folder_files(App&, Request&, const Command&);
}  // namespace handlers

}  // namespace quav::app
