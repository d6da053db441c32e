#include "engine/tone/resampler.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <string>

namespace quav::tone {

namespace {
// Neither side's chunk falls below this, so the low-pass stays long enough to be steep.
constexpr std::size_t kMinChunk = 128;
}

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
  const std::size_t nin = r.in_chunk_, nout = r.out_chunk_;
  r.fwd_ = std::make_unique<RealFft>(static_cast<int>(2 * nin));
  r.inv_ = std::make_unique<RealFft>(static_cast<int>(2 * nout));
  r.pass_bins_ = std::min(nin, nout);

  // Windowed-sinc low-pass of nin taps (so a chunk convolved with it fits in 2 * nin), cut off
  // below the lower Nyquist by half the Blackman transition so that band is already quiet.
  const std::size_t taps = nin;
  const double nyquist = 0.5 * std::min(1.0, static_cast<double>(to) / from);  // cycles per input frame
  const double cutoff = std::max(nyquist - 2.75 / taps, 0.25 * nyquist);
  const double centre = (taps - 1) / 2.0;
  std::vector<float> h(2 * nin, 0.0f);
  double sum = 0;
  for (std::size_t i = 0; i < taps; ++i) {
    const double x = i - centre;
    const double sinc = x == 0 ? 2 * cutoff : std::sin(2 * std::numbers::pi * cutoff * x) / (std::numbers::pi * x);
    const double ph = 2 * std::numbers::pi * i / (taps - 1);
    const double window = 0.42 - 0.5 * std::cos(ph) + 0.08 * std::cos(2 * ph);
    h[i] = static_cast<float>(sinc * window);
    sum += sinc * window;
  }
  // Unity gain at DC, and the 1 / (2 nin) of the unnormalised round trip folded in.
  const float scale = static_cast<float>(1.0 / (sum * 2.0 * nin));
  for (auto& v : h) v *= scale;
  r.filter_.resize(nin + 1);
  r.fwd_->forward(h.data(), r.filter_.data());
  r.delay_ = centre * static_cast<double>(to) / from;

  r.in_spec_.resize(nin + 1);
  r.out_spec_.assign(nout + 1, kiss_fft_cpx{0, 0});
  r.in_time_.assign(2 * nin, 0.0f);
  r.out_time_.assign(2 * nout, 0.0f);
  r.overlap_.assign(nout, 0.0f);
  return r;
}

void Resampler::clear() noexcept { std::fill(overlap_.begin(), overlap_.end(), 0.0f); }

void Resampler::process(const float* in, float* out) noexcept {
  std::copy_n(in, in_chunk_, in_time_.begin());  // the second half stays zero
  fwd_->forward(in_time_.data(), in_spec_.data());
  for (std::size_t b = 0; b < pass_bins_; ++b) {
    const kiss_fft_cpx x = in_spec_[b], f = filter_[b];
    out_spec_[b].r = x.r * f.r - x.i * f.i;
    out_spec_[b].i = x.r * f.i + x.i * f.r;
  }
  // Bins from pass_bins_ on stay zero: they lie above the low-pass.
  inv_->inverse(out_spec_.data(), out_time_.data());
  for (std::size_t i = 0; i < out_chunk_; ++i) out[i] = out_time_[i] + overlap_[i];
  std::copy_n(out_time_.begin() + out_chunk_, out_chunk_, overlap_.begin());
}

}  // namespace quav::tone
