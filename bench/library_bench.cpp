// The library store beside bare SQLite on the same rows: listing 10,000 tabs and 10,000 exercises,
// and migrating older files of that size to the current schema.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "library/exercise_store.hpp"
#include "library/library.hpp"
#include "library/migrations.hpp"
#include "library/tabs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quav::library;

constexpr int kRows = 10000;

fs::path scratch(const std::string& name) {
  auto p = fs::temp_directory_path() / ("quav-library-bench-" + std::to_string(::getpid())) / name;
  fs::create_directories(p);
  return p;
}

void exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::fprintf(stderr, "%s\n", message ? message : "?");
    std::abort();
  }
}

// Rows the program of `version` could have written: presets and folders from version 1, tabs with
// per-track rows from 6, exercises of every kind from 10.
void fill(sqlite3* db, std::uint32_t version) {
  exec(db, "BEGIN");
  for (int i = 0; i < 100; ++i)
    exec(db, "INSERT INTO folders (id, library, name, created_at) VALUES ('f" + std::to_string(i) + "', 'tabs', 'F', " +
                 std::to_string(i) + ")");
  for (int i = 0; i < kRows; ++i) {
    auto n = std::to_string(i);
    exec(db,
         "INSERT INTO metronome_presets (id, name, bpm, beats, accents, subdivision, sound, ramp_on, ramp_start, "
         "ramp_target, ramp_increase, ramp_every, count_in, created_at) VALUES ('p" +
             n + "', 'Preset " + n + "', 120, 4, 1, 'none', '" + (i % 3 ? "click" : "groove8th") +
             "', 0, 80, 120, 4, 4, 1, " + n + ")");
    if (version < 6) continue;
    exec(db, "INSERT INTO tabs (id, folder_id, title, artist, file_name, created_at) VALUES ('t" + n + "', " +
                 (i % 2 ? "'f" + std::to_string(i % 100) + "'" : "NULL") + ", 'Tab " + n + "', 'Artist', 't" + n +
                 ".gp5', " + n + ")");
    if (i % 4 == 0) exec(db, "INSERT INTO tab_track_volumes VALUES ('t" + n + "', 0, 80), ('t" + n + "', 1, 90)");
    if (i % 4 == 1) exec(db, "INSERT INTO tab_track_sounds (tab_id, track, program) VALUES ('t" + n + "', 0, 30)");
    if (version < 10) continue;
    const char* content = i % 3 == 0 ? R"({"type":"tab","track":0,"bars":{"first":1,"last":8},"along":[1]})"
                          : i % 3 == 1
                              ? R"({"type":"chordChange","chords":["x/C/chords-db","x/Am7/chords-db","G:major"]})"
                              : R"({"type":"scale","tuning":"standardE","root":4,"pattern":"minorPentatonic"})";
    exec(db,
         "INSERT INTO exercises (id, name, instructions, target_bpm, content, created_at, current_bpm, practice) "
         "VALUES ('e" +
             n + "', 'Exercise " + n + "', 'Slowly, then faster.', 100, '" + content + "', " + n +
             ", 90, '{\"countIn\":true,\"accents\":[true,false,false,false],\"subdivision\":\"none\","
             "\"ramp\":{\"on\":false,\"start\":80,\"target\":100,\"increase\":4,\"every\":4},\"round\":60,"
             "\"metronome\":{\"sound\":\"groove4th\",\"volume\":100},\"trackSounds\":[],\"trackVolumes\":[]}')");
    if (i % 5 == 0)
      exec(db, "INSERT INTO progress_entries VALUES ('g" + n + "', 'e" + n + "', " + n + ", 95, 'good', 60)");
  }
  exec(db, "COMMIT");
}

// A library file at `version` holding kRows of each record it knows.
fs::path template_file(std::uint32_t version) {
  auto folder = scratch("v" + std::to_string(version));
  auto file = folder / kLibraryFileName;
  if (fs::exists(file)) return file;
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  if (!run_migrations(db, 0, version).ok()) std::abort();
  fill(db, version);
  exec(db, "PRAGMA user_version = " + std::to_string(version));
  sqlite3_close(db);
  return file;
}

