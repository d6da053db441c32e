/*
 * Computes the biquad coefficients of a three-band equaliser. Each builder turns a gain in
 * decibels and a frequency into raw coefficients, which are then scaled to a leading a0 of 1. No
 * state is kept, so a changed gain means building the set again.
 */
#include "engine/tone/equaliser.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quav::tone {

namespace {

struct Raw {
  float b0, b1, b2, a0, a1, a2;
};

Biquad normalised(Raw r) {
  Biquad q;
  q.b0 = r.b0 / r.a0;
  q.b1 = r.b1 / r.a0;
  q.b2 = r.b2 / r.a0;
  q.a1 = r.a1 / r.a0;
  q.a2 = r.a2 / r.a0;
  return q;
}

// Radians per sample, with the frequency capped at a fixed share of the rate so that low sample
// rates stay in range.
float omega(float rate, float freq) {
  return 2.0f * std::numbers::pi_v<float> * std::min(freq, kMaxCutoffShare * rate) / rate;
}
// Dividing by 40 gives the square root of the linear gain, because the filters apply A twice: 12
// dB gives about 2, squared about 4. A gain that is not finite counts as 0 dB.
float amplitude(float gain_db) { return std::isfinite(gain_db) ? std::pow(10.0f, gain_db / 40.0f) : 1.0f; }

}  // namespace

Biquad low_shelf(float rate, float freq, float gain_db) {
  const float A = amplitude(gain_db), w = omega(rate, freq), c = std::cos(w);
  const float alpha = std::sin(w) / std::numbers::sqrt2_v<float>;
  const float s = 2.0f * std::sqrt(A) * alpha;
  return normalised({A * ((A + 1) - (A - 1) * c + s), 2 * A * ((A - 1) - (A + 1) * c), A * ((A + 1) - (A - 1) * c - s),
                     (A + 1) + (A - 1) * c + s, -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - s});
}

Biquad high_shelf(float rate, float freq, float gain_db) {
  const float A = amplitude(gain_db), w = omega(rate, freq), c = std::cos(w);
  const float alpha = std::sin(w) / std::numbers::sqrt2_v<float>;
  const float s = 2.0f * std::sqrt(A) * alpha;
  return normalised({A * ((A + 1) + (A - 1) * c + s), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - s),
                     (A + 1) - (A - 1) * c + s, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - s});
}

// At 0 dB, A is 1 and numerator equals denominator, so the signal passes unchanged. q must not be
// 0.
Biquad peak(float rate, float freq, float q, float gain_db) {
  const float A = amplitude(gain_db), w = omega(rate, freq), c = std::cos(w);
  const float alpha = std::sin(w) / (2.0f * q);
  return normalised({1 + alpha * A, -2 * c, 1 - alpha * A, 1 + alpha / A, -2 * c, 1 - alpha / A});
}

Equaliser make_equaliser(float rate, float low_db, float mid_db, float high_db) {
  return {low_shelf(rate, kLowShelfHz, low_db), peak(rate, kPeakHz, kPeakQ, mid_db),
          high_shelf(rate, kHighShelfHz, high_db)};
}

}  // namespace quav::tone
