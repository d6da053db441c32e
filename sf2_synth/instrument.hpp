#pragma once
// Instruments: headers from the file and the regions built from their zones.
#include <cstdint>
#include <string>
#include <vector>

#include "sf2_synth/zone.hpp"

namespace quav::sf2_synth {

struct SampleHeader {
  std::string name;
  std::uint32_t start = 0, end = 0, start_loop = 0, end_loop = 0, sample_rate = 0;
  std::uint8_t original_pitch = 0;
  std::int8_t pitch_correction = 0;
  std::uint16_t sample_link = 0;
  std::uint16_t sample_type = 0;
};

struct InstrumentHeader {
  std::string name;
  std::int32_t first_zone = 0;
  std::int32_t last_zone = 0;  // next header's first bag index minus 1; 0 for the terminal header
};

struct InstrumentRegion {
  std::int32_t sample_start = 0, sample_end = 0, sample_start_loop = 0, sample_end_loop = 0, sample_rate = 0;
  std::int32_t root_key = 0;
  std::int32_t pitch_correction = 0;
  GeneratorTable generators{};

  bool contains(int key, int velocity) const { return region_contains(generators, key, velocity); }
};

struct SoundFontInstrument {
  std::string name;
  std::vector<InstrumentRegion> regions;
};

// Every header but the terminal one gives an instrument. A zone range past the zone list
// is refused with InvalidInstrument.
Result<std::vector<SoundFontInstrument>, SoundFontError> sf2_build_instruments(
    const std::vector<InstrumentHeader>& headers, const std::vector<Zone>& zones,
    const std::vector<SampleHeader>& samples);

}  // namespace quav::sf2_synth
