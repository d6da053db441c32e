#include "engine/tone/resampler.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <string>

namespace quav::tone {

namespace {
// Neither side's chunk falls below this.
constexpr std::size_t kMinChunk = 128;
// Taps per phase when neither rate is above the other's; downsampling takes proportionally
// more, so the transition band keeps its width in Hz at the lower rate.
constexpr double kBaseTaps = 256;
constexpr std::size_t kMaxTaps = 2048;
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
  const double ratio = std::max(1.0, static_cast<double>(from) / to);
  r.taps_ = std::min<std::size_t>(static_cast<std::size_t>(std::ceil(kBaseTaps * ratio)), kMaxTaps);

  // Prototype low-pass at the up-sampled rate (up x from): Blackman-windowed sinc, cut off below
  // the lower Nyquist by half its transition band, with a gain of `up` for the zeros between.
  const std::size_t len = r.up_ * r.taps_;
  const double nyquist = 0.5 / static_cast<double>(std::max(a, b));  // cycles per up-sampled frame
  const double cutoff = std::max(nyquist - 2.75 / static_cast<double>(len), 0.25 * nyquist);
  const double centre = (len - 1) / 2.0;
  std::vector<double> h(len);
  double sum = 0;
  for (std::size_t i = 0; i < len; ++i) {
    const double x = i - centre;
    const double sinc = x == 0 ? 2 * cutoff : std::sin(2 * std::numbers::pi * cutoff * x) / (std::numbers::pi * x);
    const double ph = 2 * std::numbers::pi * i / (len - 1);
    h[i] = sinc * (0.42 - 0.5 * std::cos(ph) + 0.08 * std::cos(2 * ph));
    sum += h[i];
  }
  const double gain = static_cast<double>(r.up_) / sum;
  // y[m] = sum over t of h[phase + t * up] * x[n0 - t]; phase-major, reversed in t.
  r.coefficients_.resize(len);
  for (std::size_t phase = 0; phase < r.up_; ++phase)
    for (std::size_t t = 0; t < r.taps_; ++t)
      r.coefficients_[phase * r.taps_ + (r.taps_ - 1 - t)] = static_cast<float>(h[phase + t * r.up_] * gain);
  r.delay_ = centre / static_cast<double>(r.down_);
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
    float acc = 0;
    for (std::size_t u = 0; u < taps_; ++u) acc += c[u] * x[u];
    out[m] = acc;
  }
  std::copy(buffer_.end() - hist, buffer_.end(), buffer_.begin());
}

}  // namespace quav::tone
