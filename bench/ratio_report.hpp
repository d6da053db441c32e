#pragma once
// A benchmark main that closes its run with the ratios that matter: for each pair of runs, ours
// over the peer's (or the direct form's) CPU time per iteration, both measured in this run.
#include <benchmark/benchmark.h>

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
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) cpu_[r.benchmark_name()] = r.GetAdjustedCPUTime();
  }
  void print(const std::vector<RatioPair>& pairs) const {
    std::printf("\n%-44s %14s %14s %8s\n", "ratio (CPU time per iteration)", "ours", "other", "ours/other");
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
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print(pairs);
  benchmark::Shutdown();
  return 0;
}

}  // namespace quav::bench
