#pragma once
// Fixtures shared by the library tests: temporary folders, raw SQL on a library file, and library
// files built at an older schema version.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/test_support/temp_dir.hpp"
#include "library/library.hpp"
#include "library/migrations.hpp"

namespace quav::library::testing {

namespace fs = std::filesystem;

using quav::test_support::TempDir;

// A plain connection to a file, for building fixtures and looking behind the store's back.
class RawDb {
 public:
  explicit RawDb(const fs::path& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) ADD_FAILURE() << sqlite3_errmsg(db_);
    exec("PRAGMA foreign_keys = 1");
  }
  ~RawDb() { sqlite3_close_v2(db_); }
  sqlite3* get() const { return db_; }

  void exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      ADD_FAILURE() << (message ? message : "?") << "\n  in: " << sql;
      sqlite3_free(message);
    }
  }
  // Every row, each column as text ("NULL" for NULL), joined by "|".
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db_) << "\n  in: " << sql;
      return out;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        if (i) row += "|";
        auto* t = sqlite3_column_text(st, i);
        row += t ? reinterpret_cast<const char*>(t) : "NULL";
      }
      out.push_back(row);
    }
    sqlite3_finalize(st);
    return out;
  }
  std::string one(const std::string& sql) {
    auto r = rows(sql);
    return r.empty() ? "<no row>" : r[0];
  }

 private:
  sqlite3* db_ = nullptr;
};

// A library file at `version`, made by running the first `version` migration entries, as the
// program of that time left it.
inline void build_library_at(const fs::path& folder, std::uint32_t version) {
  RawDb db(folder / kLibraryFileName);
  auto r = run_migrations(db.get(), 0, version);
  ASSERT_TRUE(r.ok()) << r.error().text();
  db.exec("PRAGMA user_version = " + std::to_string(version));
}

inline std::string file_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline Library open_or_fail(const fs::path& folder) {
  auto r = open_library(folder);
  if (!r.ok()) {
    ADD_FAILURE() << r.error().text();
    std::abort();
  }
  return std::move(r).value();
}

// A commit hook that turns every commit into a rollback, for tests of failed writes.
inline int refuse_commit(void*) { return 1; }
// Makes every later commit on the connection fail, as a full disk would, or lets them through again.
inline void refuse_commits(sqlite3* db, bool refuse) {
  sqlite3_commit_hook(db, refuse ? refuse_commit : nullptr, nullptr);
}

}  // namespace quav::library::testing
