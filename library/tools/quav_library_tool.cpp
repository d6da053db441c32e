// Opens a library and prints its schema version and record counts.
//   quav_library_tool [FOLDER | FOLDER/library.sqlite]   (default: the application data folder)
// Opening brings an older file to the current schema, as the application does at start; the version
// found on disk before that is printed first.
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/xdg.hpp"
#include "library/library.hpp"

namespace {

// The file's user_version, read without writing anything; empty when it cannot be read.
std::string version_on_disk(const std::filesystem::path& file) {
  if (!std::filesystem::exists(file)) return "none (a new library is made)";
  sqlite3* db = nullptr;
  std::string out = "unreadable";
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      out = std::to_string(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace quav::library;
  if (argc > 2 || (argc == 2 && std::string(argv[1]).rfind("-", 0) == 0)) {
    std::fprintf(stderr, "usage: quav_library_tool [FOLDER | FOLDER/%s]\n", kLibraryFileName);
    return 2;
  }
  fs::path folder = argc > 1 ? fs::path(argv[1]) : quav::app_dirs().data;
  if (folder.filename() == kLibraryFileName) folder = folder.parent_path();
  if (folder.empty()) folder = ".";
  auto file = folder / kLibraryFileName;
  std::printf("library: %s\nversion on disk: %s\n", file.c_str(), version_on_disk(file).c_str());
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
  std::printf("schema version: %u\n", *version);
  std::printf("tabs: %u\nexercises: %u\nroutines: %u\nmetronome presets: %u\nchord progressions: %u\nfolders: %u\n",
              counts->tabs, counts->exercises, counts->routines, counts->presets, counts->progressions,
              counts->folders);
  return 0;
}
