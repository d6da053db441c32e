/*
 * Tests that opening a library folder creates the version 22 schema or brings an older file up to
 * it, and that a failed open leaves the file as it was. A typical test builds a file at an older
 * version, fills it with rows of that time through a raw connection, then calls open_library and
 * looks at the result through a second raw connection. The schema is compared both with the tables
 * written out below and with the text of a freshly created library. The failure and race tests use
 * a trigger, a commit hook or a held write lock to stop or delay the migration midway.
 */
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "library/exercise_store.hpp"
#include "library/migrations.hpp"
#include "library/practice_logs.hpp"
#include "library/presets.hpp"
#include "library/progressions.hpp"
#include "library/routines.hpp"
#include "library/tabs.hpp"
#include "library/tests/helpers.hpp"
#include "library/user_tunings.hpp"

namespace quav::library {
namespace {

namespace fs = std::filesystem;
using testing::build_library_at;
using testing::file_bytes;
using testing::open_or_fail;
using testing::RawDb;
using testing::refuse_commit;
using testing::TempDir;

// The version-22 schema, written out from the table definitions: per table its columns in
// physical order as "name type notnull default pk", its foreign keys and its CHECK texts.
const std::map<std::string, std::vector<std::string>> kColumns{
    {"folders",
     {"id TEXT 1 NULL 1", "library TEXT 1 NULL 0", "name TEXT 1 NULL 0", "order_key TEXT 1 '' 0",
      "created_at INTEGER 1 NULL 0"}},
    {"metronome_presets",
     {"id TEXT 1 NULL 1", "folder_id TEXT 0 NULL 0", "name TEXT 1 NULL 0", "bpm INTEGER 1 NULL 0",
      "beats INTEGER 1 NULL 0", "accents INTEGER 1 NULL 0", "subdivision TEXT 1 NULL 0", "sound TEXT 1 NULL 0",
      "ramp_on INTEGER 1 NULL 0", "ramp_start INTEGER 1 NULL 0", "ramp_target INTEGER 1 NULL 0",
      "ramp_increase INTEGER 1 NULL 0", "ramp_every INTEGER 1 NULL 0", "count_in INTEGER 1 NULL 0",
      "favorite INTEGER 1 0 0", "created_at INTEGER 1 NULL 0", "last_played_at INTEGER 0 NULL 0"}},
    {"tabs",
     {"id TEXT 1 NULL 1", "folder_id TEXT 0 NULL 0", "title TEXT 1 NULL 0", "artist TEXT 1 '' 0",
      "file_name TEXT 1 NULL 0", "favorite INTEGER 1 0 0", "created_at INTEGER 1 NULL 0",
      "last_played_at INTEGER 0 NULL 0", "shown_track INTEGER 0 NULL 0", "speed_percent INTEGER 1 100 0",
      "count_in INTEGER 1 1 0", "click INTEGER 1 0 0", "loop_on INTEGER 1 0 0", "loop_first_bar INTEGER 0 NULL 0",
      "loop_last_bar INTEGER 0 NULL 0", "notes TEXT 1 '' 0", "click_volume INTEGER 1 100 0", "retuning TEXT 0 NULL 0"}},
    {"tab_track_volumes", {"tab_id TEXT 1 NULL 1", "track INTEGER 1 NULL 2", "percent INTEGER 1 NULL 0"}},
    {"tab_track_sounds",
     {"tab_id TEXT 1 NULL 1", "track INTEGER 1 NULL 2", "instrument_pack TEXT 0 NULL 0", "instrument TEXT 0 NULL 0",
      "program INTEGER 0 NULL 0", "tone_pack TEXT 0 NULL 0", "tone TEXT 0 NULL 0", "sound TEXT 0 NULL 0"}},
    {"exercises",
     {"id TEXT 1 NULL 1", "folder_id TEXT 0 NULL 0", "name TEXT 1 NULL 0", "instructions TEXT 1 '' 0",
      "target_bpm INTEGER 1 NULL 0", "content TEXT 1 NULL 0", "file_name TEXT 0 NULL 0", "favorite INTEGER 1 0 0",
      "created_at INTEGER 1 NULL 0", "last_played_at INTEGER 0 NULL 0", "current_bpm INTEGER 1 120 0",
      "practice TEXT 1 '{}' 0", "pack_id TEXT 0 NULL 0", "pack_version INTEGER 0 NULL 0", "pack_item TEXT 0 NULL 0",
      "pack_place INTEGER 0 NULL 0", "retuning TEXT 0 NULL 0"}},
    {"progress_entries",
     {"id TEXT 1 NULL 1", "exercise_id TEXT 1 NULL 0", "recorded_at INTEGER 1 NULL 0", "bpm INTEGER 1 NULL 0",
      "rating TEXT 1 NULL 0", "seconds INTEGER 1 NULL 0"}},
    {"practice_logs",
     {"id TEXT 1 NULL 1", "exercise_id TEXT 0 NULL 0", "name TEXT 1 NULL 0", "started_at INTEGER 1 NULL 0",
      "seconds INTEGER 1 NULL 0", "kind TEXT 1 'exercise' 0", "tab_id TEXT 0 NULL 0"}},
    {"routines",
     {"id TEXT 1 NULL 1", "name TEXT 1 NULL 0", "favorite INTEGER 1 0 0", "created_at INTEGER 1 NULL 0",
      "last_run_at INTEGER 0 NULL 0"}},
    {"routine_steps",
     {"id TEXT 1 NULL 1", "routine_id TEXT 1 NULL 0", "position INTEGER 1 NULL 0", "exercise_id TEXT 1 NULL 0",
      "minutes INTEGER 1 NULL 0"}},
    {"chord_progressions",
     {"id TEXT 1 NULL 1", "name TEXT 1 NULL 0", "chords TEXT 1 NULL 0", "created_at INTEGER 1 NULL 0",
      "bars INTEGER 1 1 0"}},
    {"tunings",
     {"id TEXT 1 NULL 1", "name TEXT 1 NULL 0", "instrument TEXT 1 NULL 0", "strings TEXT 1 NULL 0",
      "short_string INTEGER 0 NULL 0", "flats INTEGER 1 NULL 0", "created_at INTEGER 1 NULL 0"}},
};

// child.column -> parent.column ON DELETE action
const std::vector<std::string> kForeignKeys{
    "exercises.folder_id>folders.id SET NULL",           "metronome_presets.folder_id>folders.id SET NULL",
    "practice_logs.exercise_id>exercises.id SET NULL",   "practice_logs.tab_id>tabs.id SET NULL",
    "progress_entries.exercise_id>exercises.id CASCADE", "routine_steps.exercise_id>exercises.id CASCADE",
    "routine_steps.routine_id>routines.id CASCADE",      "tab_track_sounds.tab_id>tabs.id CASCADE",
    "tab_track_volumes.tab_id>tabs.id CASCADE",          "tabs.folder_id>folders.id SET NULL",
};

// Each entry reads "name table columns", with the columns comma-joined in index order. The list is
// sorted by name because it is compared as a whole with a query that orders by name.
const std::vector<std::string> kIndexes{
    "exercises_by_folder exercises folder_id",
    "exercises_by_pack exercises pack_id",
    "folders_by_library folders library",
    "metronome_presets_by_folder metronome_presets folder_id",
    "practice_logs_by_start practice_logs started_at",
    "progress_entries_by_exercise progress_entries exercise_id,recorded_at",
    "routine_steps_by_exercise routine_steps exercise_id",
    "routine_steps_by_routine routine_steps routine_id,position",
    "tabs_by_folder tabs folder_id",
};

// Table name and a piece of its CREATE TABLE text. The piece is searched for after white space
// runs are folded, so line breaks in the definition do not matter, but a space added or dropped
// next to a bracket does.
const std::vector<std::pair<std::string, std::string>> kChecks{
    {"tab_track_sounds", "CHECK ((instrument_pack IS NULL) = (instrument IS NULL))"},
    {"tab_track_sounds", "CHECK (instrument IS NULL OR program IS NULL)"},
    {"tab_track_sounds", "CHECK (program IS NULL OR program BETWEEN 0 AND 127)"},
    {"tab_track_sounds", "CHECK ((tone_pack IS NULL) = (tone IS NULL))"},
    {"tab_track_sounds",
     "CHECK (sound IS NULL OR (sound IN ('distortion', 'crunch', 'clean', 'bass') AND program IS NULL))"},
    {"exercises", "CHECK ((pack_id IS NULL) = (pack_version IS NULL) AND (pack_id IS NULL) = (pack_item IS NULL))"},
    {"exercises", "CHECK (pack_place IS NULL OR (pack_id IS NOT NULL AND pack_place >= 1))"},
    {"progress_entries", "CHECK (rating IN ('good', 'medium', 'bad'))"},
    {"practice_logs", "CHECK (kind IN ('exercise', 'tab', 'metronome', 'chords', 'scale'))"},
    {"routine_steps", "CHECK (minutes BETWEEN 1 AND 60)"},
    {"tunings", "CHECK (flats IN (0, 1))"},
};

// Turns each run of white space, line breaks included, into one space. Nothing is trimmed or
// removed, so "a,\n   b" equals "a, b" but not "a,b".
std::string squeeze(std::string s) { return std::regex_replace(s, std::regex("\\s+"), " "); }

// Compares a file with the tables above through a connection of its own. Mismatches are mostly
// reported without stopping, so one run shows all that differ; the ASSERT on the foreign key
// pattern returns from this function only, and the calling test goes on.
void expect_version_22_schema(const fs::path& file) {
  RawDb db(file);
  EXPECT_EQ(db.one("PRAGMA user_version"), "22");
  std::vector<std::string> tables;
  // Ordering by name gives the same order as the keys of the std::map, so the two lists compare
  // directly. A table SQLite adds by itself, such as sqlite_sequence for AUTOINCREMENT, would show
  // up here as a difference.
  for (auto& t : db.rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) tables.push_back(t);
  std::vector<std::string> expected_tables;
  for (auto& [name, cols] : kColumns) expected_tables.push_back(name);
  EXPECT_EQ(tables, expected_tables);

  std::vector<std::string> fks;
  for (auto& [table, cols] : kColumns) {
    std::vector<std::string> got;
    // The last field is the column's place in the primary key, counted from 1, and 0 outside it;
    // that is why tab_track_volumes has 1 for tab_id and 2 for track. The default is the SQL text,
    // so an empty string default reads as '' with its quotes, while no default reads as NULL.
    for (auto& r : db.rows("SELECT name, type, \"notnull\", coalesce(dflt_value, 'NULL'), pk FROM pragma_table_info('" +
                           table + "')"))
      got.push_back(std::regex_replace(r, std::regex("\\|"), " "));
    EXPECT_EQ(got, cols) << table;
    for (auto& r : db.rows("SELECT \"from\", \"table\", \"to\", on_delete, on_update FROM pragma_foreign_key_list('" +
                           table + "')")) {
      auto parts = std::regex_replace(r, std::regex("\\|"), " ");
      std::smatch m;
      std::string s = parts;
      // The action may hold a space, so the fourth group takes all that stands before the closing
      // NO ACTION, which also pins the update action. For tabs, "folder_id folders id SET NULL NO
      // ACTION" becomes "tabs.folder_id>folders.id SET NULL".
      ASSERT_TRUE(std::regex_match(s, m, std::regex("(\\S+) (\\S+) (\\S+) (.+) NO ACTION"))) << s;
      fks.push_back(table + "." + m[1].str() + ">" + m[2].str() + "." + m[3].str() + " " + m[4].str());
    }
  }
  std::sort(fks.begin(), fks.end());
  EXPECT_EQ(fks, kForeignKeys);

  std::vector<std::string> indexes;
  // The indexes SQLite makes by itself for primary keys have no SQL text, so this condition keeps
  // them out of the list.
  for (auto& r : db.rows("SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
                         "ORDER BY name")) {
    auto bar = r.find('|');
    auto name = r.substr(0, bar);
    std::string cols;
    // The order of columns decides what an index can serve, so they are read by seqno:
    // progress_entries_by_exercise must give "exercise_id,recorded_at", not the reverse.
    for (auto& c : db.rows("SELECT name FROM pragma_index_info('" + name + "') ORDER BY seqno"))
      cols += (cols.empty() ? "" : ",") + c;
    // A unique index would reject rows that the plain one accepts, and its name and columns alone
    // would not show the difference.
    EXPECT_EQ(
        db.one("SELECT \"unique\" FROM pragma_index_list('" + r.substr(bar + 1) + "') WHERE name = '" + name + "'"),
        "0");
    indexes.push_back(name + " " + r.substr(bar + 1) + " " + cols);
  }
  EXPECT_EQ(indexes, kIndexes);

  for (auto& [table, check] : kChecks) {
    auto sql = squeeze(db.one("SELECT sql FROM sqlite_master WHERE name = '" + table + "'"));
    EXPECT_NE(sql.find(check), std::string::npos) << table << " lacks " << check << "\n" << sql;
  }
}

// sqlite_master with white space runs folded, the version-22 schema as a comparable text.
std::vector<std::string> normalised_master(const fs::path& file) {
  RawDb db(file);
  // Sorting by type and name hides the order in which objects were created, which differs between
  // a file migrated in steps and a new one.
  std::vector<std::string> out;
  for (auto& r : db.rows("SELECT type, name, tbl_name, coalesce(sql, '') FROM sqlite_master ORDER BY type, name"))
    out.push_back(squeeze(r));
  return out;
}

// The schema text of a library created from nothing, the yardstick for migrated files. The
// returned Library is a temporary, destroyed at the end of its statement, before the file is read.
std::vector<std::string> fresh_master() {
  TempDir dir;
  open_or_fail(dir.path());
  return normalised_master(dir / kLibraryFileName);
}

TEST(OpenLibrary, CreatesTheVersion22SchemaWithoutTheFileFolders) {
  TempDir dir;
  auto library = open_or_fail(dir.path());
  expect_version_22_schema(dir / kLibraryFileName);
  EXPECT_EQ(library.tabs_folder, dir / "Tabs");
  EXPECT_EQ(library.exercises_folder, dir / "Exercises");
  EXPECT_FALSE(fs::exists(dir / "Tabs"));
  EXPECT_FALSE(fs::exists(dir / "Exercises"));
  auto counts = library_counts(library);
  ASSERT_TRUE(counts.ok());
  EXPECT_EQ(
      counts->tabs + counts->exercises + counts->routines + counts->presets + counts->progressions + counts->folders,
      0u);
  RawDb raw(dir / kLibraryFileName);
  EXPECT_EQ(raw.one("PRAGMA foreign_keys"), "1");
}

// SQLite creates a missing file but not a missing folder, so the open itself fails. The message is
// SQLite's own text behind the "library database: " prefix, which the other database errors below
// carry too.
TEST(OpenLibrary, MissingFolderIsTheDatabaseError) {
  TempDir dir;
  auto r = open_library(dir / "nowhere");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "library database: unable to open database file");
}

TEST(OpenLibrary, UpToDateFileIsNotWritten) {
  TempDir dir;
  { open_or_fail(dir.path()); }
  auto before = file_bytes(dir / kLibraryFileName);
  // The time of the last write is kept besides the bytes, since a rewrite with equal content would
  // pass the byte comparison alone. The braces around both opens end the Library's life before the
  // file is examined.
  auto mtime = fs::last_write_time(dir / kLibraryFileName);
  { open_or_fail(dir.path()); }
  EXPECT_EQ(file_bytes(dir / kLibraryFileName), before);
  EXPECT_EQ(fs::last_write_time(dir / kLibraryFileName), mtime);
}

TEST(OpenLibrary, RefusesNewerAndNegativeVersionsAndLeavesTheFile) {
  struct Case {
    int version;
    std::string text;
  };
  const Case cases[] = {
      {23, "the library was written by a newer Quavelin (schema 23)"},
      {4000, "the library was written by a newer Quavelin (schema 4000)"},
      {-1, "library database: Integer -1 out of range at index 0"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // The tables are really those of version 3 and only the stamp is changed afterwards, so the
    // refusal must come from user_version. The case 23 is the first number past the current
    // schema; -1 fails earlier, while the number is read, and so has a different message.
    build_library_at(dir.path(), 3);
    { RawDb(dir / kLibraryFileName).exec("PRAGMA user_version = " + std::to_string(c.version)); }
    auto before = file_bytes(dir / kLibraryFileName);
    auto r = open_library(dir.path());
    ASSERT_FALSE(r.ok()) << c.version;
    EXPECT_EQ(r.error().text(), c.text);
    EXPECT_EQ(file_bytes(dir / kLibraryFileName), before) << c.version;
  }
}

TEST(OpenLibrary, RefusesAFileThatIsNoDatabase) {
  TempDir dir;
  { std::ofstream(dir / kLibraryFileName) << "this is not a database, just some text that is long enough"; }
  auto before = file_bytes(dir / kLibraryFileName);
  // sqlite3_open does not read the file header, so a text file is noticed only when the first
  // statement needs the database.
  auto r = open_library(dir.path());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "library database: file is not a database");
  EXPECT_EQ(file_bytes(dir / kLibraryFileName), before);
}

// Rows in every table that exists at the version, with the columns of that time.
void fill_version(RawDb& db, std::uint32_t v) {
  // Folders go in first because RawDb turns foreign keys on, and the rows below refer to them.
  db.exec(
      "INSERT INTO folders (id, library, name, created_at) VALUES "
      "('f-presets', 'metronome_presets', 'P', 1), ('f-tabs', 'tabs', 'T', 2), ('f-ex', 'exercises', 'E', 3)");
  // One preset per outcome of the sound renaming: p1 and p5 have retired sounds with a successor,
  // p2 has one that falls back to the click, and p3 and p4 have sounds that must stay.
  db.exec(
      "INSERT INTO metronome_presets (id, folder_id, name, bpm, beats, accents, subdivision, sound, ramp_on, "
      "ramp_start, ramp_target, ramp_increase, ramp_every, count_in, created_at) VALUES "
      "('p1', 'f-presets', 'Old groove', 100, 4, 1, 'none', 'groove4th', 0, 80, 120, 4, 4, 1, 10),"
      "('p2', NULL, 'Odd meter', 90, 6, 5, 'eighth', 'groove6_4', 1, 60, 90, 2, 2, 0, 11),"
      "('p3', NULL, 'Plain', 120, 4, 1, 'none', 'click', 0, 80, 120, 4, 4, 1, 12),"
      "('p4', NULL, 'Beat', 120, 4, 1, 'none', 'rock-straight-eighths', 0, 80, 120, 4, 4, 1, 13),"
      "('p5', NULL, 'Sixteenths', 120, 4, 1, 'none', 'groove16th', 0, 80, 120, 4, 4, 1, 14)");
  if (v < 2) return;
  // Four tabs for entry 7, which looks for playback settings that differ from the defaults: t1
  // keeps them all, t2 gets a loop, t3 a track volume and t4 a speed. A version too old to store a
  // setting leaves that tab at its defaults, so from version 3 all four lose the count-in.
  db.exec(
      "INSERT INTO tabs (id, folder_id, title, artist, file_name, created_at) VALUES "
      "('t1', 'f-tabs', 'Untouched', 'A', 't1.gp5', 20), ('t2', NULL, 'Looped', '', 't2.gp5', 21),"
      "('t3', NULL, 'Mixed', '', 't3.gp5', 22), ('t4', NULL, 'Slower', '', 't4.gp', 23)");
  if (v >= 4) {
    db.exec("UPDATE tabs SET loop_first_bar = 3, loop_last_bar = 5 WHERE id = 't2'");
    db.exec("UPDATE tabs SET speed_percent = 80 WHERE id = 't4'");
  }
  if (v >= 5) db.exec("INSERT INTO tab_track_volumes (tab_id, track, percent) VALUES ('t3', 0, 90)");
  // Track 0 has a pack and a tone, track 1 only a program, so entry 18 has something to clear and
  // something to keep. These rows do not count as a changed playback setting: starting from
  // version 6, t1 is still expected to lose its count-in.
  if (v >= 6)
    db.exec(
        "INSERT INTO tab_track_sounds (tab_id, track, instrument_pack, instrument, program, tone_pack, tone) "
        "VALUES ('t1', 0, 'pack', 'guitar', NULL, 'tones', 'crunchy'), ('t1', 1, NULL, NULL, 30, NULL, NULL)");
  if (v < 8) return;
  const char* columns = v >= 9 ? "id, folder_id, name, instructions, target_bpm, content, created_at, practice"
                               : "id, folder_id, name, instructions, target_bpm, content, created_at";
  // Gives the value for the practice column, with its leading comma, or nothing before version 9,
  // when the column does not exist. It must follow the same condition as the column list above, or
  // the INSERT has more or fewer values than columns.
  auto practice = [&](const char* sound) {
    return v >= 9 ? std::string(", '{\"countIn\":true,\"metronome\":{\"sound\":\"") + sound +
                        "\",\"volume\":100},\"round\":60}'"
                  : std::string();
  };
  // e1 and e2 are tab exercises of 8 and 40 bars, e3 has old chord texts that convert, e4 has
  // texts that do not, and e6 has no chords or bars. e2 carries a sound that is still current, so
  // its change to the click can only come from its being a tab exercise.
  db.exec(std::string("INSERT INTO exercises (") + columns + ") VALUES " +
          "('e1', 'f-ex', 'Bars three to ten', '', 60, "
          "'{\"type\":\"tab\",\"track\":0,\"bars\":{\"first\":3,\"last\":10}}', 30" +
          practice("groove8th") + ")," +
          "('e2', NULL, 'Long', '', 60, '{\"type\":\"tab\",\"track\":0,\"bars\":{\"first\":1,\"last\":40}}', 31" +
          practice("rock-straight-eighths") + ")," +
          "('e3', NULL, 'Changes', '', 120, "
          "'{\"type\":\"chordChange\",\"chords\":[\"x/C/chords-db\",\"x/F#m7/chords-db\",\"x/Bb6/9/chords-db\"]}', 32" +
          practice("groove7_4") + ")," +
          "('e4', NULL, 'Kept chords', '', 100, "
          "'{\"type\":\"chordChange\",\"chords\":[\"x/Dbm/chords-db\",\"x/Cm7b5/chords-db\",\"C/chords-db\",\"x//"
          "chords-db\",\"C:major\"]}', 33" +
          practice("click") + ")," +
          "('e6', NULL, 'Scale', '', 100, "
          "'{\"type\":\"scale\",\"tuning\":\"standardE\",\"root\":0,\"pattern\":\"ionian\"}', 35" +
          practice("groove16th") + ")");
  if (v < 10) return;
  db.exec(
      "INSERT INTO progress_entries (id, exercise_id, recorded_at, bpm, rating, seconds) VALUES "
      "('g1', 'e1', 40, 70, 'good', 60), ('g2', 'e3', 41, 100, 'bad', 30)");
  // The same column under its older and its newer name. The log l2 points to no exercise, so its
  // name exists nowhere else and must survive the change.
  const char* log_name = v >= 15 ? "name" : "exercise_name";
  db.exec(std::string("INSERT INTO practice_logs (id, exercise_id, ") + log_name +
          ", started_at, seconds) VALUES ('l1', 'e1', 'Bars three to ten', 50, 120), ('l2', NULL, 'Gone', 51, 30)");
  if (v < 12) return;
  db.exec("INSERT INTO routines (id, name, created_at) VALUES ('r1', 'Warm-up', 60)");
  db.exec(
      "INSERT INTO routine_steps (id, routine_id, position, exercise_id, minutes) VALUES "
      "('s1', 'r1', 0, 'e1', 5), ('s2', 'r1', 1, 'e3', 10)");
  if (v < 13) return;
  // The blocks test the rounding to whole bars. c2 ends at 3840 and fits one bar exactly; c3 ends
  // at 1921 + 1920 = 3841, one past that, and needs two; c1 has no block and still gets one bar.
  db.exec(
      "INSERT INTO chord_progressions (id, name, chords, created_at) VALUES "
      "('c1', 'Empty', '[]', 70),"
      "('c2', 'One bar', '[{\"chord\":\"C:major\",\"bass\":null,\"start\":0,\"length\":3840}]', 71),"
      "('c3', 'Just over', "
      "'[{\"chord\":\"C:major\",\"start\":0,\"length\":1920},{\"chord\":\"G:major\",\"start\":1921,\"length\":1920}]', "
      "72)");
  if (v < 21) return;
  db.exec(
      "INSERT INTO tunings (id, name, instrument, strings, short_string, flats, created_at) VALUES "
      "('custom-1', 'Mine', 'guitar', '[40,45,50,55,59,62]', NULL, 0, 80)");
}

// The parameter is the schema version the file starts from.
class MigrateFrom : public ::testing::TestWithParam<std::uint32_t> {};

// A check under "v < n" looks at what entry n did, so it runs only for files that start before it.
// The early returns follow the versions at which fill_version stops adding rows. The list
// functions are called as well, because a row can have the expected columns and still hold a
// document the stores cannot read.
TEST_P(MigrateFrom, ReachesTheExactSchemaWithItsDataRewritten) {
  const auto v = GetParam();
  TempDir dir;
  build_library_at(dir.path(), v);
  {
    // The rows are written on a connection that ends with this block, before the library opens the
    // file and needs to write to it.
    RawDb db(dir / kLibraryFileName);
    fill_version(db, v);
  }
  auto library = open_or_fail(dir.path());
  expect_version_22_schema(dir / kLibraryFileName);
  // The check before this one knows just the parts written out in the tables above. This one
  // compares the whole SQL text, so an entry that alters a table must leave the same definition as
  // a new file has, up to white space.
  EXPECT_EQ(normalised_master(dir / kLibraryFileName), fresh_master());

  RawDb db(dir / kLibraryFileName);
  // Entry 16 renames retired sounds in presets and leaves the others.
  if (v < 16) {
    EXPECT_EQ(db.rows("SELECT id, sound FROM metronome_presets ORDER BY id"),
              (std::vector<std::string>{"p1|punk-skate-beat", "p2|click", "p3|click", "p4|rock-straight-eighths",
                                        "p5|rock-halftime-sixteenths"}));
  }
  auto presets = list_presets(library);
  ASSERT_TRUE(presets.ok()) << presets.error().text();
  EXPECT_EQ(presets->size(), 5u);
  if (v < 2) return;

  auto tabs = list_tabs(library);
  ASSERT_TRUE(tabs.ok()) << tabs.error().text();
  if (v < 7) {
    // Entry 7: only a tab with every playback setting at its default loses the count-in.
    EXPECT_EQ(db.rows("SELECT id, count_in FROM tabs ORDER BY id"),
              (std::vector<std::string>{"t1|0", v >= 4 ? "t2|1" : "t2|0", v >= 5 ? "t3|1" : "t3|0",
                                        v >= 4 ? "t4|1" : "t4|0"}));
  }
  if (v >= 6 && v < 18) {
    // Entry 18 empties the pack and tone columns and keeps the program.
    EXPECT_EQ(db.rows("SELECT track, coalesce(instrument_pack, '-'), coalesce(instrument, '-'), "
                      "coalesce(tone_pack, '-'), coalesce(tone, '-'), coalesce(program, '-'), coalesce(sound, '-') "
                      "FROM tab_track_sounds ORDER BY track"),
              (std::vector<std::string>{"0|-|-|-|-|-|-", "1|-|-|-|-|30|-"}));
  }
  if (v < 8) return;

  auto exercises = list_exercises(library);
  ASSERT_TRUE(exercises.ok()) << exercises.error().text();
  if (v < 9) {
    // Entry 9: the current tempo and the practice document, "every" from the bars.
    EXPECT_EQ(db.one("SELECT current_bpm, json_extract(practice, '$.ramp.start'), "
                     "json_extract(practice, '$.ramp.target'), json_extract(practice, '$.ramp.every') "
                     "FROM exercises WHERE id = 'e1'"),
              "60|60|60|8");
    // Bars 1 to 40 make 40, but the value stops at 32. For e1 the count stays below that: 10 - 3 +
    // 1 = 8.
    EXPECT_EQ(db.one("SELECT json_extract(practice, '$.ramp.every') FROM exercises WHERE id = 'e2'"), "32");
    // The document is compared as text, so key order matters too. With no bars to count, "every"
    // is 4, and the ramp runs from 80 to the exercise's target of 120; e1, whose target is 60,
    // starts at 60 instead.
    EXPECT_EQ(
        db.one("SELECT practice FROM exercises WHERE id = 'e3'"),
        R"({"countIn":true,"accents":[true,false,false,false],"subdivision":"none","ramp":{"on":false,"start":80,"target":120,"increase":4,"every":4},"round":60,"metronome":{"sound":"click","volume":100},"trackSounds":[],"trackVolumes":[]})");
  } else if (v < 16) {
    // Entries 16 and 17: retired sounds renamed; a tab exercise is set to the click.
    EXPECT_EQ(
        db.rows("SELECT id, json_extract(practice, '$.metronome.sound') FROM exercises ORDER BY id"),
        (std::vector<std::string>{"e1|click", "e2|click", "e3|click", "e4|click", "e6|rock-halftime-sixteenths"}));
  }
  if (v < 11) {
    // Entry 11: old chord texts become chord ids; lists it cannot read stay as they were.
    EXPECT_EQ(db.one("SELECT json_extract(content, '$.chords') FROM exercises WHERE id = 'e3'"),
              R"(["C:major","F#:minor7","Bb:sixNine"])");
    EXPECT_EQ(db.one("SELECT json_extract(content, '$.chords') FROM exercises WHERE id = 'e4'"),
              R"(["x/Dbm/chords-db","x/Cm7b5/chords-db","C/chords-db","x//chords-db","C:major"])");
  }
  if (v < 10) return;
  if (v < 15) {
    // Logs from before version 15 come out as kind 'exercise' with no tab, and keep the name they
    // were stored with, even l2, which has no exercise.
    EXPECT_EQ(db.rows("SELECT id, kind, name, coalesce(tab_id, '-') FROM practice_logs ORDER BY id"),
              (std::vector<std::string>{"l1|exercise|Bars three to ten|-", "l2|exercise|Gone|-"}));
  }
  auto logs = list_practice_logs(library, 0);
  ASSERT_TRUE(logs.ok()) << logs.error().text();
  EXPECT_EQ(logs->size(), 2u);
  if (v < 13) return;
  if (v < 14) {
    // Entry 14: whole bars that hold the latest block end; at least one.
    EXPECT_EQ(db.rows("SELECT id, bars FROM chord_progressions ORDER BY id"),
              (std::vector<std::string>{"c1|1", "c2|1", "c3|2"}));
  }
  auto routines = list_routines(library);
  ASSERT_TRUE(routines.ok()) << routines.error().text();
  ASSERT_EQ(routines->size(), 1u);
  EXPECT_EQ((*routines)[0].steps.size(), 2u);
  if (v < 21) return;
  auto tunings = list_user_tunings(library);
  ASSERT_TRUE(tunings.ok()) << tunings.error().text();
  ASSERT_EQ(tunings->size(), 1u);
  EXPECT_EQ((*tunings)[0].strings, (std::vector<std::uint8_t>{40, 45, 50, 55, 59, 62}));
  // Of the starting versions, only 21 gets this far, so just entry 22 has run. The four tabs from
  // fill_version must have no retuning.
  EXPECT_EQ(db.one("SELECT count(*) FROM tabs WHERE retuning IS NULL"), "4");
}

// The values are picked so that the branches above are reached: 8 is the only start that gets to
// the "v < 9" checks, and 13 the only one for "v < 14". A check added for another entry may need a
// further start value here.
INSTANTIATE_TEST_SUITE_P(OlderFiles, MigrateFrom, ::testing::Values(1u, 3u, 6u, 8u, 10u, 13u, 15u, 21u));

// A file at version 10 with a trigger that refuses entry 16's preset update.
void build_refusing_file(const fs::path& folder) {
  build_library_at(folder, 10);
  RawDb db(folder / kLibraryFileName);
  fill_version(db, 10);
  // The trigger fires on an UPDATE that sets the sound column, so the entries from 11 on do their
  // work first and the failure comes in the middle of the run.
  db.exec(
      "CREATE TRIGGER refuse BEFORE UPDATE OF sound ON metronome_presets "
      "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END");
}

TEST(MigrationFailure, ARaisingTriggerLeavesTheFileAsItWas) {
  TempDir dir;
  build_refusing_file(dir.path());
  // Taken after the trigger was created, so the trigger itself belongs to the expected schema. The
  // text is compared without folding white space, since nothing at all should have changed.
  auto before = testing::RawDb(dir / kLibraryFileName).rows("SELECT type, name, sql FROM sqlite_master ORDER BY name");
  auto r = open_library(dir.path());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "library database: refused by trigger");
  RawDb db(dir / kLibraryFileName);
  // SQLite keeps user_version in the database header, so it takes part in the transaction and goes
  // back with the rest.
  EXPECT_EQ(db.one("PRAGMA user_version"), "10");
  EXPECT_EQ(db.rows("SELECT type, name, sql FROM sqlite_master ORDER BY name"), before);
  // Entry 11 ran before the failure; its rewrite went with the rollback.
  EXPECT_EQ(db.one("SELECT json_extract(content, '$.chords') FROM exercises WHERE id = 'e3'"),
            R"(["x/C/chords-db","x/F#m7/chords-db","x/Bb6/9/chords-db"])");
  EXPECT_EQ(db.one("SELECT count(*) FROM pragma_table_info('tabs') WHERE name = 'retuning'"), "0");
}

// SQLite calls this for each new connection once it is registered as an automatic extension. That
// is how the hook gets onto the connection that open_library makes internally, which the test has
// no handle to. Returning SQLITE_OK lets the open itself go on.
int install_refusing_hook(sqlite3* db, char**, const sqlite3_api_routines*) {
  sqlite3_commit_hook(db, refuse_commit, nullptr);
  return SQLITE_OK;
}

TEST(MigrationFailure, ARefusedCommitLeavesTheFileAsItWas) {
  TempDir dir;
  build_library_at(dir.path(), 10);
  {
    RawDb db(dir / kLibraryFileName);
    fill_version(db, 10);
  }
  auto before = file_bytes(dir / kLibraryFileName);
  // The cast gives the plain function type that sqlite3_auto_extension takes. The registration
  // holds for the whole process, so the fixture is built before this line; a RawDb opened after it
  // could not commit either.
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(install_refusing_hook));
  auto r = open_library(dir.path());
  // Has to come before the ASSERT below, which returns on failure and would leave every later test
  // with connections that refuse to commit.
  sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(install_refusing_hook));
  ASSERT_FALSE(r.ok());
  // SQLite turns a commit refused by the hook into a rollback and reports it as a constraint
  // error.
  EXPECT_EQ(r.error().text(), "library database: constraint failed");
  EXPECT_EQ(file_bytes(dir / kLibraryFileName), before);
  // The same file opens once the refusal is gone.
  open_or_fail(dir.path());
  expect_version_22_schema(dir / kLibraryFileName);
}

TEST(MigrationFailure, ALockHeldElsewhereFailsAfterTheBusyTimeout) {
  TempDir dir;
  build_library_at(dir.path(), 20);
  RawDb other(dir / kLibraryFileName);
  // Takes the write lock at once without changing anything. The lock is released on this same
  // thread after open_library returns, so the opener can only wait out its timeout and fail.
  other.exec("BEGIN IMMEDIATE");
  auto r = open_library(dir.path());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "library database: database is locked");
  other.exec("ROLLBACK");
  EXPECT_EQ(other.one("PRAGMA user_version"), "20");
}

