#pragma once
// The three-band equaliser: cookbook biquads in single precision, direct form I.
#include <cstddef>

namespace quav::tone {

struct Biquad {
  float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;  // normalised by a0
  float x1 = 0, x2 = 0, y1 = 0, y2 = 0;

  float tick(float x) noexcept {
    // Grouped so that a flat filter (b1 = a1, b2 = a2, b0 = 1) passes the signal bit for bit.
    const float y = b0 * x + (b1 * x1 - a1 * y1) + (b2 * x2 - a2 * y2);
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
  void clear() noexcept { x1 = x2 = y1 = y2 = 0; }
};

inline constexpr float kLowShelfHz = 120.0f;
inline constexpr float kPeakHz = 800.0f;
inline constexpr float kPeakQ = 0.7f;
inline constexpr float kHighShelfHz = 4000.0f;
// Cutoffs never go past this share of the rate.
inline constexpr float kMaxCutoffShare = 0.45f;

// Gains in dB; a value that is not finite counts as 0 dB.
Biquad low_shelf(float rate, float freq, float gain_db);
Biquad peak(float rate, float freq, float q, float gain_db);
Biquad high_shelf(float rate, float freq, float gain_db);

struct Equaliser {
  Biquad low, mid, high;
  void process(float* x, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) x[i] = high.tick(mid.tick(low.tick(x[i])));
  }
  void clear() noexcept {
    low.clear();
    mid.clear();
    high.clear();
  }
};

Equaliser make_equaliser(float rate, float low_db, float mid_db, float high_db);

}  // namespace quav::tone
