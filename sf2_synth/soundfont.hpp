#pragma once
// The bank a synthesizer plays, and the strict reader of SoundFont 2 files that makes it.
// Reading and building run on the bank loader's thread; afterwards the SoundFont is
// immutable and shared read-only with the render thread.
#include <cstdint>
#include <filesystem>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "sf2_synth/instrument.hpp"
#include "sf2_synth/preset.hpp"
#include "sf2_synth/soundfont_error.hpp"
#include "sf2_synth/zone.hpp"

namespace quav::sf2_synth {

struct SoundFontVersion {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
};

struct SoundFontInfo {
  SoundFontVersion version;      // "ifil"
  SoundFontVersion rom_version;  // "iver"
  std::string sound_engine, bank_name, rom_name, creation_date, engineers, product, copyright, comments, tools;
};

struct SoundFont {
  SoundFontInfo info;
  int bits_per_sample = 16;
  std::vector<std::int16_t> sample_data;  // one mono array for the whole bank
  std::vector<SampleHeader> sample_headers;
  std::vector<SoundFontPreset> presets;
  std::vector<SoundFontInstrument> instruments;
};

// Refuses the bank when any instrument region's offsets leave the sample data.
Result<void, SoundFontError> sf2_check_sample_bounds(const SoundFont& font);

// The flat lists of a file, before building.
struct RawBank {
  SoundFontInfo info;
  std::vector<std::int16_t> sample_data;
  std::vector<PresetHeader> presets;
  std::vector<BagRecord> preset_bags;
  std::vector<Generator> preset_generators;
  std::vector<InstrumentHeader> instruments;
  std::vector<BagRecord> instrument_bags;
  std::vector<Generator> instrument_generators;
  std::vector<SampleHeader> sample_headers;
};

// Zones, instruments, presets, then the bounds check; the first error wins.
Result<std::shared_ptr<const SoundFont>, SoundFontError> sf2_build_bank(RawBank raw);

// A bounded little-endian reader over a stream; every short read is an IoError.
class Sf2Reader {
 public:
  explicit Sf2Reader(std::istream& in);

  Result<void, SoundFontError> read(void* out, std::size_t n);
  Result<std::uint16_t, SoundFontError> u16();
  Result<std::uint32_t, SoundFontError> u32();
  Result<FourCc, SoundFontError> four_cc();
  // Bytes left in the stream when it can tell (a seekable stream), so a length that
  // claims more than the file holds fails before anything is allocated for it.
  std::optional<std::uint64_t> remaining() const;
  std::uint64_t position() const { return pos_; }

 private:
  std::istream& in_;
  std::uint64_t pos_ = 0;
  std::optional<std::uint64_t> size_;
};

// Leaf readers, each given the sub-chunk length where it has one.
Result<std::string, SoundFontError> sf2_read_string(Sf2Reader& r, std::uint32_t n);
Result<std::vector<PresetHeader>, SoundFontError> sf2_read_presets(Sf2Reader& r, std::uint32_t length);
Result<std::vector<BagRecord>, SoundFontError> sf2_read_zones(Sf2Reader& r, std::uint32_t length);
Result<std::vector<Generator>, SoundFontError> sf2_read_generators(Sf2Reader& r, std::uint32_t length);
Result<std::vector<InstrumentHeader>, SoundFontError> sf2_read_instruments(Sf2Reader& r, std::uint32_t length);
Result<SampleHeader, SoundFontError> sf2_read_sample_headers(Sf2Reader& r);
Result<void, SoundFontError> sf2_skip_chunk(Sf2Reader& r, std::uint64_t n);

// The whole reader: RIFF "sfbk" with its INFO, sdta and pdta lists, then the building.
Result<std::shared_ptr<const SoundFont>, SoundFontError> sf2_read_bank(std::istream& in);
// Opens the file and reads it; a file that can't be opened is an IoError with the path.
Result<std::shared_ptr<const SoundFont>, SoundFontError> sf2_read_bank_file(const std::filesystem::path& path);

}  // namespace quav::sf2_synth