Library& current_library() {
  static Library library = [] {
    auto folder = scratch("current");
    fs::copy_file(template_file(10), folder / kLibraryFileName, fs::copy_options::overwrite_existing);
    auto opened = open_library(folder);
    if (!opened.ok()) std::abort();
    return std::move(opened).value();
  }();
  return library;
}

// Each row times ours and the direct form alternately in the same loop, so a busy machine slows
// both alike, and prints each side's mean and their ratio.
class Pair {
 public:
  explicit Pair(benchmark::State& state) : state_(state) {}
  template <class F>
  void ours(F&& f) {
    ours_ += timed(f, &ours_cpu_);
  }
  template <class F>
  void direct(F&& f) {
    direct_ += timed(f, &direct_cpu_);
  }
  // A second direct form, where one is printed beside the first.
  template <class F>
  void written(F&& f) {
    written_ += timed(f);
  }
  // Ours in part, printed beside the whole.
  template <class F>
  void part(F&& f) {
    part_ += timed(f);
  }
  ~Pair() {
    const double n = static_cast<double>(state_.iterations());
    if (n == 0 || direct_ <= 0) return;
    state_.counters["ours_ms"] = ours_ / n;
    state_.counters["direct_ms"] = direct_ / n;
    state_.counters["ratio"] = ours_ / direct_;
    // The thread's CPU time, which a loaded machine's waits for the disk and for a core leave out.
    if (direct_cpu_ > 0) state_.counters["ratio_cpu"] = ours_cpu_ / direct_cpu_;
    if (written_ <= 0) return;
    state_.counters["written_ms"] = written_ / n;
    state_.counters["ratio_written"] = ours_ / written_;
    if (part_ <= 0) return;
    state_.counters["unjournaled_ms"] = part_ / n;
    state_.counters["ratio_unjournaled"] = part_ / direct_;
  }

 private:
  static double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
  }
  template <class F>
  static double timed(F&& f, double* cpu = nullptr) {
    const double cpu_start = thread_cpu_ms();
    const auto start = std::chrono::steady_clock::now();
    f();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (cpu) *cpu += thread_cpu_ms() - cpu_start;
    return ms;
  }
  benchmark::State& state_;
  double ours_ = 0;
  double direct_ = 0;
  double written_ = 0;
  double part_ = 0;
  double ours_cpu_ = 0;
  double direct_cpu_ = 0;
};

// The same rows read column by column with no record building, side tables or checks.
void bare_select(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  std::vector<std::string> texts;
  std::int64_t sum = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(st); ++c) {
      if (sqlite3_column_type(st, c) == SQLITE_TEXT)
        texts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, c)));
      else
        sum += sqlite3_column_int64(st, c);
    }
  }
  sqlite3_finalize(st);
  benchmark::DoNotOptimize(texts);
  benchmark::DoNotOptimize(sum);
}

// Ours: the store's list of tabs; direct: a bare SELECT of the same columns.
void BM_ListTabs(benchmark::State& state) {
  auto& library = current_library();
  Pair pair(state);
  for (auto _ : state) {
    pair.ours([&] {
      auto tabs = list_tabs(library);
      if (!tabs.ok() || tabs->size() != kRows) state.SkipWithError("list failed");
      benchmark::DoNotOptimize(tabs);
    });
    pair.direct([&] { bare_select(library.db(), "SELECT * FROM tabs ORDER BY created_at DESC, id DESC"); });
  }
}

// Ours: the store's list of exercises; direct: the same query, the JSON columns kept as text.
void BM_ListExercises(benchmark::State& state) {
  auto& library = current_library();
  Pair pair(state);
  for (auto _ : state) {
    pair.ours([&] {
      auto exercises = list_exercises(library);
      if (!exercises.ok() || exercises->size() != kRows) state.SkipWithError("list failed");
      benchmark::DoNotOptimize(exercises);
    });
    pair.direct([&] {
      bare_select(library.db(),
                  "SELECT e.*, (SELECT max(bpm) FROM progress_entries p WHERE p.exercise_id = e.id AND "
                  "p.rating = 'good') AS best_good_bpm, (SELECT count(DISTINCT routine_id) FROM routine_steps s "
                  "WHERE s.exercise_id = e.id) AS routine_count FROM exercises e "
                  "ORDER BY e.created_at DESC, e.id DESC");
    });
  }
}

