/*
 * Implements the backend that wraps an opened library store, and the function that opens one. Each
 * update first checks that a store exists, then passes the call on and reduces the store's error
 * to its text, so callers see only a Status. Nothing here takes a lock; the caller must already
 * hold the one around the backend.
 */
#include "app/library/library.hpp"

#include "library/exercise_store.hpp"
#include "library/exercises.hpp"
#include "library/presets.hpp"
#include "library/progress.hpp"
#include "library/tabs.hpp"

namespace quav::app {

namespace {

Status text_status(const library::LibStatus& s) {
  if (s.ok()) return {};
  return err(s.error().text());
}

}  // namespace

Status LibraryBackend::set_tab_favorite(std::string_view id, bool favorite) {
  if (!store_) return err(kNotAvailable);
  return text_status(library::set_tab_favorite(*store_, id, favorite));
}

Status LibraryBackend::mark_preset_played(std::string_view id, std::uint64_t) {
  // The store stamps the time itself, inside its statement.
  if (!store_) return err(kNotAvailable);
  return text_status(library::mark_preset_played(*store_, id));
}

Status LibraryBackend::clear_progress(std::string_view id) {
  if (!store_) return err(kNotAvailable);
  return text_status(library::clear_exercise_progress(*store_, id));
}

// The practice JSON is turned into the store's own type first, so JSON that cannot be read returns
// its error before the store is touched.
Status LibraryBackend::set_exercise_practice(std::string_view id, const nlohmann::json& practice) {
  if (!store_) return err(kNotAvailable);
  auto read = library::read_exercise_practice(practice);
  if (!read.ok()) return err(read.error());
  return text_status(library::set_exercise_practice(*store_, id, *read));
}

Status LibraryBackend::set_exercise_current_bpm(std::string_view id, std::uint32_t bpm) {
  if (!store_) return err(kNotAvailable);
  return text_status(library::set_exercise_current_bpm(*store_, id, bpm));
}

Result<std::unique_ptr<LibraryBackend>> open_library_backend(const std::filesystem::path& folder) {
  auto opened = library::open_library(folder);
  if (!opened.ok()) return err(opened.error().text());
  // The opened library moves into the backend, which the caller then owns.
  return std::make_unique<LibraryBackend>(std::move(opened).value());
}

// Only the last extension counts: "Song.GP5" gives "gp5" and "a.gp.txt" gives nothing. A name
// whose only dot comes first, such as ".gp", counts as having no extension.
std::optional<std::string> lowercase_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const char* known : {"gp", "gp3", "gp4", "gp5", "gpx"})
    if (ext == known) return ext;
  return std::nullopt;
}

}  // namespace quav::app
