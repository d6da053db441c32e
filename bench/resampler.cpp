// Resampling 44.1 to 48 kHz: one second of input per iteration, streamed in the amp model's
// chunks of 294 frames. Ours (and ours held to AVX2) beside the windowed-sinc design it replaced
// (256 Blackman taps per phase, kept here as the baseline), libsamplerate's best sinc and soxr's
// very high quality. Each run also reports its quality, measured on sines once before the timing:
// the passband's worst deviation up to 20 kHz and the worst image or alias (tones up to 22 kHz).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "bench/ratio_report.hpp"
#include "engine/tone/resampler.hpp"
#include "engine/tone/tests/sine_fit.hpp"

#ifdef QUAV_HAVE_SAMPLERATE
#include <samplerate.h>
#endif
#ifdef QUAV_HAVE_SOXR
#include <soxr.h>
#endif

namespace {

constexpr unsigned kFrom = 44100, kTo = 48000;
constexpr std::size_t kChunk = 294;

// Streams `in` through and appends everything produced to `out`.
class Streamer {
 public:
  virtual ~Streamer() = default;
  virtual void run(const std::vector<float>& in, std::vector<float>& out) = 0;
};

// Ours in the widest form the processor has; OursAvx2 held to AVX2 (as where AVX-512 is missing).
template <quav::tone::Resampler::Kernels kKernels>
class OursIn : public Streamer {
 public:
  OursIn() : r_(std::move(*quav::tone::Resampler::create(kFrom, kTo, kChunk, kKernels))), buf_(r_.output_chunk()) {}
  void run(const std::vector<float>& in, std::vector<float>& out) override {
    for (std::size_t at = 0; at + r_.input_chunk() <= in.size(); at += r_.input_chunk()) {
      r_.process(in.data() + at, buf_.data());
      out.insert(out.end(), buf_.begin(), buf_.end());
    }
  }

 private:
  quav::tone::Resampler r_;
  std::vector<float> buf_;
};

using Ours = OursIn<quav::tone::Resampler::Kernels::kBest>;
using OursAvx2 = OursIn<quav::tone::Resampler::Kernels::kAvx2>;

// The design the resampler had before: Blackman-windowed sinc, 256 taps per phase, a plain loop.
class Baseline : public Streamer {
 public:
  Baseline() {
    const std::size_t len = kUp * kTaps;
    const double cutoff = std::max(0.5 / kUp - 2.75 / len, 0.125 / kUp), centre = (len - 1) / 2.0;
    std::vector<double> h(len);
    double sum = 0;
    for (std::size_t i = 0; i < len; ++i) {
      const double x = i - centre, ph = 2 * std::numbers::pi * i / (len - 1);
      const double sinc = x == 0 ? 2 * cutoff : std::sin(2 * std::numbers::pi * cutoff * x) / (std::numbers::pi * x);
      sum += h[i] = sinc * (0.42 - 0.5 * std::cos(ph) + 0.08 * std::cos(2 * ph));
    }
    c_.resize(len);
    for (std::size_t p = 0; p < kUp; ++p)
      for (std::size_t t = 0; t < kTaps; ++t)
        c_[p * kTaps + kTaps - 1 - t] = static_cast<float>(h[p + t * kUp] * kUp / sum);
    hist_.assign(kTaps - 1 + kChunk, 0.0f);
  }
  void run(const std::vector<float>& in, std::vector<float>& out) override {
    for (std::size_t at = 0; at + kChunk <= in.size(); at += kChunk) {
      std::copy_n(in.begin() + at, kChunk, hist_.begin() + kTaps - 1);
      for (std::size_t m = 0; m < kChunk * kUp / kDown; ++m) {
        const std::size_t p = m * kDown;
        const float* c = &c_[(p % kUp) * kTaps];
        const float* x = &hist_[p / kUp];
        float acc = 0;
        for (std::size_t u = 0; u < kTaps; ++u) acc += c[u] * x[u];
        out.push_back(acc);
      }
      std::copy(hist_.end() - (kTaps - 1), hist_.end(), hist_.begin());
    }
  }

 private:
  static constexpr std::size_t kUp = 160, kDown = 147, kTaps = 256;
  std::vector<float> c_, hist_;
};

#ifdef QUAV_HAVE_SAMPLERATE
class Samplerate : public Streamer {
 public:
  Samplerate() : s_(src_new(SRC_SINC_BEST_QUALITY, 1, &error_)), buf_(4 * kChunk) {}
  ~Samplerate() override { src_delete(s_); }
  void run(const std::vector<float>& in, std::vector<float>& out) override {
    for (std::size_t at = 0; at + kChunk <= in.size(); at += kChunk) {
      SRC_DATA d{};
      d.data_in = in.data() + at;
      d.input_frames = kChunk;
      d.src_ratio = static_cast<double>(kTo) / kFrom;
      while (d.input_frames > 0) {
        d.data_out = buf_.data();
        d.output_frames = static_cast<long>(buf_.size());
        if (src_process(s_, &d) != 0) return;
        out.insert(out.end(), buf_.begin(), buf_.begin() + d.output_frames_gen);
        d.data_in += d.input_frames_used;
        d.input_frames -= d.input_frames_used;
      }
    }
  }

