#pragma once
// The sample oscillator of a voice: linear interpolation over the bank's 16-bit data.
// Render thread only.
#include <cstddef>
#include <cstdint>

namespace quav::sf2_synth {

enum class LoopMode : std::uint8_t { NoLoop = 0, Continuous = 1, LoopUntilNoteOff = 2 };

struct Oscillator {
  const std::int16_t* data = nullptr;
  std::int64_t position = 0;  // 24 fraction bits
  std::int32_t synth_rate = 0, sample_rate = 0;
  std::int32_t start = 0, end = 0, start_loop = 0, end_loop = 0;
  std::int32_t root_key = 0;
  float tune = 0, pitch_change_scale = 1, sample_rate_ratio = 1;
  LoopMode loop_mode = LoopMode::NoLoop;
  bool looping = false;
  // The step of the last pitch, kept while the pitch holds.
  double last_change = 0;
  std::int64_t last_step = -1;

  void start_at(const std::int16_t* samples, std::int32_t synth_rate_hz, std::int32_t sample_rate_hz,
                std::int32_t start_index, std::int32_t end_index, std::int32_t loop_start, std::int32_t loop_end,
                std::int32_t root, float tune_semitones, float scale, LoopMode mode);
  // Writes n samples for `key` moved by `offset` semitones (bend, channel tune and the pitch
  // modulation, which scale tuning leaves alone); false when the voice has ended.
  bool process(float* block, std::size_t n, int key, float offset);
  void release();
};

}  // namespace quav::sf2_synth
