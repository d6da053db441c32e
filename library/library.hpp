#pragma once
// The opened practice library and the small operations every store shares.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "library/error.hpp"
#include "library/sqlite.hpp"

namespace quav::library {

inline constexpr std::uint32_t SCHEMA_VERSION = 22;
inline constexpr const char* kLibraryFileName = "library.sqlite";
// The largest file the library reads, copies or installs: 100 MiB.
inline constexpr std::uint64_t kMaxFileBytes = 104857600;
inline constexpr std::size_t kMaxTextChars = 10000;

// The one connection and the two file folders. Used only under the LibraryState mutex.
struct Library {
  Connection connection;
  std::filesystem::path tabs_folder;
  std::filesystem::path exercises_folder;
  // Declared after the connection, so its statements are finalized before the connection closes.
  mutable StatementCache statements;

  sqlite3* db() const { return connection.get(); }
};

// Opens (creating when missing) "library.sqlite" in the folder and brings it to SCHEMA_VERSION in one
// transaction. Neither folder is made here.
LibResult<Library> open_library(const std::filesystem::path& folder);
LibResult<std::uint32_t> read_schema_version(sqlite3* db);
LibStatus write_schema_version(sqlite3* db);

// A time-ordered UUID v7: later ids sort after earlier ones within the run.
std::string new_id();
// Now in Unix milliseconds, 0 before 1970.
std::int64_t now_ms();

// Runs a one-parameter statement with the id as ?1; the number of rows changed.
LibResult<int> execute_with_id(sqlite3* db, std::string_view sql, std::string_view id);
// Column 0 of the first row as text; no row is RatingOrLogOutOfRange.
LibResult<std::string> query_text_by_id(sqlite3* db, std::string_view sql, std::string_view id);

// "gp", "gp3", "gp4", "gp5" or "gpx" when the file name's extension is one of them in any case.
std::optional<std::string> lowercase_extension(const std::filesystem::path& path);

struct LibraryCounts {
  std::uint32_t tabs = 0;
  std::uint32_t exercises = 0;
  std::uint32_t routines = 0;
  std::uint32_t presets = 0;
  std::uint32_t progressions = 0;
  std::uint32_t folders = 0;
};
LibResult<LibraryCounts> library_counts(const Library& library);

// The current text of a Unicode-trimmed name.
std::string trimmed(std::string_view text);

}  // namespace quav::library
