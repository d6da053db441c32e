// The per-event cost of the usage path (redaction, the record's line, the append to "open.jsonl")
// and of building a 500-event batch, each beside a direct form: a plain dump and write of the
// same values without the record's order or the redaction, and a batch of the lines as they are.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "usage/records.hpp"
#include "usage/redaction.hpp"
#include "usage/sender.hpp"

namespace {

using quav::usage::Json;
using quav::usage::Recorded;

const std::vector<std::string> kWords = quav::usage::personal_words_from("Veda Zarev Adudedere", "RIRE-PC", "anna");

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
  r.props["device"] = "Headset (Veda's) " + std::to_string(i);
  return r;
}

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
    r.props["device"] = quav::usage::redact_device_name(r.props["device"].get<std::string>(), kWords);
    std::string line = quav::usage::recorded_line(r) + "\n";
    benchmark::DoNotOptimize(::write(file.fd, line.data(), line.size()));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UsageEventPath)->Iterations(100000);

void BM_DirectDumpAndWrite(benchmark::State& state) {
  OpenFile file;
  int i = 0;
  for (auto _ : state) {
    Recorded r = sample(i++);
    nlohmann::json j = {{"uuid", r.uuid}, {"at", r.at}, {"name", r.name}, {"props", r.props}, {"run", r.run}};
    std::string line = j.dump() + "\n";
    benchmark::DoNotOptimize(::write(file.fd, line.data(), line.size()));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DirectDumpAndWrite)->Iterations(100000);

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
    for (const auto& line : input)
      batch.push_back(quav::usage::capture_event(*quav::usage::read_recorded(line), "0123456789abcdef", device));
    Json body = {{"api_key", "phc_key"}, {"batch", std::move(batch)}};
    benchmark::DoNotOptimize(body.dump());
  }
  state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_BatchBody);

void BM_DirectBatchOfLines(benchmark::State& state) {
  auto input = lines(500);
  for (auto _ : state) {
    std::string body = "{\"api_key\":\"phc_key\",\"batch\":[";
    for (const auto& line : input) body += nlohmann::json::parse(line).dump() + ",";
    body.back() = ']';
    body += "}";
    benchmark::DoNotOptimize(body);
  }
  state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_DirectBatchOfLines);

}  // namespace

BENCHMARK_MAIN();