TEST(MigrationRace, AnOpenerThatWaitedFindsTheFileMigratedAndRunsNoEntry) {
  TempDir dir;
  build_library_at(dir.path(), 10);
  RawDb other(dir / kLibraryFileName);
  fill_version(other, 10);
  other.exec("BEGIN IMMEDIATE");
  // The entries and the version stamp share the transaction opened above, so until COMMIT another
  // connection still sees version 10 and the old tables.
  ASSERT_TRUE(run_migrations(other.get(), 10, 22).ok());
  other.exec("PRAGMA user_version = 22");
  // The opener reads version 10, then waits for the write lock this connection holds.
  std::optional<LibResult<Library>> opened;
  std::thread opener([&] { opened.emplace(open_library(dir.path())); });
  // Leaves the opener time to read the old version and run into the lock. The pause must stay
  // below the busy timeout, or the opener gives up with "database is locked".
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  other.exec("COMMIT");
  // The result is written on the other thread, so it may be read only after the join.
  opener.join();
  // Running any entry again would fail on the tables and columns that exist now.
  ASSERT_TRUE(opened->ok()) << opened->error().text();
  expect_version_22_schema(dir / kLibraryFileName);
  EXPECT_EQ(normalised_master(dir / kLibraryFileName), fresh_master());
}

