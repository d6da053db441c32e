#include "engine/tone/fft.hpp"

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "engine/tone/cpu_clones.hpp"

namespace quav::tone {

namespace {

// One radix-2 decimation-in-time pass over all blocks of 2 * half points.
QUAV_CPU_CLONES void butterflies(float* __restrict re, float* __restrict im, const float* __restrict wr,
                                 const float* __restrict wi, std::size_t half, std::size_t size) noexcept {
  for (std::size_t s = 0; s < size; s += 2 * half) {
    float* ar = re + s;
    float* ai = im + s;
    float* br = ar + half;
    float* bi = ai + half;
    for (std::size_t j = 0; j < half; ++j) {
      const float tr = br[j] * wr[j] - bi[j] * wi[j];
      const float ti = br[j] * wi[j] + bi[j] * wr[j];
      br[j] = ar[j] - tr;
      bi[j] = ai[j] - ti;
      ar[j] += tr;
      ai[j] += ti;
    }
  }
}

// The first two passes at once: blocks of 4 points, whose twiddles are 1 and -i.
QUAV_CPU_CLONES void first_passes(float* __restrict re, float* __restrict im, std::size_t size) noexcept {
  for (std::size_t s = 0; s < size; s += 4) {
    const float a0r = re[s] + re[s + 1], a0i = im[s] + im[s + 1];
    const float a1r = re[s] - re[s + 1], a1i = im[s] - im[s + 1];
    const float a2r = re[s + 2] + re[s + 3], a2i = im[s + 2] + im[s + 3];
    const float a3r = re[s + 2] - re[s + 3], a3i = im[s + 2] - im[s + 3];
    re[s] = a0r + a2r, im[s] = a0i + a2i;
    re[s + 2] = a0r - a2r, im[s + 2] = a0i - a2i;
    // a3 * -i = (a3i, -a3r)
    re[s + 1] = a1r + a3i, im[s + 1] = a1i - a3r;
    re[s + 3] = a1r - a3i, im[s + 3] = a1i + a3r;
  }
}

}  // namespace

RealFft::RealFft(std::size_t n) : n_(n), h_(n / 2) {
  if (n < 2 || (n & (n - 1)) != 0) throw std::invalid_argument("a real FFT needs a power-of-two size");
  std::size_t bits = 0;
  while ((std::size_t{1} << bits) < h_) ++bits;
  reversed_.resize(h_);
  for (std::size_t i = 0; i < h_; ++i) {
    std::size_t r = 0;
    for (std::size_t b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
    reversed_[i] = static_cast<std::uint32_t>(r);
  }
  tw_re_.assign(std::max<std::size_t>(h_, 1), 0.0f);
  tw_im_.assign(std::max<std::size_t>(h_, 1), 0.0f);
  for (std::size_t half = 1; half < h_; half *= 2)
    for (std::size_t j = 0; j < half; ++j) {
      const double a = -std::numbers::pi * static_cast<double>(j) / static_cast<double>(half);
      tw_re_[half + j] = static_cast<float>(std::cos(a));
      tw_im_[half + j] = static_cast<float>(std::sin(a));
    }
  split_re_.resize(h_ + 1);
  split_im_.resize(h_ + 1);
  for (std::size_t k = 0; k <= h_; ++k) {
    const double a = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n_);
    split_re_[k] = static_cast<float>(std::cos(a));
    split_im_[k] = static_cast<float>(std::sin(a));
  }
  zr_.resize(h_);
  zi_.resize(h_);
}

void RealFft::complex_fft(float* re, float* im) const noexcept {
  std::size_t half = 1;
  if (h_ >= 4) {
    first_passes(re, im, h_);
    half = 4;
  }
  for (; half < h_; half *= 2) butterflies(re, im, &tw_re_[half], &tw_im_[half], half, h_);
}

void RealFft::forward(const float* time, float* re, float* im) noexcept {
  // The even samples as the real part and the odd ones as the imaginary part of one complex FFT
  // of half the size, then each bin split into the two halves' spectra.
  for (std::size_t m = 0; m < h_; ++m) {
    zr_[reversed_[m]] = time[2 * m];
    zi_[reversed_[m]] = time[2 * m + 1];
  }
  complex_fft(zr_.data(), zi_.data());
  for (std::size_t k = 0; k <= h_; ++k) {
    const std::size_t a = k == h_ ? 0 : k, b = k == 0 ? 0 : h_ - k;
    const float er = 0.5f * (zr_[a] + zr_[b]), ei = 0.5f * (zi_[a] - zi_[b]);
    const float orr = 0.5f * (zi_[a] + zi_[b]), oi = -0.5f * (zr_[a] - zr_[b]);
    re[k] = er + split_re_[k] * orr - split_im_[k] * oi;
    im[k] = ei + split_re_[k] * oi + split_im_[k] * orr;
  }
}

void RealFft::inverse(const float* re, const float* im, float* time) noexcept {
  // Back to the half-size complex spectrum (doubled, for the n scaling), transformed with real
  // and imaginary parts swapped, which runs the forward FFT as the inverse.
  for (std::size_t k = 0; k < h_; ++k) {
    const std::size_t b = h_ - k;
    const float ir_k = k == 0 ? 0.0f : im[k], ir_b = b == h_ ? 0.0f : im[b];
    const float er = re[k] + re[b], ei = ir_k - ir_b;
    const float dr = re[k] - re[b], di = ir_k + ir_b;
    // (d) * conj(w^k)
    const float orr = dr * split_re_[k] + di * split_im_[k];
    const float oi = di * split_re_[k] - dr * split_im_[k];
    // z = e + i o, stored swapped
    zi_[reversed_[k]] = er - oi;
    zr_[reversed_[k]] = ei + orr;
  }
  complex_fft(zr_.data(), zi_.data());
  for (std::size_t m = 0; m < h_; ++m) {
    time[2 * m] = zi_[m];
    time[2 * m + 1] = zr_[m];
  }
}

}  // namespace quav::tone
