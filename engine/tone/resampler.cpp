#include "engine/tone/resampler.hpp"

#include "engine/tone/cpu_clones.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <string>

namespace quav::tone {

namespace {
// Neither side's chunk falls below this.
constexpr std::size_t kMinChunk = 128;
constexpr std::size_t kMaxTaps = 2048;
// Taps per phase come in whole groups of this many, the width of the dot product's lanes.
constexpr std::size_t kLanes = 8;
// The band kept flat and the stopband's depth: every image and alias of the input lands at or
// above the lower rate's Nyquist frequency, where the stopband starts.
constexpr double kPassbandHz = 20000;
constexpr double kPassbandShare = 0.92;  // of the lower Nyquist frequency, at low rates
constexpr double kStopbandDb = 110;

// Modified Bessel function of the first kind, order 0.
double bessel_i0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 200 && term > 1e-21 * sum; ++k) {
    const double f = x / (2.0 * k);
    term *= f * f;
    sum += term;
  }
  return sum;
}

// The dot product in kLanes partial sums, which the compiler maps onto vector lanes.
QUAV_CPU_CLONES float dot(const float* __restrict c, const float* __restrict x, std::size_t n) noexcept {
  float lane[kLanes] = {};
  for (std::size_t u = 0; u < n; u += kLanes)
    for (std::size_t j = 0; j < kLanes; ++j) lane[j] += c[u + j] * x[u + j];
  return ((lane[0] + lane[4]) + (lane[1] + lane[5])) + ((lane[2] + lane[6]) + (lane[3] + lane[7]));
}
}  // namespace

Result<Resampler> Resampler::create(std::uint32_t from, std::uint32_t to, std::size_t min_chunk) {
  if (from == 0 || to == 0) return err("a resampler needs two rates above 0 Hz");
  const std::uint64_t g = std::gcd(from, to);
  const std::uint64_t a = from / g, b = to / g;
  const std::uint64_t want = std::max<std::uint64_t>(min_chunk, 1);
  std::uint64_t k = std::max((want + a - 1) / a, (kMinChunk + b - 1) / b);
  k = std::max(k, (kMinChunk + a - 1) / a);
  if (a * k > kMaxResamplerChunk || b * k > kMaxResamplerChunk)
    return err(std::to_string(from) + " Hz and " + std::to_string(to) + " Hz have no resampling chunk of at most " +
               std::to_string(kMaxResamplerChunk) + " frames");

  Resampler r;
  r.in_chunk_ = a * k;
  r.out_chunk_ = b * k;
  r.up_ = b;
  r.down_ = a;

  // Kaiser-windowed sinc at the up-sampled rate (up x from), its length set by the transition
  // band from the passband edge to the lower Nyquist frequency.
  const double upsampled = static_cast<double>(r.up_) * from;
  const double stop = 0.5 * std::min(from, to);
  const double pass = std::min(kPassbandHz, kPassbandShare * stop);
  const double width = (stop - pass) / upsampled;  // cycles per up-sampled frame
  const double length = std::ceil((kStopbandDb - 7.95) / (14.36 * width)) + 1;
  // Room for the centre's move onto a whole output frame below.
  const auto phase_taps =
      static_cast<std::size_t>(std::ceil((length + 2.0 * static_cast<double>(r.down_)) / static_cast<double>(r.up_)));
  r.taps_ = std::min(kMaxTaps, (phase_taps + kLanes - 1) / kLanes * kLanes);
  const std::size_t len = r.up_ * r.taps_;
  // The centre falls on a whole output frame, so delay() is a whole number of frames.
  const std::size_t centre = (len - 1) / 2 / r.down_ * r.down_;
  const double cutoff = 0.5 * (pass + stop) / upsampled;
  const double beta = 0.1102 * (kStopbandDb - 8.7);
  const double half = static_cast<double>(centre);
  std::vector<double> h(len, 0.0);
  double sum = 0;
  for (std::size_t i = 0; i <= 2 * centre && i < len; ++i) {
    const double x = static_cast<double>(i) - half;
    const double sinc = x == 0 ? 2 * cutoff : std::sin(2 * std::numbers::pi * cutoff * x) / (std::numbers::pi * x);
    const double t = half > 0 ? x / half : 0;
    h[i] = sinc * bessel_i0(beta * std::sqrt(std::max(0.0, 1 - t * t))) / bessel_i0(beta);
    sum += h[i];
  }
  const double gain = static_cast<double>(r.up_) / sum;
  // y[m] = sum over t of h[phase + t * up] * x[n0 - t]; phase-major, reversed in t.
  r.coefficients_.resize(len);
  for (std::size_t phase = 0; phase < r.up_; ++phase)
    for (std::size_t t = 0; t < r.taps_; ++t)
      r.coefficients_[phase * r.taps_ + (r.taps_ - 1 - t)] = static_cast<float>(h[phase + t * r.up_] * gain);
  r.delay_ = static_cast<double>(centre / r.down_);
  r.buffer_.assign(r.taps_ - 1 + r.in_chunk_, 0.0f);
  return r;
}

void Resampler::clear() noexcept { std::fill(buffer_.begin(), buffer_.end(), 0.0f); }

void Resampler::process(const float* in, float* out) noexcept {
  const std::size_t hist = taps_ - 1;
  std::copy_n(in, in_chunk_, buffer_.begin() + hist);
  for (std::size_t m = 0; m < out_chunk_; ++m) {
    const std::uint64_t p = m * down_;
    const std::size_t n0 = p / up_;
    const float* c = &coefficients_[(p % up_) * taps_];
    const float* x = &buffer_[n0];  // x[u] pairs with input frame n0 - (taps - 1) + u
    out[m] = dot(c, x, taps_);
  }
  std::copy(buffer_.end() - hist, buffer_.end(), buffer_.begin());
}

}  // namespace quav::tone
