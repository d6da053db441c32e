#pragma once
// The errors of reading a bank and of creating a synthesizer, with the text forms the
// bank loader writes to its log.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quav::sf2_synth {

// A four-character chunk code, already cleaned: bytes outside 32..126 read as '?'.
struct FourCc {
  std::array<char, 4> c{'?', '?', '?', '?'};

  static FourCc of(std::string_view text);
  static FourCc from_bytes(const unsigned char* bytes);
  std::string_view view() const { return {c.data(), 4}; }
  bool operator==(const FourCc&) const = default;
};

enum class SoundFontErrorKind : std::uint8_t {
  IoError = 0,
  RiffChunkNotFound,
  InvalidRiffChunkType,
  ListChunkNotFound,
  InvalidListChunkType,
  ListContainsUnknownId,
  SampleDataNotFound,
  UnsupportedSampleFormat,
  SubChunkNotFound,
  InvalidPresetList,
  InvalidInstrumentId,
  InvalidPreset,
  PresetNotFound,
  InvalidInstrumentList,
  InvalidSampleId,
  InvalidInstrument,
  InstrumentNotFound,
  InvalidSampleHeaderList,
  InvalidZoneList,
  ZoneNotFound,
  InvalidGeneratorList,
  SanityCheckFailed,
};

struct SoundFontError {
  SoundFontErrorKind kind = SoundFontErrorKind::IoError;
  std::string io_text;       // IoError
  FourCc code, expected;     // code: the unknown or missing id, or `actual` of a type mismatch
  std::uint64_t first = 0;   // InvalidPreset/InvalidInstrument index; preset_id; instrument_id
  std::uint64_t second = 0;  // instrument_id of InvalidInstrumentId; sample_id of InvalidSampleId

  static SoundFontError io(std::string text);
  static SoundFontError plain(SoundFontErrorKind kind);
  static SoundFontError with_code(SoundFontErrorKind kind, FourCc code);
  static SoundFontError type_mismatch(SoundFontErrorKind kind, FourCc expected, FourCc actual);
  static SoundFontError with_index(SoundFontErrorKind kind, std::uint64_t index);
  static SoundFontError with_pair(SoundFontErrorKind kind, std::uint64_t first, std::uint64_t second);
};

// The variant's name, then its fields in braces or its value in parentheses.
std::string to_string(const SoundFontError& e);
std::string_view kind_name(SoundFontErrorKind kind);

enum class SynthesizerErrorKind : std::uint8_t {
  SampleRateOutOfRange,
  BlockSizeOutOfRange,
  MaximumPolyphonyOutOfRange,
};

struct SynthesizerError {
  SynthesizerErrorKind kind = SynthesizerErrorKind::SampleRateOutOfRange;
  std::int64_t value = 0;
};

std::string to_string(const SynthesizerError& e);

}  // namespace quav::sf2_synth
