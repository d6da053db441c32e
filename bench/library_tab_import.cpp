// Importing a folder of 500 tabs into the library, file by file as the import does it (each copy
// named against every taken name, then its row), beside the direct form: copy_file under the
// source's name and a plain INSERT.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "library/library.hpp"
#include "library/tabs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quav::library;

// The source list and the item counts both use this number, so the items per second stay right if
// it changes.
constexpr int kFiles = 500;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::abort();
}

// The process id keeps two runs at once apart, and within one run each call gives the same path,
// so the sources, the libraries and the final clean-up in main agree on it.
fs::path root() { return fs::temp_directory_path() / ("quav-tab-import-bench-" + std::to_string(::getpid())); }

// 500 files of 40 KiB, half of them sharing their names in another letter case.
const std::vector<fs::path>& sources() {
  // The files are written once, on the first call. Both benchmarks call sources() before their
  // loop, so this work is never timed.
  static const std::vector<fs::path> files = [] {
    std::vector<fs::path> out;
    const std::string bytes(40 * 1024, 'x');
    for (int i = 0; i < kFiles; ++i) {
      // Parity picks the folder: i = 6 gives "in/0/song 3.gp5" and i = 7 gives "in/1/SONG 3.gp5".
      // Separate folders keep such a pair apart even where the file system ignores case.
      auto folder = root() / "in" / std::to_string(i % 2);
      fs::create_directories(folder);
      auto name = (i % 2 ? "SONG " : "song ") + std::to_string(i / 2) + ".gp5";
      std::ofstream(folder / name, std::ios::binary) << bytes;
      out.push_back(folder / name);
    }
    return out;
  }();
  return files;
}

Library fresh_library(int run) {
  auto folder = root() / ("lib-" + std::to_string(run));
  // Both benchmarks count their runs from 0, so the second one meets the first one's folders and
  // has to clear them.
  fs::remove_all(folder);
  fs::create_directories(folder);
  auto l = open_library(folder);
  if (!l.ok()) fail(l.error().text());
  return std::move(l).value();
}

void BM_ImportFolder(benchmark::State& state) {
  const auto& files = sources();
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto library = fresh_library(run++);
    state.ResumeTiming();
    for (const auto& f : files) {
      // The store step comes first because the row needs the name it chose, which may differ from
      // the source's.
      auto name = store_tab_file(library, f);
      if (!name.ok()) fail(name.error().text());
      NewTab tab{new_id(), std::nullopt, "Song", "", *name, now_ms(), 100, false, false, false};
      if (!insert_tab(library, tab).ok()) fail("the insert failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_DirectCopyAndInsert(benchmark::State& state) {
  const auto& files = sources();
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto library = fresh_library(run++);
    // copy_file creates no folders, so the target must exist before the first copy.
    fs::create_directories(library.tabs_folder);
    sqlite3_stmt* insert = nullptr;
    // The statement belongs to this library's connection, so each iteration prepares its own,
    // while the clock is paused.
    sqlite3_prepare_v2(
        library.db(),
        "INSERT INTO tabs (id, folder_id, title, artist, file_name, favorite, created_at, last_played_at, "
        "speed_percent, count_in, click, loop_on) VALUES (?1, NULL, 'Song', '', ?2, 0, ?3, NULL, 100, 0, 0, 0)",
        -1, &insert, nullptr);
    state.ResumeTiming();
    int i = 0;
    for (const auto& f : files) {
      // the direct form names by position, since it checks no clash
      const auto name = std::to_string(i++) + "-" + f.filename().string();
      // The position keeps names unique, as in "6-song 3.gp5" and "7-SONG 3.gp5"; copy_file throws
      // if the target exists.
      fs::copy_file(f, library.tabs_folder / name);
      const auto id = new_id();
      // SQLITE_TRANSIENT makes SQLite take its own copy of the text.
      sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 3, now_ms());
      if (sqlite3_step(insert) != SQLITE_DONE) fail(sqlite3_errmsg(library.db()));
      // A stepped statement must be reset before it can be bound again for the next file.
      sqlite3_reset(insert);
    }
    // The statement has to go before the library, and with it the connection, leaves scope.
    sqlite3_finalize(insert);
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

BENCHMARK(BM_ImportFolder)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DirectCopyAndInsert)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // The error_code form keeps a failed clean-up from throwing once the results are out.
  fs::remove_all(root(), ec);
  return 0;
}
