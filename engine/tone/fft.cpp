#include "engine/tone/fft.hpp"

#include <cmath>
#include <cstring>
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

using Lane8 [[gnu::vector_size(8 * sizeof(float))]] = float;

[[gnu::always_inline]] inline void load8(Lane8& v, const float* p) { std::memcpy(&v, p, sizeof v); }
[[gnu::always_inline]] inline void store8(float* p, const Lane8& v) { std::memcpy(p, &v, sizeof v); }
// The 8 floats ending at p[7], last first: bins h - k - 7 .. h - k read as h - k .. h - k - 7.
[[gnu::always_inline]] inline void load8_reversed(Lane8& v, const float* p) {
  load8(v, p);
  v = __builtin_shufflevector(v, v, 7, 6, 5, 4, 3, 2, 1, 0);
}

// Bins 1 .. h - 1 of the forward transform's split, eight at a time where they fit; bin k pairs
// with bin h - k of the half-size transform z.
QUAV_CPU_CLONES void split_forward(const float* __restrict zr, const float* __restrict zi, const float* __restrict wr,
                                   const float* __restrict wi, float* __restrict re, float* __restrict im,
                                   std::size_t h) noexcept {
  std::size_t k = 1;
  for (; k + 8 <= h; k += 8) {
    Lane8 ar, ai, br, bi, cr, ci;
    load8(ar, zr + k);
    load8(ai, zi + k);
    load8_reversed(br, zr + h - k - 7);
    load8_reversed(bi, zi + h - k - 7);
    load8(cr, wr + k);
    load8(ci, wi + k);
    const Lane8 er = 0.5f * (ar + br), ei = 0.5f * (ai - bi);
    const Lane8 orr = 0.5f * (ai + bi), oi = -0.5f * (ar - br);
    store8(re + k, er + cr * orr - ci * oi);
    store8(im + k, ei + cr * oi + ci * orr);
  }
  for (; k < h; ++k) {
    const std::size_t b = h - k;
    const float er = 0.5f * (zr[k] + zr[b]), ei = 0.5f * (zi[k] - zi[b]);
    const float orr = 0.5f * (zi[k] + zi[b]), oi = -0.5f * (zr[k] - zr[b]);
    re[k] = er + wr[k] * orr - wi[k] * oi;
    im[k] = ei + wr[k] * oi + wi[k] * orr;
  }
}

// Bins 1 .. h - 1 of the inverse transform's merge into the half-size spectrum, its real and
// imaginary parts swapped (zr gets the imaginary part), in natural order.
QUAV_CPU_CLONES void merge_inverse(const float* __restrict re, const float* __restrict im, const float* __restrict wr,
                                   const float* __restrict wi, float* __restrict zr, float* __restrict zi,
                                   std::size_t h) noexcept {
  std::size_t k = 1;
  for (; k + 8 <= h; k += 8) {
    Lane8 ar, ai, br, bi, cr, ci;
    load8(ar, re + k);
    load8(ai, im + k);
    load8_reversed(br, re + h - k - 7);
    load8_reversed(bi, im + h - k - 7);
    load8(cr, wr + k);
    load8(ci, wi + k);
    const Lane8 er = ar + br, ei = ai - bi;
    const Lane8 dr = ar - br, di = ai + bi;
    const Lane8 orr = dr * cr + di * ci, oi = di * cr - dr * ci;
    store8(zi + k, er - oi);
    store8(zr + k, ei + orr);
  }
  for (; k < h; ++k) {
    const std::size_t b = h - k;
    const float er = re[k] + re[b], ei = im[k] - im[b];
    const float dr = re[k] - re[b], di = im[k] + im[b];
    const float orr = dr * wr[k] + di * wi[k];
    const float oi = di * wr[k] - dr * wi[k];
    zi[k] = er - oi;
    zr[k] = ei + orr;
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
  sr_.resize(h_);
  si_.resize(h_);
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
  // of half the size, then each bin split into the two halves' spectra. The bit reversal is its
  // own inverse, so each slot reads its sample from the reversed index.
  for (std::size_t j = 0; j < h_; ++j) {
    zr_[j] = time[2 * reversed_[j]];
    zi_[j] = time[2 * reversed_[j] + 1];
  }
  complex_fft(zr_.data(), zi_.data());
  // Bins 0 and h pair with themselves: the sum and the difference of the two halves' DC.
  re[0] = zr_[0] + zi_[0];
  im[0] = 0.0f;
  re[h_] = zr_[0] - zi_[0];
  im[h_] = 0.0f;
  split_forward(zr_.data(), zi_.data(), split_re_.data(), split_im_.data(), re, im, h_);
}

void RealFft::inverse(const float* re, const float* im, float* time) noexcept {
  // Back to the half-size complex spectrum (doubled, for the n scaling), transformed with real
  // and imaginary parts swapped, which runs the forward FFT as the inverse.
  // Bin 0 with bin h; their imaginary parts are taken as 0.
  sr_[0] = re[0] - re[h_];
  si_[0] = re[0] + re[h_];
  merge_inverse(re, im, split_re_.data(), split_im_.data(), sr_.data(), si_.data(), h_);
  for (std::size_t j = 0; j < h_; ++j) {
    zr_[j] = sr_[reversed_[j]];
    zi_[j] = si_[reversed_[j]];
  }
  complex_fft(zr_.data(), zi_.data());
  for (std::size_t m = 0; m < h_; ++m) {
    time[2 * m] = zi_[m];
    time[2 * m + 1] = zr_[m];
  }
}

}  // namespace quav::tone
