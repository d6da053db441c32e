#pragma once
// The built-in click and drum recordings and the mixer's click part built from them.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "engine/sources.hpp"

namespace quav::engine {

// The built-in recordings: the two metronome clicks, then the drum sounds a beat falls back
// to when no kit is loaded.
enum BuiltinSample : std::uint8_t {
  kAccentClick = 0,
  kClick = 1,
  kKickSample = 2,
  kSnareSample = 3,
  kClosedHatSample = 4,
  kOpenHatSample = 5,
  kCrashSample = 6,
  kBuiltinSampleCount = 7,
};

struct DecodedSample {
  std::vector<float> frames;  // mono
  std::uint32_t rate = 0;
};

// Reads a RIFF/WAVE file with PCM integer (8 to 32 bits) or 32-bit float samples, folded to mono.
Result<DecodedSample> decode_builtin_wav(std::string_view bytes);

// The stored recording of built-in sample `index`, as WAV bytes.
const std::string& builtin_recording(std::size_t index);

// Decoded once (thread-safe), clicks trimmed and faded.
const std::array<DecodedSample, kBuiltinSampleCount>& builtin_samples();

struct ClickVoice {
  std::uint64_t start_frame = 0;
  std::uint64_t release_frame = ~std::uint64_t{0};
  double level = 0;
  double release_step = 0;
  double gain = 0;
  std::uint8_t sample = 0;
  std::uint8_t active = 0;
  std::uint8_t releasing = 0;
};

struct Mixer {
  std::array<std::vector<float>, kBuiltinSampleCount> samples;
  std::array<ClickVoice, 64> voices{};
  double click_release = 1;
  GainRamp click_gain{};
  std::uint32_t click_ramp_length = 1;
};

// Control thread: the mixer's click part for output rate `rate`.
Mixer resample_builtin_samples(double rate);

// Linear-interpolation resampling to `to_rate`.
std::vector<float> resample_linear(const std::vector<float>& in, double from_rate, double to_rate);

}  // namespace quav::engine
