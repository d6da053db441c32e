/*
 * Makes the errors of the bank reader and the synthesizer and turns them into text. The small
 * factory functions fill only the fields that their kind uses, and to_string picks the same fields
 * by kind, so the two must agree. Chunk codes are cleaned when they are made, which lets the text
 * functions print them unchanged.
 */
#include "sf2_synth/soundfont_error.hpp"

namespace quav::sf2_synth {

FourCc FourCc::of(std::string_view text) {
  unsigned char b[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i < 4 && i < text.size(); ++i) b[i] = static_cast<unsigned char>(text[i]);
  return from_bytes(b);
}

// Needs four readable bytes. Different raw codes can become equal, as every byte outside the range
// turns into the same '?'.
FourCc FourCc::from_bytes(const unsigned char* bytes) {
  FourCc f;
  for (int i = 0; i < 4; ++i) f.c[i] = (bytes[i] >= 32 && bytes[i] <= 126) ? static_cast<char>(bytes[i]) : '?';
  return f;
}

SoundFontError SoundFontError::io(std::string text) {
  SoundFontError e;
  e.kind = SoundFontErrorKind::IoError;
  e.io_text = std::move(text);
  return e;
}
// The other fields keep their defaults; the factories below start from this one and add theirs.
SoundFontError SoundFontError::plain(SoundFontErrorKind kind) {
  SoundFontError e;
  e.kind = kind;
  return e;
}
SoundFontError SoundFontError::with_code(SoundFontErrorKind kind, FourCc code) {
  SoundFontError e = plain(kind);
  e.code = code;
  return e;
}
// The code that was found goes into `code`, the same field that holds an unknown or missing id for
// other kinds.
SoundFontError SoundFontError::type_mismatch(SoundFontErrorKind kind, FourCc expected, FourCc actual) {
  SoundFontError e = plain(kind);
  e.expected = expected;
  e.code = actual;
  return e;
}
SoundFontError SoundFontError::with_index(SoundFontErrorKind kind, std::uint64_t index) {
  SoundFontError e = plain(kind);
  e.first = index;
  return e;
}
SoundFontError SoundFontError::with_pair(SoundFontErrorKind kind, std::uint64_t first, std::uint64_t second) {
  SoundFontError e = plain(kind);
  e.first = first;
  e.second = second;
  return e;
}

std::string_view kind_name(SoundFontErrorKind kind) {
  // Indexed by the enum's value, so the order must follow SoundFontErrorKind exactly; a new kind
  // needs its name at the same place.
  static constexpr std::string_view names[] = {
      "IoError",
      "RiffChunkNotFound",
      "InvalidRiffChunkType",
      "ListChunkNotFound",
      "InvalidListChunkType",
      "ListContainsUnknownId",
      "SampleDataNotFound",
      "UnsupportedSampleFormat",
      "SubChunkNotFound",
      "InvalidPresetList",
      "InvalidInstrumentId",
      "InvalidPreset",
      "PresetNotFound",
      "InvalidInstrumentList",
      "InvalidSampleId",
      "InvalidInstrument",
      "InstrumentNotFound",
      "InvalidSampleHeaderList",
      "InvalidZoneList",
      "ZoneNotFound",
      "InvalidGeneratorList",
      "SanityCheckFailed",
  };
  const auto i = static_cast<std::size_t>(kind);
  // A value outside the table gives a fixed name instead of a read past its end.
  return i < std::size(names) ? names[i] : "IoError";
}

namespace {
std::string quoted(const FourCc& f) {
  std::string out = "\"";
  out += f.view();
  out += '"';
  return out;
}

// Appends each piece in turn: a sum that starts from a literal ("(" + text) sets off GCC 12's
// false -Wrestrict report inside std::string.
template <class... Pieces>
void append(std::string& out, const Pieces&... pieces) {
  (out += ... += pieces);
}
}  // namespace

std::string to_string(const SoundFontError& e) {
  std::string out(kind_name(e.kind));
  using K = SoundFontErrorKind;
  // Kinds without a case print their bare name. A wrong list gives, for example,
  // InvalidListChunkType { expected: "sdta", actual: "INFO" }.
  switch (e.kind) {
    case K::IoError: append(out, "(", e.io_text, ")"); break;
    case K::InvalidRiffChunkType:
    case K::InvalidListChunkType:
      append(out, " { expected: ", quoted(e.expected), ", actual: ", quoted(e.code), " }");
      break;
    case K::ListContainsUnknownId:
    case K::SubChunkNotFound: append(out, "(", quoted(e.code), ")"); break;
    case K::InvalidInstrumentId:
      append(out, " { preset_id: ", std::to_string(e.first), ", instrument_id: ", std::to_string(e.second), " }");
      break;
    case K::InvalidSampleId:
      append(out, " { instrument_id: ", std::to_string(e.first), ", sample_id: ", std::to_string(e.second), " }");
      break;
    case K::InvalidPreset:
    case K::InvalidInstrument: append(out, "(", std::to_string(e.first), ")"); break;
    default: break;
  }
  return out;
}

std::string to_string(const SynthesizerError& e) {
  switch (e.kind) {
    case SynthesizerErrorKind::SampleRateOutOfRange: return "SampleRateOutOfRange(" + std::to_string(e.value) + ")";
    case SynthesizerErrorKind::BlockSizeOutOfRange: return "BlockSizeOutOfRange(" + std::to_string(e.value) + ")";
    case SynthesizerErrorKind::MaximumPolyphonyOutOfRange:
      return "MaximumPolyphonyOutOfRange(" + std::to_string(e.value) + ")";
  }
  // Reached only by a kind outside the enum's values; the function still has to return something.
  return "SampleRateOutOfRange(" + std::to_string(e.value) + ")";
}

}  // namespace quav::sf2_synth
