#pragma once
// Presets: headers from the file and the regions built from their zones.
#include <cstdint>
#include <string>
#include <vector>

#include "sf2_synth/zone.hpp"

namespace quav::sf2_synth {

struct PresetHeader {
  std::string name;
  std::uint16_t patch = 0;
  std::uint16_t bank = 0;
  std::int32_t first_zone = 0;
  std::int32_t last_zone = 0;  // next header's first bag index minus 1; 0 for the terminal header
  std::uint32_t library = 0, genre = 0, morphology = 0;
};

struct PresetRegion {
  std::uint32_t instrument = 0;  // index into the SoundFont's instruments
  GeneratorTable generators{};

  bool contains(int key, int velocity) const { return region_contains(generators, key, velocity); }
};

struct SoundFontPreset {
  std::string name;
  std::vector<PresetRegion> regions;
  std::int32_t patch = 0, bank = 0, library = 0, genre = 0, morphology = 0;
};

// Every header but the terminal one gives a preset. A zone range past the zone list is
// refused with InvalidPreset.
Result<std::vector<SoundFontPreset>, SoundFontError> sf2_build_presets(const std::vector<PresetHeader>& headers,
                                                                       const std::vector<Zone>& zones,
                                                                       std::size_t instrument_count);

}  // namespace quav::sf2_synth
