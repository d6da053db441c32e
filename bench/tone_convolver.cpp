// Cabinet convolution cost per sample: the partitioned FFT convolver beside a direct FIR, for
// impulse responses of 0.1, 0.5 and 2 s at 48 kHz, in 64-frame blocks.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "engine/tone/convolver.hpp"

namespace {

constexpr std::size_t kBlock = 64;
constexpr double kRate = 48000;

std::vector<float> noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1, 1);
  std::vector<float> v(n);
  for (auto& x : v) x = d(rng);
  return v;
}

std::size_t taps(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0) / 1000.0 * kRate); }

void per_sample(benchmark::State& state) {
  state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Convolver_Partitioned(benchmark::State& state) {
  auto c = quav::tone::Convolver::create(noise(taps(state), 1));
  if (!c) {
    state.SkipWithError(c.error().c_str());
    return;
  }
  auto x = noise(kBlock, 2);
  std::vector<float> y(kBlock);
  for (auto _ : state) {
    c->process(x.data(), y.data(), kBlock);
    benchmark::DoNotOptimize(y.data());
  }
  per_sample(state);
}

void BM_Convolver_DirectFir(benchmark::State& state) {
  const auto h = noise(taps(state), 1);
  const std::size_t n = h.size();
  // History doubled so each output reads one straight run of the last n inputs.
  std::vector<float> hist(2 * n + kBlock, 0.0f);
  std::vector<float> rev(h.rbegin(), h.rend());
  std::size_t pos = n;
  auto x = noise(kBlock, 2);
  std::vector<float> y(kBlock);
  for (auto _ : state) {
    if (pos + kBlock > hist.size()) {
      std::copy(hist.begin() + pos - n, hist.begin() + pos, hist.begin());
      pos = n;
    }
    std::copy(x.begin(), x.end(), hist.begin() + pos);
    for (std::size_t i = 0; i < kBlock; ++i) {
      const float* s = &hist[pos + i + 1 - n];
      float acc = 0;
      for (std::size_t k = 0; k < n; ++k) acc += rev[k] * s[k];
      y[i] = acc;
    }
    pos += kBlock;
    benchmark::DoNotOptimize(y.data());
  }
  per_sample(state);
}

BENCHMARK(BM_Convolver_Partitioned)->Arg(100)->Arg(500)->Arg(2000)->ArgName("ir_ms");
BENCHMARK(BM_Convolver_DirectFir)->Arg(100)->Arg(500)->Arg(2000)->ArgName("ir_ms");

}  // namespace

BENCHMARK_MAIN();
