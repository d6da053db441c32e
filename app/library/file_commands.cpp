// The library commands that work on files: reading a file by path, reading, creating and
// duplicating an exercise's or a tab's file, and importing a tab. All run as tasks, so no file
// work holds up the main thread.
#include <filesystem>
#include <optional>

#include "app/library/commands.hpp"
#include "app/library/library_state.hpp"
#include "app/library/record_json.hpp"
#include "app/library/record_readers.hpp"
#include "library/exercise_store.hpp"
#include "library/files.hpp"
#include "library/tabs.hpp"

namespace quav::app {

namespace lib = quav::library;
using Lib = const lib::Library&;

namespace {

// Answers with raw bytes, not text, so zero bytes and bytes that aren't valid UTF-8 arrive
// unchanged. An empty file gives an empty answer, not a failure.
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
  // Filled from inside the callback, so it may be read only once a refusal has been ruled out.
  std::optional<lib::LibResult<std::filesystem::path>> path;
  if (auto refused = with_library(*state, [&](Lib l) { path.emplace(find(l, id)); }))
    return reject_read(request, ReadError{false, *refused});
  // Two layers are checked in turn: first whether the library could be used at all, then whether
  // it found a path for this id.
  if (!path->ok()) return reject_read(request, to_read_error(path->error()));
  // The file can be moved or deleted between the lookup and this read; that ends as a read error
  // like any other.
  auto content = lib::read_source_file(path->value());
  if (!content.ok()) return reject_read(request, to_read_error(content.error()));
  resolve_content(request, std::move(content).value());
}

}  // namespace

// The path comes from the caller and not from a record, so no library state is taken. Failures go
// out as plain text, not as the ReadError JSON of the other two reads.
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
  // The lambda captures fields and source by reference, so it must have run before this handler
  // returns. On success exercise_json turns the new exercise into the answer.
  change_library(
      app, request, *state, [&](Lib l) { return lib::create_exercise(l, fields, source); }, exercise_json);
}

// Doesn't go through change_library: failures are sent as ReadError JSON, so the handler checks
// both layers and announces the change itself.
void handlers::library_duplicate_exercise(App& app, Request& request, const Command&) {
  auto state = take_state<LibraryState>(app, request, "state");
  if (!state) return;
  const Args args = request.args();
  QUAV_ARG(id, request, args.text("id"));
  std::optional<lib::LibResult<lib::Exercise>> copy;
  if (auto refused = with_library(*state, [&](Lib l) { copy.emplace(lib::duplicate_exercise(l, id)); }))
    return reject_read(request, ReadError{false, *refused});
  if (!copy->ok()) return reject_read(request, to_read_error(copy->error()));
  // Reached only when the copy exists, so a failed duplicate announces nothing. The event goes out
  // before the answer and after the callback has ended.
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
  // A missing folderId is passed on to import_tab as an empty optional, not as an error.
  QUAV_ARG(folder, request, args.optional_text("folderId"));
  change_library(
      app, request, *state, [&](Lib l) { return lib::import_tab(l, path, title, artist, folder); }, tab_json);
}

}  // namespace quav::app
