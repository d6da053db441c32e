#pragma once
// A sine's trip through a resampler, measured: the amplitude of the tone itself at its known
// frequency (least squares) and the level of everything else, both in dB of a full-scale sine.
// Images, aliases and noise all land in the second figure.
#include <cmath>
#include <numbers>
#include <vector>

namespace quav::tone::testing {

struct SineFit {
  double gain_db, residue_db;
};

// y: the steady output; cycles: the tone's frequency in cycles per output frame.
inline SineFit fit_sine(const std::vector<double>& y, double cycles) {
  double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
  const double w = 2 * std::numbers::pi * cycles;
  for (std::size_t n = 0; n < y.size(); ++n) {
    const double s = std::sin(w * n), c = std::cos(w * n);
    ss += s * s, cc += c * c, sc += s * c, ys += y[n] * s, yc += y[n] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  double residue = 0;
  for (std::size_t n = 0; n < y.size(); ++n) {
    const double e = y[n] - a * std::sin(w * n) - b * std::cos(w * n);
    residue += e * e;
  }
  const double rms = std::sqrt(residue / static_cast<double>(y.size()));
  return {20 * std::log10(std::hypot(a, b)), 20 * std::log10(rms * std::sqrt(2.0) + 1e-30)};
}

}  // namespace quav::tone::testing
