// Pitch detection on synthetic plucked strings at 48 kHz: our detector beside aubio's "yin",
// both with a 4,096-sample window and a hop of 2,048, on the same signals. Each iteration
// analyses one second of audio, so the time shown is the cost per second of audio; the
// counters give each one's error in cents over its readings (after the first two windows)
// and the share of windows that gave a reading.
#include <aubio/aubio.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "tuner/pitch.hpp"
#include "tuner/tests/support.hpp"

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kWindow = 4096;
constexpr std::size_t kHop = 2048;

struct String {
  const char* name;
  double hz;
};
const String kStrings[] = {{"B0", 30.8677}, {"E1", 41.2034}, {"E2", 82.4069}, {"A2", 110.0},
                           {"E3", 164.814}, {"E4", 329.628}, {"E6", 1318.51}};

struct Errors {
  double mean = 0;
  double worst = 0;
  double found = 0;  // readings per window
};

Errors errors_of(const std::vector<float>& readings, double hz, std::size_t windows) {
  Errors e;
  std::size_t n = 0;
  for (float r : readings) {
    if (r <= 0) continue;
    const double c = std::fabs(quav::tuner::testing::cents(r, hz));
    e.mean += c;
    e.worst = std::max(e.worst, c);
    ++n;
  }
  if (n) e.mean /= static_cast<double>(n);
  e.found = windows ? static_cast<double>(n) / static_cast<double>(windows) : 0;
  return e;
}

void report(benchmark::State& state, const Errors& e, const String& s) {
  state.counters["cents_mean"] = e.mean;
  state.counters["cents_worst"] = e.worst;
  state.counters["found"] = e.found;
  state.SetLabel(s.name);
}

// Our listener's path: decimation (none at 48 kHz), windows and detect_pitch with its stabiliser.
std::vector<float> ours(const std::vector<float>& signal) {
  quav::tuner::PitchDetector d(kRate, 1);
  std::vector<float> readings;
  const quav::tuner::ReadingSink sink = [&](bool heard, float hz) { readings.push_back(heard ? hz : 0.0f); };
  d.feed(signal.data(), signal.size(), sink);
  return readings;
}

std::vector<float> aubio(const std::vector<float>& signal) {
  aubio_pitch_t* p = new_aubio_pitch("yin", kWindow, kHop, kRate);
  aubio_pitch_set_unit(p, "Hz");
  fvec_t* in = new_fvec(kHop);
  fvec_t* out = new_fvec(1);
  std::vector<float> readings;
  for (std::size_t at = 0; at + kHop <= signal.size(); at += kHop) {
    for (std::size_t i = 0; i < kHop; ++i) in->data[i] = signal[at + i];
    aubio_pitch_do(p, in, out);
    // Its first hop still sees a half-empty window; ours reads nothing before the second.
    if (at >= kWindow) readings.push_back(out->data[0]);
  }
  del_fvec(out);
  del_fvec(in);
  del_aubio_pitch(p);
  return readings;
}

std::vector<float> signal_of(const String& s) { return quav::tuner::testing::plucked(s.hz, kRate, 1.0); }
std::size_t windows_after_the_first(std::size_t samples) { return (samples - kWindow) / kHop; }

void BM_TunerPitch_Ours(benchmark::State& state) {
  const String& s = kStrings[state.range(0)];
  const std::vector<float> signal = signal_of(s);
  const std::vector<float> readings = ours(signal);
  for (auto _ : state) benchmark::DoNotOptimize(ours(signal).size());
  report(state, errors_of(readings, s.hz, windows_after_the_first(signal.size())), s);
}

void BM_TunerPitch_AubioYin(benchmark::State& state) {
  const String& s = kStrings[state.range(0)];
  const std::vector<float> signal = signal_of(s);
  const std::vector<float> readings = aubio(signal);
  for (auto _ : state) benchmark::DoNotOptimize(aubio(signal).size());
  report(state, errors_of(readings, s.hz, windows_after_the_first(signal.size())), s);
}

}  // namespace

BENCHMARK(BM_TunerPitch_Ours)->DenseRange(0, std::size(kStrings) - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TunerPitch_AubioYin)->DenseRange(0, std::size(kStrings) - 1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
