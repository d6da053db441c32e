#include "app/library/library_state.hpp"

namespace quav::app {

Result<library::Library> open_library_store(const std::filesystem::path& folder) {
  auto opened = library::open_library(folder);
  if (!opened.ok()) return err(opened.error().text());
  return std::move(opened).value();
}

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
