#pragma once
// The numbered schema migrations: entry N turns a file at version N-1 into one at version N.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "library/error.hpp"

struct sqlite3;

namespace quav::library {

// A code migration runs inside the open migration transaction and raises on an SQLite failure.
using CodeMigration = void (*)(sqlite3* db);

// What entries 11, 16 and 17 change in the exercises' documents: chord texts into chord ids in
// chord-change exercises (11), retired metronome sounds renamed (16), the click for tab
// exercises (17).
struct ExerciseDocuments {
  bool chord_ids = false, retired_sounds = false, tab_click = false;
};
// An entry that changes the exercises' documents: its statements (or none), then its change,
// which run_migrations joins with the other such entries it runs into one pass.
struct DocumentStep {
  const char* sql;
  ExerciseDocuments rewrite;
};
using MigrationStep = std::variant<const char*, CodeMigration, DocumentStep>;

// All 22 entries, in order.
const std::vector<MigrationStep>& migrations();

// Runs entries from+1 .. to on the connection (no transaction of its own, no version write).
LibStatus run_migrations(sqlite3* db, std::uint32_t from, std::uint32_t to);

// The changes in one pass over the exercises: each row read once, changed in C++ where its
// documents are plain JSON and left alone where nothing changes; any other row goes through the
// entries' own SQL. Every document ends exactly as the entries' statements, run one after
// another, leave it.
void rewrite_exercise_documents(sqlite3* db, ExerciseDocuments what);
// One chord text of entry 11: the new id, or the text unchanged.
std::string convert_chord_text(std::string_view text);

}  // namespace quav::library
