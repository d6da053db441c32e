#pragma once
// The sampled instruments the sampler plays: regions, decoded samples and the drum-kit key
// map. Built on a control thread (the pack loader), immutable and shared afterwards.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "engine/score.hpp"

namespace quav::sampler {

// Note techniques a region can answer and a note can ask for.
enum Technique : std::uint8_t {
  kSustain = 0,
  kPalmMute = 1,
  kDead = 2,
  kNaturalHarmonic = 3,
  kPinchHarmonic = 4,
  kHammerOn = 5,
  kPullOff = 6,
  kReleaseSound = 7,
};

using engine::Cue;
using enum engine::Cue;

// One playable zone of an instrument, as the pack loader fills it from an SFZ region.
struct SamplerRegion {
  std::uint64_t sample = 0;   // index into the instrument's samples
  std::uint32_t loop_on = 0;  // 1 = loop between loop_start and loop_end
  std::uint32_t loop_start = 0;
  std::uint32_t loop_end = 0;  // exclusive
  std::uint32_t offset = 0;    // first frame played
  std::int32_t tune = 0;       // cents
  float gain = 1;
  float release = 0;  // seconds; 0 or less means 0.03 s
  std::uint8_t technique_lo = 0, technique_hi = 0;
  std::uint8_t has_string_range = 0;
  std::uint8_t string_lo = 0, string_hi = 0;  // 1 = highest string
  std::uint8_t has_stroke_range = 0;
  std::uint8_t stroke_lo = 0, stroke_hi = 0;  // 0 down, 1 up
  std::uint8_t release_trigger = 0;           // 1 = sounds when a note ends
  std::uint8_t key_lo = 0, key_hi = 127;
  std::uint8_t pitch_center = 60;
  std::uint8_t velocity_lo = 0, velocity_hi = 127;
  std::uint8_t round_robin_size = 0;      // 0 or 1 = no group
  std::uint8_t round_robin_position = 1;  // 1-based
};

// One decoded sample: mono signed 16-bit frames at their own rate.
struct SamplerSample {
  std::vector<std::int16_t> frames;
  std::uint32_t rate = 44100;
};

struct KitKey {
  std::uint8_t plays = 0;  // 1 = the key plays
  std::uint8_t key = 0;    // the key whose regions sound
};
using KitKeyMap = std::array<KitKey, 128>;

// Immutable once made; the sampler and the loader share it.
struct SamplerInstrument {
  std::vector<SamplerRegion> regions;
  std::vector<SamplerSample> samples;
  std::optional<KitKeyMap> kit;  // present for a drum kit; melodic otherwise

  bool is_kit() const { return kit.has_value(); }
};

// Control thread. Checks that every region names a sample of the instrument, that every sample
// has a rate, and that a looping region's loop lies inside its sample with its start before its
// end, so the render thread never meets a loop it cannot play. An offset at or past the
// sample's end is allowed: such a region plays nothing.
Result<std::shared_ptr<const SamplerInstrument>> make_instrument(std::vector<SamplerRegion> regions,
                                                                 std::vector<SamplerSample> samples,
                                                                 std::optional<KitKeyMap> kit = std::nullopt);

}  // namespace quav::sampler
