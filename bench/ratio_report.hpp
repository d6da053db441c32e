#pragma once
// A benchmark main that closes its run with the ratios that matter: for each pair of runs, ours
// over the peer's (or the direct form's) CPU time per iteration, both measured in this run. Each
// benchmark runs three times unless told otherwise and the fastest repetition counts, which keeps
// a busy machine's stalls out of the ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace quav::bench {

struct RatioPair {
  std::string label, ours, peer;  // full run names, as the console prints them
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
        auto [at, fresh] = cpu_.try_emplace(r.benchmark_name(), r.GetAdjustedCPUTime());
        if (!fresh) at->second = std::min(at->second, r.GetAdjustedCPUTime());
      }
  }
  void print(const std::vector<RatioPair>& pairs) const {
    std::printf("\n%-44s %14s %14s %8s\n", "ratio (fastest CPU time per iteration)", "ours", "other", "ours/other");
    for (const auto& p : pairs) {
      const auto a = cpu_.find(p.ours), b = cpu_.find(p.peer);
      if (a == cpu_.end() || b == cpu_.end()) {
        std::printf("%-44s %s\n", p.label.c_str(), "not measured in this run");
        continue;
      }
      std::printf("%-44s %14.1f %14.1f %8.2f\n", p.label.c_str(), a->second, b->second, a->second / b->second);
    }
  }

 private:
  std::map<std::string, double> cpu_;
};

inline int run_with_ratios(int argc, char** argv, const std::vector<RatioPair>& pairs) {
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=3";
  bool given = false;
  for (int i = 1; i < argc; ++i) given = given || std::string(argv[i]).starts_with("--benchmark_repetitions");
  if (!given) args.insert(args.begin() + 1, repetitions.data());
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print(pairs);
  benchmark::Shutdown();
  return 0;
}

}  // namespace quav::bench
