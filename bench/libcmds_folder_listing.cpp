// The import's folder listing beside the standard library's recursive directory iterator doing the
// same filtering, on one generated tree: a whole walk, and a walk that stops at its limit.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/library/folder_listing.hpp"

namespace {

namespace fs = std::filesystem;

// 40 folders of 3 levels, each with 30 files of which every fifth is a tab, and a hidden folder.
const fs::path& tree() {
  static const fs::path root = [] {
    auto p = fs::temp_directory_path() / ("quav-libcmds-bench-" + std::to_string(::getpid()));
    for (int a = 0; a < 40; ++a) {
      fs::path folder = p / ("artist " + std::to_string(a)) / "album" / "disc";
      fs::create_directories(folder);
      for (int f = 0; f < 30; ++f)
        std::ofstream(folder / ("track " + std::to_string(f) + (f % 5 == 0 ? ".gp5" : ".mp3"))) << "x";
    }
    fs::create_directories(p / ".cache");
    for (int f = 0; f < 200; ++f) std::ofstream(p / ".cache" / ("old " + std::to_string(f) + ".gp5")) << "x";
    return p;
  }();
  return root;
}

const std::vector<std::string> kTabs{"gp3", "gp4", "gp5", "gpx", "gp"};

bool is_tab(const fs::path& p) {
  auto ext = p.extension().string();
  if (ext.empty()) return false;
  ext.erase(0, 1);
  for (auto& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const auto& t : kTabs)
    if (ext == t) return true;
  return false;
}

// The same rules with std::filesystem: no hidden entries, links not entered, regular files only.
std::size_t iterator_listing(const fs::path& root, std::size_t limit, bool& too_many) {
  std::size_t found = 0;
  too_many = false;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto name = it->path().filename().string();
    if (!name.empty() && name[0] == '.') {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || it->is_symlink() || !is_tab(it->path())) continue;
    if (found >= limit) {
      too_many = true;
      return found;
    }
    ++found;
  }
  return found;
}

void BM_ListFolderFiles(benchmark::State& state) {
  const auto limit = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    auto r = quav::app::list_folder_files(tree(), kTabs, limit);
    benchmark::DoNotOptimize(r);
  }
}

void BM_RecursiveDirectoryIterator(benchmark::State& state) {
  const auto limit = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    bool too_many = false;
    benchmark::DoNotOptimize(iterator_listing(tree(), limit, too_many));
  }
}

// 500 is the import's own limit (the whole tree, 240 tabs); 10 stops early.
BENCHMARK(BM_ListFolderFiles)->Arg(500)->Arg(10);
BENCHMARK(BM_RecursiveDirectoryIterator)->Arg(500)->Arg(10);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(tree(), ec);
}
