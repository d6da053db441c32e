/*
 * Opens the library store in a folder and reduces a failure to its text.
 */
#include "app/library/library_state.hpp"

namespace quav::app {

Result<library::Library> open_library_store(const std::filesystem::path& folder) {
  auto opened = library::open_library(folder);
  if (!opened.ok()) return err(opened.error().text());
  return std::move(opened).value();
}

}  // namespace quav::app
