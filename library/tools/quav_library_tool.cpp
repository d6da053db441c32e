// Opens a library file and prints its schema version and record counts.
//   quav_library_tool [FOLDER | FILE]   (default: the application data folder)
// A file is opened through its folder, so "library.sqlite" must be its name. Opening migrates an
// older file, as the application does at start.
#include <cstdio>
#include <filesystem>

#include "base/xdg.hpp"
#include "library/library.hpp"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace quav::library;
  fs::path folder = argc > 1 ? fs::path(argv[1]) : quav::app_dirs().data;
  if (folder.filename() == kLibraryFileName) folder = folder.parent_path();
  if (folder.empty()) folder = ".";
  auto library = open_library(folder);
  if (!library.ok()) {
    std::fprintf(stderr, "%s\n", library.error().text().c_str());
    return 1;
  }
  auto version = read_schema_version(library->db());
  auto counts = library_counts(*library);
  if (!version.ok() || !counts.ok()) {
    std::fprintf(stderr, "%s\n", (!version.ok() ? version.error() : counts.error()).text().c_str());
    return 1;
  }
  std::printf("library: %s\n", (folder / kLibraryFileName).c_str());
  std::printf("schema version: %u\n", *version);
  std::printf("tabs: %u\nexercises: %u\nroutines: %u\nmetronome presets: %u\nchord progressions: %u\nfolders: %u\n",
              counts->tabs, counts->exercises, counts->routines, counts->presets, counts->progressions,
              counts->folders);
  return 0;
}