 private:
  int error_ = 0;
  SRC_STATE* s_;
  std::vector<float> buf_;
};
#endif

#ifdef QUAV_HAVE_SOXR
class Soxr : public Streamer {
 public:
  Soxr() : buf_(4 * kChunk) {
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_VHQ, 0);
    soxr_error_t e = nullptr;
    s_ = soxr_create(kFrom, kTo, 1, &e, nullptr, &q, nullptr);
  }
  ~Soxr() override { soxr_delete(s_); }
  void run(const std::vector<float>& in, std::vector<float>& out) override {
    for (std::size_t at = 0; at + kChunk <= in.size(); at += kChunk) {
      std::size_t done_in = 0, done_out = 0;
      soxr_process(s_, in.data() + at, kChunk, &done_in, buf_.data(), buf_.size(), &done_out);
      out.insert(out.end(), buf_.begin(), buf_.begin() + done_out);
    }
  }

 private:
  soxr_t s_ = nullptr;
  std::vector<float> buf_;
};
#endif

std::vector<float> sine(double hz, std::size_t frames) {
  std::vector<float> v(frames);
  for (std::size_t i = 0; i < frames; ++i) v[i] = static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / kFrom));
  return v;
}

template <class S>
void quality(benchmark::State& state) {
  double ripple = 0, image = -400;
  for (double hz : {20.0, 1000.0, 10000.0, 15000.0, 20000.0, 21000.0, 22000.0}) {
    S s;
    std::vector<float> out;
    s.run(sine(hz, 2 * kFrom), out);
    // Half a second in, past every filter's start-up.
    const std::size_t skip = kTo / 2, keep = std::min<std::size_t>(out.size() - skip, kTo);
    const auto fit =
        quav::tone::testing::fit_sine(std::vector<double>(out.begin() + skip, out.begin() + skip + keep), hz / kTo);
    if (hz <= 20000) ripple = std::max(ripple, std::fabs(fit.gain_db));
    image = std::max(image, fit.residue_db);
  }
  state.counters["passband_dev_dB"] = ripple;
  state.counters["worst_image_dB"] = image;
}

template <class S>
void BM_Resample(benchmark::State& state) {
  S s;
  const auto in = sine(1000, kFrom);
  std::vector<float> out;
  out.reserve(2 * kTo);
  for (auto _ : state) {
    out.clear();
    s.run(in, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ns_per_output_frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * kTo,
                                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  quality<S>(state);
}

BENCHMARK(BM_Resample<Ours>)->Name("BM_Resample_Ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Resample<OursAvx2>)->Name("BM_Resample_OursAvx2")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Resample<Baseline>)->Name("BM_Resample_Baseline")->Unit(benchmark::kMicrosecond);
#ifdef QUAV_HAVE_SAMPLERATE
BENCHMARK(BM_Resample<Samplerate>)->Name("BM_Resample_SamplerateBest")->Unit(benchmark::kMicrosecond);
#endif
#ifdef QUAV_HAVE_SOXR
BENCHMARK(BM_Resample<Soxr>)->Name("BM_Resample_SoxrVeryHigh")->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

int main(int argc, char** argv) {
  // The repetitions of every row in a random order unless told otherwise: run row after row, a
  // change in the machine's load between one row's repetitions and the next row's moved the
  // ratio to soxr by a quarter from run to run.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  bool given = false;
  for (int i = 1; i < argc; ++i)
    given = given || std::string(argv[i]).starts_with("--benchmark_enable_random_interleaving");
  if (!given) args.insert(args.begin() + 1, interleave.data());
  return quav::bench::run_with_ratios(
      static_cast<int>(args.size()), args.data(),
      {
          {"44.1 -> 48 kHz: ours / the replaced design", "BM_Resample_Ours", "BM_Resample_Baseline"},
          {"44.1 -> 48 kHz: ours / libsamplerate best", "BM_Resample_Ours", "BM_Resample_SamplerateBest"},
          {"44.1 -> 48 kHz: ours / soxr very high", "BM_Resample_Ours", "BM_Resample_SoxrVeryHigh"},
          {"44.1 -> 48 kHz: ours, AVX2 only / soxr", "BM_Resample_OursAvx2", "BM_Resample_SoxrVeryHigh"},
      });
}
