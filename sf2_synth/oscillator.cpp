#include "sf2_synth/oscillator.hpp"

#include <cmath>

namespace quav::sf2_synth {
namespace {
// Positions stay below 2^55 (a 31-bit index with 24 fraction bits); a step below 2^54 keeps
// every sum far from overflow.
constexpr std::int64_t kMaxStep = std::int64_t{1} << 54;

std::int64_t step_of(double ratio) {
  const double s = ratio * 16777216.0;
  if (!(s > 0)) return 0;  // NaN and negative rates (a header rate above 2^31) give no motion
  if (s >= static_cast<double>(kMaxStep)) return kMaxStep;
  return static_cast<std::int64_t>(s);
}

// One rounding of the exact value, as through a double: |v| < 2^40, and scaling by a power of
// two is exact.
float interpolate(std::int64_t position, std::int64_t x1, std::int64_t x2) {
  const std::int64_t v = (x1 << 24) + (position & 0xFFFFFF) * (x2 - x1);
  return static_cast<float>(v) * 0x1p-39f;
}

// How many of the next `n` steps start below `limit`.
std::size_t steps_below(std::int64_t position, std::int64_t limit, std::int64_t step, std::size_t n) {
  if (position >= limit) return 0;
  if (step == 0) return n;
  const auto k = static_cast<std::uint64_t>((limit - position + step - 1) / step);
  return k < n ? static_cast<std::size_t>(k) : n;
}

// The inner loop, free of bounds checks: every step of the run reads index and index + 1.
std::int64_t run(const std::int16_t* data, float* out, std::size_t n, std::int64_t position, std::int64_t step) {
  for (std::size_t t = 0; t < n; ++t) {
    const std::int64_t index = position >> 24;
    out[t] = interpolate(position, data[index], data[index + 1]);
    position += step;
  }
  return position;
}
}  // namespace

void Oscillator::start_at(const std::int16_t* samples, std::int32_t synth_rate_hz, std::int32_t sample_rate_hz,
                          std::int32_t start_index, std::int32_t end_index, std::int32_t loop_start,
                          std::int32_t loop_end, std::int32_t root, float tune_semitones, float scale, LoopMode mode) {
  data = samples;
  synth_rate = synth_rate_hz;
  sample_rate = sample_rate_hz;
  start = start_index;
  end = end_index;
  start_loop = loop_start;
  end_loop = loop_end;
  root_key = root;
  tune = tune_semitones;
  pitch_change_scale = scale;
  sample_rate_ratio = static_cast<float>(sample_rate_hz) / static_cast<float>(synth_rate_hz);
  loop_mode = mode;
  // The bank check already refuses an empty loop; this keeps a hand-built bank safe too.
  looping = mode != LoopMode::NoLoop && loop_end > loop_start;
  last_step = -1;
  position = std::int64_t{start_index} << 24;
}

bool Oscillator::process(float* block, std::size_t n, int key, float offset) {
  const double change = static_cast<double>(pitch_change_scale) * (key - root_key) + tune + offset;
  if (last_step < 0 || change != last_change) {
    last_step = step_of(sample_rate_ratio * std::exp2(change / 12.0));
    last_change = change;
  }
  const std::int64_t step = last_step;
  if (!looping) {
    const std::int64_t end_fp = std::int64_t{end} << 24;
    if (n > 0 && position >= end_fp) return false;
    const std::size_t playing = steps_below(position, end_fp, step, n);
    position = run(data, block, playing, position, step);
    for (std::size_t t = playing; t < n; ++t) block[t] = 0;
    return true;
  }
  const std::int64_t length = std::int64_t{end_loop} - start_loop;
  const std::int64_t loop_end_fp = std::int64_t{end_loop} << 24;
  const std::int64_t length_fp = length << 24;
  // Below this the next sample is never the loop's wrap.
  const std::int64_t inside_fp = std::int64_t{end_loop - 1} << 24;
  std::size_t t = 0;
  while (t < n) {
    if (position >= loop_end_fp) position -= length_fp * ((position - loop_end_fp) / length_fp + 1);
    if (const std::size_t k = steps_below(position, inside_fp, step, n - t); k > 0) {
      position = run(data, block + t, k, position, step);
      t += k;
      continue;
    }
    const std::int64_t index = position >> 24;
    std::int64_t index2 = index + 1;
    if (index2 >= end_loop) index2 -= length;
    block[t++] = interpolate(position, data[index], data[index2]);
    position += step;
  }
  return true;
}

void Oscillator::release() {
  if (loop_mode == LoopMode::LoopUntilNoteOff) looping = false;
}

}  // namespace quav::sf2_synth
