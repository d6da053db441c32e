/*
 * Sizes, clears and runs one reverb unit, which turns a mono input into one output channel. In a
 * tick the combs run in parallel on the same input, and their sum passes through the allpasses in
 * series. Delay lines get their length at build time, so a unit made without build_reverb_unit has
 * empty buffers and must not be ticked.
 */
#include "engine/tone/reverb.hpp"

#include <algorithm>
#include <cmath>

namespace quav::tone {

namespace {
std::size_t delay_length(int base, int spread, double rate) {
  const double v = std::round((base + spread) * rate / kBaseRate);
  return v >= 1.0 ? static_cast<std::size_t>(v) : 1;
}
}  // namespace

ReverbUnit build_reverb_unit(double rate, int spread) {
  ReverbUnit u;
  for (std::size_t i = 0; i < u.combs.size(); ++i)
    u.combs[i].buffer.assign(delay_length(kCombLengths[i], spread, rate), 0.0f);
  for (std::size_t i = 0; i < u.allpasses.size(); ++i)
    u.allpasses[i].buffer.assign(delay_length(kAllpassLengths[i], spread, rate), 0.0f);
  return u;
}

void ReverbUnit::clear() noexcept {
  for (auto& c : combs) {
    std::fill(c.buffer.begin(), c.buffer.end(), 0.0f);
    c.index = 0;
    c.store = 0;
  }
  for (auto& a : allpasses) {
    std::fill(a.buffer.begin(), a.buffer.end(), 0.0f);
    a.index = 0;
  }
}

float reverb_tick(ReverbUnit& unit, float input, float feedback) noexcept {
  float out = 0;
  for (auto& c : unit.combs) {
    const float v = c.buffer[c.index];
    // The weights add up to 1, so this low-pass leaves a steady signal alone and its loop gain is
    // just feedback.
    c.store = c.store * 0.4f + v * 0.6f;
    c.buffer[c.index] = input + c.store * feedback;
    if (++c.index == c.buffer.size()) c.index = 0;
    out += v;
  }
  for (auto& a : unit.allpasses) {
    const float b = a.buffer[a.index];
    a.buffer[a.index] = out + b * 0.5f;
    out = b - out;
    if (++a.index == a.buffer.size()) a.index = 0;
  }
  return out;
}

}  // namespace quav::tone
