/*
 * Builds presets from their headers, giving each non-global zone a region that points to an
 * instrument by index. Only the number of instruments is needed, to check those indexes, so that
 * count must be known first. An error in one preset discards the presets already built.
 */
#include "sf2_synth/preset.hpp"

namespace quav::sf2_synth {

Result<std::vector<SoundFontPreset>, SoundFontError> sf2_build_presets(const std::vector<PresetHeader>& headers,
                                                                       const std::vector<Zone>& zones,
                                                                       std::size_t instrument_count) {
  if (headers.size() < 2) return Err{SoundFontError::plain(SoundFontErrorKind::PresetNotFound)};
  std::vector<SoundFontPreset> out;
  out.reserve(headers.size() - 1);
  for (std::size_t i = 0; i + 1 < headers.size(); ++i) {
    const PresetHeader& h = headers[i];
    const std::int64_t count = static_cast<std::int64_t>(h.last_zone) - h.first_zone + 1;
    // The negative test comes before the unsigned cast, so the sum is formed only from a valid
    // start. A preset with no zones is refused too.
    if (count < 1 || h.first_zone < 0 || static_cast<std::uint64_t>(h.first_zone) + count > zones.size())
      return Err{SoundFontError::with_index(SoundFontErrorKind::InvalidPreset, i)};
    const Zone* first = &zones[static_cast<std::size_t>(h.first_zone)];
    // Here the closing generator that marks an ordinary zone is the instrument id; an empty first
    // zone counts as global.
    const bool global = first->generators.empty() || first->generators.back().type != gen::kInstrument;
    SoundFontPreset p;
    p.name = h.name;
    p.patch = h.patch;
    p.bank = h.bank;
    p.library = static_cast<std::int32_t>(h.library);
    p.genre = static_cast<std::int32_t>(h.genre);
    p.morphology = static_cast<std::int32_t>(h.morphology);
    for (std::int64_t z = global ? 1 : 0; z < count; ++z) {
      PresetRegion r;
      r.generators = preset_defaults();
      if (global) apply_generators(r.generators, first->generators);
      apply_generators(r.generators, first[z].generators);
      clamp_preset_generators(r.generators);
      // Sign extension turns -1 into a huge value, so one comparison catches negative ids as well.
      // With 5 instruments, 0 to 4 pass.
      const auto id = static_cast<std::uint64_t>(static_cast<std::int64_t>(r.generators[gen::kInstrument]));
      if (id >= instrument_count) return Err{SoundFontError::with_pair(SoundFontErrorKind::InvalidInstrumentId, i, id)};
      r.instrument = static_cast<std::uint32_t>(id);
      p.regions.push_back(r);
    }
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace quav::sf2_synth
