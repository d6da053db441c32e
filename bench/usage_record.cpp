// The per-event cost of the usage path (redaction, the record's line, the append to "open.jsonl"),
// of the same path through the checked door (the catalogue check first), and of building a
// 500-event batch, each beside a direct form: a plain dump and write of the same values without
// the record's order or the redaction, a chord option looked up by scanning the kinds in place of
// the catalogue's hash sets, and a batch of the lines as they are.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "usage/catalogue.hpp"
#include "usage/records.hpp"
#include "usage/redaction.hpp"
#include "usage/sender.hpp"

namespace {

using quav::usage::Json;
using quav::usage::Recorded;

// Built once at start-up, so the timed loops pay for matching against the words and not for
// preparing them.
const std::vector<std::string> kWords = quav::usage::personal_words_from("Veda Zarev Adudedere", "RIRE-PC", "anna");

// Each field is fixed except the number ending the device name, so i = 7 gives a device ending in
// " 7" and successive events differ. The initialiser is positional and has to follow the field
// order of Recorded.
Recorded sample(int i) {
  Recorded r{"0190a0b1-c2d3-7e4f-8a9b-0c1d2e3f4a5b",
             "2025-01-02T03:04:05.006Z",
             "used",
             Json::object(),
             "run",
             "tabs",
             "1.0.0",
             "Linux",
             "12",
             "release",
             "Europe/Berlin"};
  r.props["control"] = "settings.output";
  r.props["by"] = "button";
  r.props["option"] = "chosen";
  r.props["device"] = "Headset (Veda's) " + std::to_string(i);
  return r;
}

// path must stay declared before fd, whose initialiser reads it. O_TRUNC gives each benchmark an
// empty file even if an earlier run left one behind, and O_APPEND puts each write at the end.
struct OpenFile {
  std::filesystem::path path = std::filesystem::temp_directory_path() / "quav-bench-open.jsonl";
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ~OpenFile() {
    ::close(fd);
    std::filesystem::remove(path);
  }
};

void BM_UsageEventPath(benchmark::State& state) {
  OpenFile file;
  int i = 0;
  for (auto _ : state) {
    Recorded r = sample(i++);
    // Redaction has to come before recorded_line, or the device name would be written as it
    // stands.
    r.props["device"] = quav::usage::redact_device_name(r.props["device"].get<std::string>(), kWords);
    std::string line = quav::usage::recorded_line(r) + "\n";
    benchmark::DoNotOptimize(::write(file.fd, line.data(), line.size()));
  }
  state.SetItemsProcessed(state.iterations());
}
// The fixed count makes this path and the direct form write the same number of lines, however fast
// each one runs.
BENCHMARK(BM_UsageEventPath)->Iterations(100000);

void BM_DirectDumpAndWrite(benchmark::State& state) {
  OpenFile file;
  int i = 0;
  for (auto _ : state) {
    Recorded r = sample(i++);
    // The default nlohmann object sorts its keys, so the line begins with "at" and ends with
    // "uuid" whatever the order here.
    nlohmann::json j = {{"uuid", r.uuid}, {"at", r.at}, {"name", r.name}, {"props", r.props}, {"run", r.run}};
    std::string line = j.dump() + "\n";
    benchmark::DoNotOptimize(::write(file.fd, line.data(), line.size()));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DirectDumpAndWrite)->Iterations(100000);

const quav::usage::UsageCatalogue& catalogue() {
  // Loaded on the first call and shared afterwards. Callers fetch it before their loops, which
  // keeps the loading out of the timings.
  static const auto c = quav::usage::load_catalogue(quav::usage::catalogue_document(), nullptr, nullptr);
  return c;
}

// What the front end sends for a click: the catalogue check, then the same path as above.
void BM_CheckedDoorPath(benchmark::State& state) {
  OpenFile file;
  const auto& c = catalogue();
  const std::optional<std::string> screen = "tabs";
  int i = 0;
  for (auto _ : state) {
    Recorded r = sample(i++);
    auto checked = quav::usage::check_usage_event(c, r.name, r.props, screen, kWords);
    // The props written are those the check hands back. It was given kWords, so this path makes no
    // redaction call of its own.
    r.props = std::move(std::get<Json>(checked));
    std::string line = quav::usage::recorded_line(r) + "\n";
    benchmark::DoNotOptimize(::write(file.fd, line.data(), line.size()));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckedDoorPath)->Iterations(100000);

// Both chord loops step through this list with i % 5, so its length and that 5 must change
// together.
const std::vector<std::string> kChordOptions = {"C:major", "F#:m7b5", "Bb:sus4b9", "G:(#11,#13,add9)", "H:major"};

void BM_ChordOptionCheck(benchmark::State& state) {
  const auto& c = catalogue();
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(quav::usage::allows_option(c, "chords.pick", kChordOptions[i++ % 5]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChordOptionCheck);

void BM_DirectChordScan(benchmark::State& state) {
  const auto& c = catalogue();
  // Copied into vectors before timing, so the loop measures only the linear search.
  const std::vector<std::string> kinds(c.chord_kinds.begin(), c.chord_kinds.end());
  const std::vector<std::string> roots(c.chord_roots.begin(), c.chord_roots.end());
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& option = kChordOptions[i++ % 5];
    const auto colon = option.find(':');
    // "F#:m7b5" has its colon at 2, giving root "F#" and kind "m7b5". An unknown root skips the
    // scan of the kinds.
    const bool ok = std::find(roots.begin(), roots.end(), option.substr(0, colon)) != roots.end() &&
                    std::find(kinds.begin(), kinds.end(), option.substr(colon + 1)) != kinds.end();
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DirectChordScan);

std::vector<std::string> lines(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(quav::usage::recorded_line(sample(i)));
  return out;
}

void BM_BatchBody(benchmark::State& state) {
  auto input = lines(500);
  quav::usage::DeviceContext device{"1.0.0", "Linux", "12", "Model", "Chip", "16 GB", "en-GB", "Europe/Berlin"};
  for (auto _ : state) {
    Json batch = Json::array();
    // The parsed record is dereferenced directly, so each line must be one that recorded_line
    // wrote.
    for (const auto& line : input)
      batch.push_back(quav::usage::capture_event(*quav::usage::read_recorded(line), "0123456789abcdef", device));
    // Moving the array avoids copying 500 events; the next iteration starts a new one.
    Json body = {{"api_key", "phc_key"}, {"batch", std::move(batch)}};
    benchmark::DoNotOptimize(body.dump());
  }
  // One iteration handles 500 events, so the rate is per event, not per batch.
  state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_BatchBody);

void BM_DirectBatchOfLines(benchmark::State& state) {
  auto input = lines(500);
  for (auto _ : state) {
    std::string body = "{\"api_key\":\"phc_key\",\"batch\":[";
    for (const auto& line : input) body += nlohmann::json::parse(line).dump() + ",";
    // Each line adds a trailing comma, and the last one becomes the closing bracket: "[a,b," turns
    // into "[a,b]". This relies on at least one line, as otherwise the opening bracket would be
    // overwritten.
    body.back() = ']';
    body += "}";
    benchmark::DoNotOptimize(body);
  }
  state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_DirectBatchOfLines);

}  // namespace

BENCHMARK_MAIN();
