// Convolution cost in 128-frame blocks at 48 kHz: a 4096-tap cabinet and a 2 s reverb-length
// response. Ours (the levels it plans for itself) beside a plain uniform partitioned convolver of
// ours (the direct form) and beside zita-convolver, uniform for the cabinet and with its own
// non-uniform partitions for the reverb. Times are the whole process's CPU time, so the peer's
// background threads count; the closing table prints each ratio. Also the convolver's own FFT
// beside KissFFT's, which it replaced.
#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <vector>

#include "bench/ratio_report.hpp"
#include "engine/tone/convolver.hpp"

#ifdef QUAV_HAVE_KISSFFT
#include <kiss_fftr.h>
#endif
#ifdef QUAV_HAVE_ZITA
#include <sched.h>
#include <zita-convolver.h>
#endif

namespace {

constexpr std::size_t kBlock = 128;
constexpr std::size_t kCabinetTaps = 4096;
constexpr std::size_t kReverbTaps = 96000;

std::vector<float> noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1, 1);
  std::vector<float> v(n);
  // A decaying tail, as a measured response has; the cost does not depend on it.
  for (std::size_t i = 0; i < n; ++i) v[i] = d(rng) * std::exp(-6.9f * static_cast<float>(i) / static_cast<float>(n));
  return v;
}

void per_sample(benchmark::State& state) {
  state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void run_ours(benchmark::State& state, std::vector<quav::tone::ConvolverLevel> levels) {
  const std::size_t taps = static_cast<std::size_t>(state.range(0));
  auto c = quav::tone::Convolver::create(noise(taps, 1), kBlock, std::move(levels));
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
  state.counters["levels"] = static_cast<double>(c->levels());
  per_sample(state);
}

void BM_Convolver_Ours(benchmark::State& state) { run_ours(state, {}); }

void BM_Convolver_Uniform(benchmark::State& state) {
  const std::size_t taps = static_cast<std::size_t>(state.range(0));
  run_ours(state, {{kBlock, 0, (taps + kBlock - 1) / kBlock}});
}

#ifdef QUAV_HAVE_ZITA
// One convolver per set-up for the whole run, never stopped: its threads race its own
// stop_process()/cleanup() (a level thread can miss the stop and leave cleanup() waiting).
Convproc* zita(std::size_t taps, unsigned max_partition) {
  static std::map<std::pair<std::size_t, unsigned>, Convproc*> made;
  Convproc*& p = made[{taps, max_partition}];
  if (p) return p;
  auto h = noise(taps, 1);
  auto* c = new Convproc;
  // Its vector mode crashes in Debian's build; FFTW's measured plans are its fastest otherwise.
  c->set_options(Convproc::OPT_FFTW_MEASURE);
  if (c->configure(1, 1, static_cast<uint32_t>(taps), kBlock, kBlock, max_partition, 0.0f) != 0 ||
      c->impdata_create(0, 0, 1, h.data(), 0, static_cast<int32_t>(taps)) != 0 || c->start_process(0, SCHED_OTHER) != 0)
    return nullptr;
  return p = c;
}

void run_zita(benchmark::State& state, unsigned max_partition) {
  Convproc* p = zita(static_cast<std::size_t>(state.range(0)), max_partition);
  if (!p) {
    state.SkipWithError("zita-convolver refused the set-up");
    return;
  }
  auto x = noise(kBlock, 2);
  for (auto _ : state) {
    std::copy(x.begin(), x.end(), p->inpdata(0));
    p->process(true);  // waits for its later partitions rather than dropping them
    benchmark::DoNotOptimize(p->outdata(0));
  }
  per_sample(state);
}

void BM_Convolver_ZitaUniform(benchmark::State& state) { run_zita(state, kBlock); }
void BM_Convolver_ZitaNonUniform(benchmark::State& state) { run_zita(state, Convproc::MAXPART); }
BENCHMARK(BM_Convolver_ZitaUniform)->Arg(kCabinetTaps)->ArgName("taps")->MeasureProcessCPUTime();
BENCHMARK(BM_Convolver_ZitaNonUniform)->Arg(kReverbTaps)->ArgName("taps")->MeasureProcessCPUTime();
#endif

// The convolver's FFT, a forward and an inverse transform, beside KissFFT's real FFT.
void BM_Fft_Ours(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  quav::tone::RealFft fft(n);
  auto x = noise(n, 3);
  std::vector<float> re(fft.bins()), im(fft.bins()), y(n);
  for (auto _ : state) {
    fft.forward(x.data(), re.data(), im.data());
    fft.inverse(re.data(), im.data(), y.data());
    benchmark::DoNotOptimize(y.data());
  }
}
BENCHMARK(BM_Fft_Ours)->Arg(256)->Arg(16384)->ArgName("size");

#ifdef QUAV_HAVE_KISSFFT
void BM_Fft_KissFft(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  kiss_fftr_cfg fwd = kiss_fftr_alloc(n, 0, nullptr, nullptr), inv = kiss_fftr_alloc(n, 1, nullptr, nullptr);
  auto x = noise(static_cast<std::size_t>(n), 3);
  std::vector<kiss_fft_cpx> spec(static_cast<std::size_t>(n / 2 + 1));
  std::vector<float> y(static_cast<std::size_t>(n));
  for (auto _ : state) {
    kiss_fftr(fwd, x.data(), spec.data());
    kiss_fftri(inv, spec.data(), y.data());
    benchmark::DoNotOptimize(y.data());
  }
  kiss_fftr_free(fwd);
  kiss_fftr_free(inv);
}
BENCHMARK(BM_Fft_KissFft)->Arg(256)->Arg(16384)->ArgName("size");
#endif

BENCHMARK(BM_Convolver_Ours)->Arg(kCabinetTaps)->Arg(kReverbTaps)->ArgName("taps")->MeasureProcessCPUTime();
BENCHMARK(BM_Convolver_Uniform)->Arg(kCabinetTaps)->Arg(kReverbTaps)->ArgName("taps")->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  const std::string cab = "/taps:4096/process_time", rev = "/taps:96000/process_time";
  return quav::bench::run_with_ratios(
      argc, argv,
      {
          {"cabinet 4096 taps: ours / zita uniform", "BM_Convolver_Ours" + cab, "BM_Convolver_ZitaUniform" + cab},
          {"cabinet 4096 taps: ours / our uniform", "BM_Convolver_Ours" + cab, "BM_Convolver_Uniform" + cab},
          {"reverb 2 s: ours / zita non-uniform", "BM_Convolver_Ours" + rev, "BM_Convolver_ZitaNonUniform" + rev},
          {"reverb 2 s: ours / our uniform", "BM_Convolver_Ours" + rev, "BM_Convolver_Uniform" + rev},
          {"FFT 256: ours / KissFFT", "BM_Fft_Ours/size:256", "BM_Fft_KissFft/size:256"},
          {"FFT 16384: ours / KissFFT", "BM_Fft_Ours/size:16384", "BM_Fft_KissFft/size:16384"},
      });
}
