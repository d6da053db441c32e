// The library commands that work on files: reading a file by path, reading, creating and
// duplicating an exercise's or a tab's file, and importing a tab. All run as tasks, so no file
// work holds up the main thread.
#include <filesystem>

#include "app/library/commands.hpp"
#include "app/library/library_state.hpp"
#include "app/library/record_json.hpp"
#include "app/library/record_readers.hpp"
#include "library/exercise_store.hpp"
#include "library/files.hpp"
#include "library/folders.hpp"
#include "library/library.hpp"
#include "library/tabs.hpp"

namespace quav::app {

namespace lib = quav::library;
using Lib = const lib::Library&;

namespace {

void resolve_content(Request& request, std::string content) {
  request.resolve_bytes(std::vector<std::uint8_t>(content.begin(), content.end()));
}

void reject_read(Request& request, const ReadError& e) { request.reply.reject(read_error_json(e)); }

// Finds a file under the lock, then reads it without holding it. Every failure is a ReadError.
template <class Find>
void read_library_file(App& app, Request& request, Find&& find) {
  auto state = take_state<LibraryState>(app, request, "state");
  if (!state) return;
  const Args args = request.args();
  QUAV_ARG(id, request, args.text("id"));
  std::optional<lib::LibResult<std::filesystem::path>> path;
  if (auto refused = with_library(*state, [&](Lib l) { path.emplace(find(l, id)); }))
    return reject_read(request, ReadError{false, *refused});
  if (!path->ok()) return reject_read(request, to_read_error(path->error()));
  auto content = lib::read_source_file(path->value());
  if (!content.ok()) return reject_read(request, to_read_error(content.error()));
  resolve_content(request, std::move(content).value());
}

// A new exercise from the fields and, for a tab exercise, a copy of its source's file.
lib::LibResult<lib::Exercise> create_exercise(Lib l, const lib::ExerciseFields& fields,
                                              const std::optional<ExerciseSource>& source) {
  auto made = lib::new_exercise_record(fields, std::nullopt);
  if (!made.ok()) return made;
  lib::Exercise exercise = std::move(made).value();
  const bool is_tab = lib::content_kind(exercise.content) == lib::ContentKind::Tab;
  if (is_tab != source.has_value()) return lib::fail(lib::LibraryErrorKind::ExerciseOutOfRange);
  auto tuning = lib::check_tuning_to_play_in(l, exercise.content, nullptr);
  if (!tuning.ok()) return lib::fail(std::move(tuning).error());
  if (!*tuning) return lib::fail(lib::LibraryErrorKind::ExerciseOutOfRange);
  if (source) {
    std::filesystem::path file;
    if (const auto* tab = std::get_if<SourceTab>(&*source)) {
      auto found = lib::read_tab(l, tab->id);
      if (!found.ok()) return lib::fail(std::move(found).error());
      if (*found) exercise.retuning = (*found)->retuning;
      auto tab_file = lib::tab_file_path(l, tab->id);
      if (!tab_file.ok()) return lib::fail(std::move(tab_file).error());
      file = std::move(tab_file).value();
    } else {
      file = std::get<std::filesystem::path>(*source);
    }
    auto stored = lib::store_exercise_file(l, exercise.id, file);
    if (!stored.ok()) return lib::fail(std::move(stored).error());
    exercise.file_name = std::move(stored).value();
  }
  auto inserted = lib::insert_exercise(l, exercise);
  if (!inserted.ok()) {
    lib::remove_exercise_file(l, exercise.file_name);
    return lib::fail(std::move(inserted).error());
  }
  return exercise;
}

// The user's own copy: a new id and file, " copy" after the name, not a favourite, never played,
// from no pack; everything else as the source has it.
lib::LibResult<lib::Exercise> duplicate_exercise(Lib l, const std::string& id) {
  auto found = lib::read_exercise(l, id);
  if (!found.ok()) return lib::fail(std::move(found).error());
  if (!*found) return lib::fail(lib::LibraryError::not_found());
  lib::Exercise copy = std::move(**found);
  const auto source_id = copy.id;
  copy.id = lib::new_id();
  if (copy.file_name) {
    auto path = lib::exercise_file_path(l, source_id);
    if (!path.ok()) return lib::fail(std::move(path).error());
    auto stored = lib::store_exercise_file(l, copy.id, *path);
    if (!stored.ok()) return lib::fail(std::move(stored).error());
    copy.file_name = std::move(stored).value();
  }
  copy.name += " copy";
  copy.favorite = false;
  copy.created_at = lib::now_ms();
  copy.last_played_at.reset();
  copy.best_good_bpm.reset();
  copy.routine_count = 0;
  copy.pack.reset();
  auto inserted = lib::insert_exercise(l, copy);
  if (!inserted.ok()) {
    lib::remove_exercise_file(l, copy.file_name);
    return lib::fail(std::move(inserted).error());
  }
  return copy;
}

struct TabImport {
  std::filesystem::path path;
  std::string title;
  std::string artist;
  std::optional<std::string> folder_id;
};

lib::LibResult<lib::Tab> import_tab(Lib l, const TabImport& in) {
  lib::NewTab tab;
  tab.title = lib::trimmed(in.title);
  tab.artist = lib::trimmed(in.artist);
  if (tab.title.empty()) return lib::fail(lib::LibraryErrorKind::BlankName);
  if (in.folder_id) {
    auto ours = lib::folder_in_collection(l, *in.folder_id, lib::Collection::Tabs);
    if (!ours.ok()) return lib::fail(std::move(ours).error());
    if (!*ours) return lib::fail(lib::LibraryErrorKind::FolderNotInLibrary);
  }
  auto stored = lib::store_tab_file(l, in.path);
  if (!stored.ok()) return lib::fail(std::move(stored).error());
  tab.id = lib::new_id();
  tab.folder_id = in.folder_id;
  tab.file_name = std::move(stored).value();
  tab.created_at = lib::now_ms();
  auto remove_copy = [&] {
    std::error_code ec;
    std::filesystem::remove(l.tabs_folder / tab.file_name, ec);
  };
  auto inserted = lib::insert_tab(l, tab);
  if (!inserted.ok()) {
    remove_copy();
    return lib::fail(std::move(inserted).error());
  }
  // The answer is the row as written, not read back.
  lib::Tab out;
  out.id = std::move(tab.id);
  out.folder_id = std::move(tab.folder_id);
  out.title = std::move(tab.title);
  out.artist = std::move(tab.artist);
  out.file_name = std::move(tab.file_name);
  out.created_at = tab.created_at;
  out.practice.speed_percent = tab.speed_percent;
  out.practice.count_in = tab.count_in;
  out.practice.click = tab.click;
  out.practice.loop_on = tab.loop_on;
  return out;
}

}  // namespace

void handlers::library_read_file(App&, Request& request, const Command&) {
  const Args args = request.args();
  QUAV_ARG(path, request, read_user_path(args, "path"));
  auto content = lib::read_source_file(path);
  if (!content.ok()) return request.fail(content.error().text());
  resolve_content(request, std::move(content).value());
}

void handlers::library_read_exercise(App& app, Request& request, const Command&) {
  read_library_file(app, request, [](Lib l, const std::string& id) { return lib::exercise_file_path(l, id); });
}

void handlers::library_read_tab(App& app, Request& request, const Command&) {
  read_library_file(app, request, [](Lib l, const std::string& id) { return lib::tab_file_path(l, id); });
}

void handlers::library_create_exercise(App& app, Request& request, const Command&) {
  auto state = take_state<LibraryState>(app, request, "state");
  if (!state) return;
  const Args args = request.args();
  QUAV_ARG(fields, request, read_exercise_fields(args, "fields"));
  QUAV_ARG(source, request, read_exercise_source(args, "source"));
  change_library(
      app, request, *state, [&](Lib l) { return create_exercise(l, fields, source); }, exercise_json);
}

void handlers::library_duplicate_exercise(App& app, Request& request, const Command&) {
  auto state = take_state<LibraryState>(app, request, "state");
  if (!state) return;
  const Args args = request.args();
  QUAV_ARG(id, request, args.text("id"));
  std::optional<lib::LibResult<lib::Exercise>> copy;
  if (auto refused = with_library(*state, [&](Lib l) { copy.emplace(duplicate_exercise(l, id)); }))
    return reject_read(request, ReadError{false, *refused});
  if (!copy->ok()) return reject_read(request, to_read_error(copy->error()));
  app.emit(kLibraryChanged, nullptr);
  request.resolve(exercise_json(copy->value()));
}

void handlers::library_import_tab(App& app, Request& request, const Command&) {
  auto state = take_state<LibraryState>(app, request, "state");
  if (!state) return;
  const Args args = request.args();
  QUAV_ARG(path, request, read_user_path(args, "path"));
  QUAV_ARG(title, request, args.text("title"));
  QUAV_ARG(artist, request, args.text("artist"));
  QUAV_ARG(folder, request, args.optional_text("folderId"));
  const TabImport in{std::move(path), std::move(title), std::move(artist), std::move(folder)};
  change_library(
      app, request, *state, [&](Lib l) { return import_tab(l, in); }, tab_json);
}

}  // namespace quav::app