TEST(ChordKinds, LeavesListsItCannotReadAsTheyWere) {
  // A number or a flag comes out of json_extract as no text at all.
  const char* lists[] = {R"(["x/C/chords-db",3])", R"("x/C/chords-db")", R"(null)", "5", "true", R"({"a":1})"};
  TempDir dir;
  build_library_at(dir.path(), 10);
  {
    RawDb db(dir / kLibraryFileName);
    int n = 0;
    // The inner json() makes each list a JSON value and not a quoted string inside the document.
    // The ids run from e1 to e6 and the row without any chords is e9, so ordering by id gives the
    // results in the order of the array.
    for (const char* list : lists)
      db.exec("INSERT INTO exercises (id, name, target_bpm, content, created_at) VALUES ('e" + std::to_string(++n) +
              "', 'x', 100, json_object('type', 'chordChange', 'chords', json('" + list + "')), 1)");
    db.exec(
        "INSERT INTO exercises (id, name, target_bpm, content, created_at) VALUES "
        "('e9', 'x', 100, '{\"type\":\"chordChange\"}', 1)");
  }
  open_or_fail(dir.path());
  RawDb db(dir / kLibraryFileName);
  // json_extract returns a JSON string without its quotes, true as 1, and both null and a missing
  // key as NULL. In the first list "x/C/chords-db" could be converted alone, but the number beside
  // it keeps the whole list as it was.
  EXPECT_EQ(
      db.rows("SELECT json_extract(content, '$.chords') FROM exercises ORDER BY id"),
      (std::vector<std::string>{R"(["x/C/chords-db",3])", "x/C/chords-db", "NULL", "5", "1", R"({"a":1})", "NULL"}));
}

