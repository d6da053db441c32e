#include "sf2_synth/zone.hpp"

namespace quav::sf2_synth {

GeneratorTable instrument_defaults() {
  GeneratorTable t{};
  t[gen::kInitialFilterFc] = 13500;
  for (int g : {gen::kDelayModLfo, gen::kDelayVibLfo, gen::kDelayModEnv, gen::kAttackModEnv, gen::kHoldModEnv,
                gen::kDecayModEnv, gen::kReleaseModEnv, gen::kDelayVolEnv, gen::kAttackVolEnv, gen::kHoldVolEnv,
                gen::kDecayVolEnv, gen::kReleaseVolEnv})
    t[g] = -12000;
  t[gen::kKeyRange] = 0x7F00;
  t[gen::kVelRange] = 0x7F00;
  t[gen::kKeynum] = -1;
  t[gen::kVelocity] = -1;
  t[gen::kOverridingRootKey] = -1;
  t[gen::kScaleTuning] = 100;
  return t;
}

GeneratorTable preset_defaults() {
  GeneratorTable t{};
  t[gen::kKeyRange] = 0x7F00;
  t[gen::kVelRange] = 0x7F00;
  return t;
}

void apply_generators(GeneratorTable& table, const std::vector<Generator>& generators) {
  for (const Generator& g : generators)
    if (g.type < gen::kCount) table[g.type] = g.amount;
}

bool region_contains(const GeneratorTable& table, int key, int velocity) {
  const auto keys = static_cast<std::uint16_t>(table[gen::kKeyRange]);
  const auto vels = static_cast<std::uint16_t>(table[gen::kVelRange]);
  return (keys & 0xFF) <= key && key <= (keys >> 8) && (vels & 0xFF) <= velocity && velocity <= (vels >> 8);
}

Result<std::vector<Zone>, SoundFontError> sf2_build_zones(const std::vector<BagRecord>& bags,
                                                           const std::vector<Generator>& generators) {
  if (bags.size() < 2) return Err{SoundFontError::plain(SoundFontErrorKind::ZoneNotFound)};
  std::vector<Zone> zones(bags.size() - 1);
  for (std::size_t i = 0; i + 1 < bags.size(); ++i) {
    const BagRecord& b = bags[i];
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
