// Amp-model cost per sample: our runtime beside today's code kept as the baseline
// (bench/tone_amp_baseline.cpp), on the same weights and signal, for the three common WaveNet
// sizes (ours also in its AVX2 form, as on a processor without AVX-512) and an LSTM. After the
// runs it prints ours / baseline per model.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "amp_model/activations.hpp"
#include "amp_model/model.hpp"
#include "amp_model/tests/fixtures.hpp"
#include "bench/tone_amp_baseline.hpp"

namespace {

using quav::amp_model::Model;
namespace fx = quav::amp_model::testing;

constexpr int kBlock = 128;  // the engine's period in the whole-chain benchmark

std::vector<int> dilations() {
  std::vector<int> d;
  for (int v = 1; v <= 512; v *= 2) d.push_back(v);
  return d;
}

// The shipped WaveNet sizes: two arrays, the second at half the first's channels.
std::vector<fx::ArraySpec> wavenet_spec(int channels) {
  return {{1, 1, channels / 2, channels, 3, dilations(), "Tanh", false, false},
          {channels, 1, 1, channels / 2, 3, dilations(), "Tanh", false, true}};
}

const char* size_name(int channels) { return channels == 16 ? "standard" : channels == 8 ? "feather" : "nano"; }

void run(benchmark::State& state, std::unique_ptr<Model> m) {
  m->reset(48000, kBlock);
  auto x = fx::test_signal(kBlock);
  for (auto _ : state) {
    m->process(x.data(), x.data(), kBlock);
    benchmark::DoNotOptimize(x.data());
  }
  state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// kAvx2: our kernels as on a processor without AVX-512.
template <bool kBaseline, quav::amp_model::WaveNetKernels kKernels = quav::amp_model::WaveNetKernels::kBest>
void BM_WaveNet(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  state.SetLabel(size_name(channels));
  const auto spec = wavenet_spec(channels);
  const auto file = fx::wavenet_file(spec, fx::fixed_weights(fx::wavenet_weight_count(spec), 1, 0.1f));
  const auto w = file["weights"].get<std::vector<float>>();
  auto built = !kBaseline ? quav::amp_model::make_wavenet(file["config"], w, kKernels)
                          : quav::amp_baseline::make_wavenet(file["config"], w);
  if (!built) return state.SkipWithError(built.error().c_str());
  run(state, std::move(*built));
}

template <bool kBaseline>
void BM_Lstm(benchmark::State& state) {
  const int hidden = static_cast<int>(state.range(0));
  const auto w = fx::fixed_weights(fx::lstm_weight_count(1, 1, hidden), 1);
  const auto file = fx::lstm_file(1, 1, hidden, w);
  auto built =
      !kBaseline ? quav::amp_model::make_lstm(file["config"], w) : quav::amp_baseline::make_lstm(file["config"], w);
  if (!built) return state.SkipWithError(built.error().c_str());
  run(state, std::move(*built));
}

double least(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Each benchmark is repeated and keeps its least time: the steadiest figure on a shared machine.
void repeated(benchmark::internal::Benchmark* b) {
  b->Repetitions(5)->ComputeStatistics("min", least)->DisplayAggregatesOnly(true);
}

BENCHMARK(BM_WaveNet<false>)->Name("BM_WaveNet_Ours")->Arg(16)->Arg(8)->Arg(4)->ArgName("channels")->Apply(repeated);
BENCHMARK(BM_WaveNet<false, quav::amp_model::WaveNetKernels::kAvx2>)
    ->Name("BM_WaveNet_OursAvx2")
    ->Arg(16)
    ->Arg(8)
    ->Arg(4)
    ->ArgName("channels")
    ->Apply(repeated);
BENCHMARK(BM_WaveNet<true>)->Name("BM_WaveNet_Baseline")->Arg(16)->Arg(8)->Arg(4)->ArgName("channels")->Apply(repeated);
BENCHMARK(BM_Lstm<false>)->Name("BM_Lstm_Ours")->Arg(16)->ArgName("hidden")->Apply(repeated);
BENCHMARK(BM_Lstm<true>)->Name("BM_Lstm_Baseline")->Arg(16)->ArgName("hidden")->Apply(repeated);

// Prints ours / baseline per model from the repetitions' least CPU times once all have run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Aggregate && r.aggregate_name == "min")
        times_[r.run_name.function_name + "/" + r.run_name.args] = r.GetAdjustedCPUTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-36s %14s %14s %8s\n", "model", "ours ns/block", "base ns/block", "ratio");
    for (const auto& [ours_name, ours] : times_) {
      // "BM_X_Ours<form>/args" against "BM_X_Baseline/args".
      const auto at = ours_name.find("_Ours");
      if (at == std::string::npos) continue;
      const auto slash = ours_name.find('/', at);
      if (slash == std::string::npos) continue;
      const std::string form = ours_name.substr(at + 5, slash - at - 5), rest = ours_name.substr(slash);
      auto base = times_.find(ours_name.substr(0, at) + "_Baseline" + rest);
      if (base == times_.end() || base->second <= 0) continue;
      std::string model = ours_name.substr(3, at - 3) + rest;
      if (!form.empty()) model += " " + form;
      if (const auto c = rest.find("channels:"); c != std::string::npos)
        model += std::string(" (") + size_name(std::stoi(rest.substr(c + 9))) + ")";
      std::printf("%-36s %14.0f %14.0f %8.3f\n", model.c_str(), ours, base->second, ours / base->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // As the adapter does before its first load, so both runtimes take "Tanh" the same way.
  quav::amp_model::use_fast_tanh_for_tanh();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
