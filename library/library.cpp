/*
 * Opens the SQLite file, brings its schema up to date and holds small queries the stores share.
 * Opening reads user_version and, if it is behind, runs the migrations and writes the new version
 * in one transaction, so a failed step leaves the old tables and the old number together. The
 * connection is handed out only after that.
 */
#include "library/library.hpp"

#include <sqlite3.h>

#include "base/clock.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "library/migrations.hpp"

namespace quav::library {

LibResult<std::uint32_t> read_schema_version(sqlite3* db) {
  return capture([&]() -> std::uint32_t {
    Statement st(db, "PRAGMA user_version");
    if (!st.step()) raise(LibraryError::database("Query returned no rows"));
    auto version = st.u32(0);
    // A newer file is refused before its tables are touched. A file just created reads as 0, so
    // all the migrations run on it.
    if (version > SCHEMA_VERSION) raise(LibraryError::newer_schema(version));
    return version;
  });
}

LibStatus write_schema_version(sqlite3* db) {
  return capture([&] { exec_one(db, "PRAGMA user_version = " + std::to_string(SCHEMA_VERSION)); });
}

LibResult<Library> open_library(const std::filesystem::path& folder) {
  return capture([&]() -> Library {
    auto file = folder / kLibraryFileName;
    sqlite3* raw = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
    // SQLite usually gives a handle even when the open fails. It holds the error message and must
    // still be closed, so it gets its owner before rc is tested.
    Connection connection(raw);
    if (rc != SQLITE_OK) raise_sqlite(raw);
    if (sqlite3_libversion_number() >= 3037000) sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, 5000);
    // SQLite ignores this setting inside a transaction, so it must come before the one below. The
    // ON DELETE rules of the tables depend on it.
    exec_one(raw, "PRAGMA foreign_keys = 1");

    auto version = take(read_schema_version(raw));
    if (version != SCHEMA_VERSION) {
      // An immediate transaction takes the write lock at its start, so two processes cannot both
      // run the steps.
      Transaction tx(raw, /*immediate=*/true);
      // Another process may have finished the migration while this one waited for the lock.
      version = take(read_schema_version(raw));
      if (version == SCHEMA_VERSION) {
        tx.rollback();
      } else {
        // Steps rewrite whole tables: a page cache that holds the file keeps them from spilling
        // pages to the journal and reading them back. The connection's own size comes back after.
        const std::int64_t usual = [&] {
          Statement size(raw, "PRAGMA cache_size");
          return size.step() ? size.i64(0) : std::int64_t{-2000};
        }();
        // A negative cache size counts KiB: 65536 KiB is 64 MiB.
        exec_one(raw, "PRAGMA cache_size = -65536");
        take(run_migrations(raw, version, SCHEMA_VERSION));
        take(write_schema_version(raw));
        tx.commit();
        exec_one(raw, "PRAGMA cache_size = " + std::to_string(usual));
      }
    }
    return Library{std::move(connection), folder / "Tabs", folder / "Exercises", {}};
  });
}

std::string new_id() { return uuid_v7(); }

std::int64_t now_ms() { return unix_millis_now(); }

LibResult<int> execute_with_id(sqlite3* db, std::string_view sql, std::string_view id) {
  return capture([&] {
    Statement st(db, sql);
    if (st.parameter_count() != 1)
      raise(LibraryError::database("Wrong number of parameters passed to query. Got 1, needed " +
                                   std::to_string(st.parameter_count())));
    st.bind(1, id);
    return st.run();
  });
}

LibResult<std::string> query_text_by_id(sqlite3* db, std::string_view sql, std::string_view id) {
  return capture([&] {
    Statement st(db, sql);
    st.bind(1, id);
    if (!st.step()) raise(LibraryErrorKind::RatingOrLogOutOfRange);
    return st.text(0);
  });
}

std::optional<std::string> lowercase_extension(const std::filesystem::path& path) {
  auto name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  auto ext = name.substr(dot + 1);
  // Folds ASCII letters only: "Song.GP5" gives "gp5", while "song.gp.zip" is judged by "zip" and
  // gives nullopt.
  for (auto& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const char* known : {"gp", "gp3", "gp4", "gp5", "gpx"})
    if (ext == known) return ext;
  return std::nullopt;
}

LibResult<LibraryCounts> library_counts(const Library& library) {
  return capture([&] {
    // One statement reads one state of the database for all six counts. The order of the
    // subqueries must match the fields of LibraryCounts.
    Statement st(library.db(),
                 "SELECT (SELECT count(*) FROM tabs), (SELECT count(*) FROM exercises),\n"
                 "(SELECT count(*) FROM routines), (SELECT count(*) FROM metronome_presets),\n"
                 "(SELECT count(*) FROM chord_progressions), (SELECT count(*) FROM folders)");
    if (!st.step()) raise(LibraryError::database("Query returned no rows"));
    return LibraryCounts{st.u32(0), st.u32(1), st.u32(2), st.u32(3), st.u32(4), st.u32(5)};
  });
}

std::string trimmed(std::string_view text) { return std::string(trim_unicode(text)); }

}  // namespace quav::library
