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
using MigrationStep = std::variant<const char*, CodeMigration>;

// All 22 entries, in order.
const std::vector<MigrationStep>& migrations();

// Runs entries from+1 .. to on the connection (no transaction of its own, no version write).
LibStatus run_migrations(sqlite3* db, std::uint32_t from, std::uint32_t to);

// Entry 11: rewrites the "/chords-db" chord texts of chord-change exercises into chord ids.
void migrate_chord_kinds(sqlite3* db);
// One chord text of entry 11: the new id, or the text unchanged.
std::string convert_chord_text(std::string_view text);

}  // namespace quav::library
