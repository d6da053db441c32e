/*
 * Builds the generator tables that describe a region and tests which notes it covers. A table
 * starts from the instrument or preset defaults, apply_generators() lays a zone's amounts over it,
 * and the clamp functions bring it into range. Instrument tables hold absolute values while preset
 * tables hold offsets added to them, which is why the two have different defaults and limits.
 * sf2_build_zones() cuts the flat generator list into the zones those amounts come from.
 */
#include "sf2_synth/zone.hpp"

#include <algorithm>

namespace quav::sf2_synth {

GeneratorTable instrument_defaults() {
  GeneratorTable t{};
  // About 19.9 kHz in absolute cents, so the filter is as good as open unless a zone lowers it.
  t[gen::kInitialFilterFc] = 13500;
  for (int g : {gen::kDelayModLfo, gen::kDelayVibLfo, gen::kDelayModEnv, gen::kAttackModEnv, gen::kHoldModEnv,
                gen::kDecayModEnv, gen::kReleaseModEnv, gen::kDelayVolEnv, gen::kAttackVolEnv, gen::kHoldVolEnv,
                gen::kDecayVolEnv, gen::kReleaseVolEnv})
    t[g] = -12000;
  // The low byte is the lowest key and the high byte the highest, so this covers 0 to 127.
  t[gen::kKeyRange] = 0x7F00;
  t[gen::kVelRange] = 0x7F00;
  t[gen::kKeynum] = -1;
  t[gen::kVelocity] = -1;
  t[gen::kOverridingRootKey] = -1;
  t[gen::kScaleTuning] = 100;
  return t;
}

GeneratorTable preset_defaults() {
  // Zero is the neutral offset: a generator the preset does not set leaves the instrument's value
  // as it is.
  GeneratorTable t{};
  t[gen::kKeyRange] = 0x7F00;
  t[gen::kVelRange] = 0x7F00;
  return t;
}

void apply_generators(GeneratorTable& table, const std::vector<Generator>& generators) {
  for (const Generator& g : generators)
    if (g.type < gen::kCount) table[g.type] = g.amount;
}

GeneratorRange generator_range(int type) {
  using namespace gen;
  switch (type) {
    case kModLfoToPitch:
    case kVibLfoToPitch:
    case kModEnvToPitch:
    case kModLfoToFilterFc:
    case kModEnvToFilterFc: return {-12000, 12000, true};
    case kInitialFilterFc: return {1500, 13500, true};
    case kInitialFilterQ: return {0, 960, true};
    case kModLfoToVolume: return {-960, 960, true};
    case kChorusEffectsSend:
    case kReverbEffectsSend:
    case kSustainModEnv: return {0, 1000, true};
    case kPan: return {-500, 500, true};
    case kDelayModLfo:
    case kDelayVibLfo:
    case kDelayModEnv:
    case kHoldModEnv:
    case kDelayVolEnv:
    case kHoldVolEnv: return {-12000, 5000, true};
    case kFreqModLfo:
    case kFreqVibLfo: return {-16000, 4500, true};
    case kAttackModEnv:
    case kDecayModEnv:
    case kReleaseModEnv:
    case kAttackVolEnv:
    case kDecayVolEnv:
    case kReleaseVolEnv: return {-12000, 8000, true};
    case kKeynumToModEnvHold:
    case kKeynumToModEnvDecay:
    case kKeynumToVolEnvHold:
    case kKeynumToVolEnvDecay: return {-1200, 1200, true};
    case kSustainVolEnv:
    case kInitialAttenuation: return {0, 1440, true};
    case kKeynum:
    case kVelocity:
    case kOverridingRootKey: return {-1, 127, true};  // -1: none given
    case kCoarseTune: return {-120, 120, true};
    case kFineTune: return {-99, 99, true};
    case kScaleTuning: return {0, 1200, true};
    case kExclusiveClass: return {0, 127, true};
    // Types without limits of their own, such as sample offsets and the key and velocity ranges,
    // come back unbounded and pass through the clamps unchanged.
    default: return {};
  }
}

std::int32_t clamp_generator(int type, std::int32_t value) {
  const GeneratorRange r = generator_range(type);
  return r.bounded ? std::clamp<std::int32_t>(value, r.min, r.max) : value;
}

void clamp_instrument_generators(GeneratorTable& table) {
  for (int k = 0; k < gen::kCount; ++k) table[k] = static_cast<std::int16_t>(clamp_generator(k, table[k]));
}

void clamp_preset_generators(GeneratorTable& table) {
  for (int k = 0; k < gen::kCount; ++k) {
    const GeneratorRange r = generator_range(k);
    if (!r.bounded) continue;
    // An offset may be as large as the whole range, enough to move a value from one end to the
    // other. The filter cutoff runs from 1500 to 13500, so its offset may be -12000 to 12000;
    // limits of 1500 to 13500 would turn an offset of 0 into 1500.
    const std::int32_t width = std::int32_t{r.max} - r.min;
    table[k] = static_cast<std::int16_t>(std::clamp<std::int32_t>(table[k], -width, width));
  }
}

bool region_contains(const GeneratorTable& table, int key, int velocity) {
  // Unsigned before the shift, or a high byte of 0x80 and up would come out negative. Both ends
  // belong to the range: 0x4830 covers keys 48 to 72.
  const auto keys = static_cast<std::uint16_t>(table[gen::kKeyRange]);
  const auto vels = static_cast<std::uint16_t>(table[gen::kVelRange]);
  return (keys & 0xFF) <= key && key <= (keys >> 8) && (vels & 0xFF) <= velocity && velocity <= (vels >> 8);
}

Result<std::vector<Zone>, SoundFontError> sf2_build_zones(const std::vector<BagRecord>& bags,
                                                          const std::vector<Generator>& generators) {
  // The last bag only closes the list and yields no zone, so a single bag describes nothing.
  if (bags.size() < 2) return Err{SoundFontError::plain(SoundFontErrorKind::ZoneNotFound)};
  std::vector<Zone> zones(bags.size() - 1);
  for (std::size_t i = 0; i + 1 < bags.size(); ++i) {
    const BagRecord& b = bags[i];
    // A zone without generators keeps its empty place, so zone i still belongs to bag i.
    if (b.generator_count <= 0) continue;
    const std::size_t start = b.generator_index;
    const auto count = static_cast<std::size_t>(b.generator_count);
    if (start + count > generators.size()) return Err{SoundFontError::plain(SoundFontErrorKind::InvalidZoneList)};
    zones[i].generators.assign(generators.begin() + static_cast<std::ptrdiff_t>(start),
                               generators.begin() + static_cast<std::ptrdiff_t>(start + count));
  }
  return zones;
}

}  // namespace quav::sf2_synth