TEST(ChordKinds, ConvertsOldChordTexts) {
  // Old text and expected id; equal sides mean the text comes back unchanged. A chord name may
  // itself hold a slash: cutting "x/Bb6/9/chords-db" at the second one would leave "Bb6", yet the
  // result must be sixNine. Two spellings can share an id, as Gsus and Gsus4 do, and case counts,
  // so CM7 is not taken for Cm7.
  const std::pair<const char*, const char*> cases[] = {
      {"x/C/chords-db", "C:major"},
      {"x/F#m7/chords-db", "F#:minor7"},
      {"x/Bb6/9/chords-db", "Bb:sixNine"},
      {"a/b/Ebm6/9/chords-db", "a/b/Ebm6/9/chords-db"},  // the root comes right after the first "/"
      {"x/Am6/9/chords-db", "A:minorSixNine"},
      {"x/Gsus/chords-db", "G:sus4"},
      {"x/Gsus4/chords-db", "G:sus4"},
      {"x/E5/chords-db", "E:power"},
      {"x/Abdim7/chords-db", "Ab:diminished7"},
      {"x/Dbm/chords-db", "x/Dbm/chords-db"},
      {"x/G#/chords-db", "x/G#/chords-db"},
      {"x/Cm7b5/chords-db", "x/Cm7b5/chords-db"},
      {"x/CM7/chords-db", "x/CM7/chords-db"},
      {"C/chords-db", "C/chords-db"},
      {"x//chords-db", "x//chords-db"},
      {"C:major", "C:major"},
  };
  for (auto [from, to] : cases) EXPECT_EQ(convert_chord_text(from), to) << from;
}

}  // namespace
}  // namespace quav::library