// A copy of the file on the disk before any timing starts, so that no form's syncs wait behind the
// copies' write-back.
void fresh_copy(const fs::path& from, const fs::path& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  const int fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) std::abort();
  ::close(fd);
}

// Ours: opening a file of `version`, which migrates it to the current schema; direct: one
// transaction that copies every row of the file once in bare SQL, a floor for any migration of it.
// SQLite leaves a row whose new bytes equal the old ones unwritten, so that floor writes no page,
// journal or sync; "written" is the same transaction adding one byte to each of those values,
// which writes every page of the three tables as a migration that changes them must.
// "unjournaled" is our migration's steps and commit with SQLite's rollback journal turned off: not
// a way to run it (a crash or a failed step would leave the file half migrated), but what is left
// of ours without the journal's writes and syncs.
void migrate(benchmark::State& state, std::uint32_t version) {
  auto source = template_file(version);
  auto ours_folder = scratch("migrate");
  auto direct_folder = scratch("rewrite");
  auto written_folder = scratch("written");
  auto unjournaled_folder = scratch("unjournaled");
  Pair pair(state);
  for (auto _ : state) {
    for (const auto* folder : {&ours_folder, &direct_folder, &written_folder, &unjournaled_folder})
      fresh_copy(source, *folder / kLibraryFileName);
    pair.ours([&] {
      auto library = open_library(ours_folder);
      if (!library.ok()) state.SkipWithError(library.error().text().c_str());
    });
    pair.direct([&] {
      sqlite3* db = nullptr;
      sqlite3_open((direct_folder / kLibraryFileName).c_str(), &db);
      exec(db, "BEGIN IMMEDIATE");
      exec(db, "UPDATE metronome_presets SET sound = sound");
      if (version >= 6) exec(db, "UPDATE tabs SET title = title");
      if (version >= 10) exec(db, "UPDATE exercises SET practice = practice");
      exec(db, "COMMIT");
      sqlite3_close(db);
    });
    pair.written([&] {
      sqlite3* db = nullptr;
      sqlite3_open((written_folder / kLibraryFileName).c_str(), &db);
      exec(db, "BEGIN IMMEDIATE");
      exec(db, "UPDATE metronome_presets SET sound = sound || ' '");
      if (version >= 6) exec(db, "UPDATE tabs SET title = title || ' '");
      if (version >= 10) exec(db, "UPDATE exercises SET practice = practice || ' '");
      exec(db, "COMMIT");
      sqlite3_close(db);
    });
    pair.part([&] {
      sqlite3* db = nullptr;
      sqlite3_open((unjournaled_folder / kLibraryFileName).c_str(), &db);
      exec(db, "PRAGMA foreign_keys = 1");
      exec(db, "PRAGMA journal_mode = OFF");
      exec(db, "BEGIN IMMEDIATE");
      exec(db, "PRAGMA cache_size = -65536");
      if (!run_migrations(db, version, SCHEMA_VERSION).ok()) state.SkipWithError("unjournaled migration failed");
      exec(db, "PRAGMA user_version = " + std::to_string(SCHEMA_VERSION));
      exec(db, "COMMIT");
      sqlite3_close(db);
    });
  }
}

void BM_MigrateV1(benchmark::State& state) { migrate(state, 1); }
void BM_MigrateV10(benchmark::State& state) { migrate(state, 10); }

BENCHMARK(BM_ListTabs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListExercises)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MigrateV1)->Unit(benchmark::kMillisecond);
// An iteration copies the 6 MB file four times and runs two migrations and two rewrites of it: a
// fixed count keeps a loaded machine from settling on two or three.
BENCHMARK(BM_MigrateV10)->Unit(benchmark::kMillisecond)->Iterations(12);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(fs::temp_directory_path() / ("quav-library-bench-" + std::to_string(::getpid())), ec);
  return 0;
}
