#pragma once
// Generators, bag records and the zones built from them.
#include <array>
#include <cstdint>
#include <vector>

#include "base/result.hpp"
#include "sf2_synth/soundfont_error.hpp"

namespace quav::sf2_synth {

// Generator numbers of the SoundFont 2 standard that the synthesizer reads.
namespace gen {
inline constexpr int kStartAddrsOffset = 0, kEndAddrsOffset = 1, kStartloopAddrsOffset = 2, kEndloopAddrsOffset = 3,
                     kStartAddrsCoarseOffset = 4, kModLfoToPitch = 5, kVibLfoToPitch = 6, kModEnvToPitch = 7,
                     kInitialFilterFc = 8, kInitialFilterQ = 9, kModLfoToFilterFc = 10, kModEnvToFilterFc = 11,
                     kEndAddrsCoarseOffset = 12, kModLfoToVolume = 13, kChorusEffectsSend = 15, kReverbEffectsSend = 16,
                     kPan = 17, kDelayModLfo = 21, kFreqModLfo = 22, kDelayVibLfo = 23, kFreqVibLfo = 24,
                     kDelayModEnv = 25, kAttackModEnv = 26, kHoldModEnv = 27, kDecayModEnv = 28, kSustainModEnv = 29,
                     kReleaseModEnv = 30, kKeynumToModEnvHold = 31, kKeynumToModEnvDecay = 32, kDelayVolEnv = 33,
                     kAttackVolEnv = 34, kHoldVolEnv = 35, kDecayVolEnv = 36, kSustainVolEnv = 37, kReleaseVolEnv = 38,
                     kKeynumToVolEnvHold = 39, kKeynumToVolEnvDecay = 40, kInstrument = 41, kKeyRange = 43,
                     kVelRange = 44, kStartloopAddrsCoarseOffset = 45, kKeynum = 46, kVelocity = 47,
                     kInitialAttenuation = 48, kEndloopAddrsCoarseOffset = 50, kCoarseTune = 51, kFineTune = 52,
                     kSampleId = 53, kSampleModes = 54, kScaleTuning = 56, kExclusiveClass = 57,
                     kOverridingRootKey = 58;
inline constexpr int kCount = 61;
}  // namespace gen

// One generator record; a range amount holds the lowest value in its low byte.
struct Generator {
  std::uint16_t type = 0;
  std::int16_t amount = 0;
};

struct BagRecord {
  std::uint16_t generator_index = 0;
  std::uint16_t modulator_index = 0;
  std::int32_t generator_count = 0;  // next record's index minus this one's; 0 for the last
  std::int32_t modulator_count = 0;
};

struct Zone {
  std::vector<Generator> generators;
};

using GeneratorTable = std::array<std::int16_t, gen::kCount>;

GeneratorTable instrument_defaults();
GeneratorTable preset_defaults();
void apply_generators(GeneratorTable& table, const std::vector<Generator>& generators);

// The range the SoundFont format gives a generator's value. Sample offsets, ranges, indices
// and the sample modes have none of their own (the bank check guards the offsets).
struct GeneratorRange {
  std::int16_t min = 0, max = 0;
  bool bounded = false;
};
GeneratorRange generator_range(int type);
// A value of the generator held to its range; a generator without one keeps its value.
std::int32_t clamp_generator(int type, std::int32_t value);
// Holds an instrument region's values to their ranges. A preset region's values are offsets
// added to the instrument's, so each is held to the width of its range either way.
void clamp_instrument_generators(GeneratorTable& table);
void clamp_preset_generators(GeneratorTable& table);

// True when the table's keyRange and velRange hold the key and the velocity.
bool region_contains(const GeneratorTable& table, int key, int velocity);

// The zones of every bag record but the last. A bag whose generators run past the list
// is refused with InvalidZoneList.
Result<std::vector<Zone>, SoundFontError> sf2_build_zones(const std::vector<BagRecord>& bags,
                                                          const std::vector<Generator>& generators);

}  // namespace quav::sf2_synth
