// The strict SoundFont 2 reader: every chunk length is checked against its list and the
// file before anything is read or allocated for it.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "sf2_synth/soundfont.hpp"

namespace quav::sf2_synth {
namespace {

using K = SoundFontErrorKind;
// Upper limit in bytes (1 MiB) for one growth step in read_bytes. With a stream that can't tell
// its size, a false length is noticed when the data runs out, after at most one step too many has
// been added.
constexpr std::size_t kReadPiece = 1 << 20;

// Shared by the checks that compare a stated length with remaining(), so these errors come before
// any of the data is read. `what` names the chunk or list.
SoundFontError past_end(std::string_view what) {
  return SoundFontError::io(std::string(what) + " runs past the end of the file");
}

// Put together from single bytes, so neither the host's byte order nor the alignment of p matters:
// 34 12 in the file gives 0x1234.
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened to 32 unsigned bits before its shift. As a plain int, a top byte of 0x80 or
// more shifted by 24 would run into the sign bit.
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Cuts at the first zero byte; bytes outside 9..126 become '?'.
std::string clean_string(const unsigned char* p, std::size_t n) {
  // A name that fills its whole field has no zero byte, so n ends the loop as well. The field
  // "Piano" followed by 15 zero bytes gives just "Piano".
  std::string s;
  for (std::size_t i = 0; i < n && p[i] != 0; ++i)
    s.push_back(p[i] >= 9 && p[i] <= 126 ? static_cast<char>(p[i]) : '?');
  return s;
}

// Built by appending: "\"" + std::string sets off GCC 12's false -Wrestrict report.
std::string quoted(std::string_view code) {
  std::string out = "\"";
  out += code;
  out += '"';
  return out;
}

// Reads n bytes into a buffer that grows with the data, so a length larger than the
// stream never turns into one large allocation up front.
Result<std::vector<unsigned char>, SoundFontError> read_bytes(Sf2Reader& r, std::uint64_t n) {
  // A known stream size settles the matter at once. Without one the check is passed over and the
  // loop below finds the end by a short read.
  if (auto left = r.remaining(); left && n > *left) return Err{past_end("a chunk")};
  std::vector<unsigned char> out;
  while (out.size() < n) {
    // The minimum is taken in 64 bits before the cast, so it fits size_t. For n = 2,500,000 the
    // pieces are 1,048,576, 1,048,576 and 402,848 bytes.
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(kReadPiece, n - out.size()));
    const std::size_t at = out.size();
    out.resize(at + piece);
    // A short read gives up the bytes gathered so far; callers get the whole length or an error.
    if (auto ok = r.read(out.data() + at, piece); !ok.ok()) return Err{ok.error()};
  }
  return out;
}

// Turns `length` bytes of little-endian pairs into samples through a small stack buffer, so the
// raw bytes are never held in full beside the result. A length of 10,001 gives 5,000 samples and
// one left-over byte.
Result<std::vector<std::int16_t>, SoundFontError> read_samples(Sf2Reader& r, std::uint32_t length) {
  if (auto left = r.remaining(); left && length > *left) return Err{past_end("sub-chunk \"smpl\"")};
  std::vector<std::int16_t> samples;
  const std::size_t count = length / 2;
  // Reserved only when the stream knows its size, as the length has then passed the check above.
  // Otherwise the vector grows with the data that really arrives.
  if (r.remaining()) samples.reserve(count);
  unsigned char buf[8192];
  while (samples.size() < count) {
    // At most 4096 samples a pass, which fills the 8192-byte buffer exactly.
    const std::size_t n = std::min<std::size_t>(sizeof buf / 2, count - samples.size());
    if (auto ok = r.read(buf, n * 2); !ok.ok()) return Err{ok.error()};
    for (std::size_t i = 0; i < n; ++i) samples.push_back(static_cast<std::int16_t>(le16(buf + 2 * i)));
  }
  // The odd byte is no sample, but it has to be consumed: read_list subtracts the full length and
  // would otherwise take this byte for the start of the next header.
  if (length % 2 != 0) {
    unsigned char odd;
    if (auto ok = r.read(&odd, 1); !ok.ok()) return Err{ok.error()};
  }
  return samples;
}

// One list: "LIST", its size and its type; hands each sub-chunk to `on_chunk`, which must
// consume exactly the chunk's length.
template <class OnChunk>
Result<bool, SoundFontError> read_list(Sf2Reader& r, std::string_view type, OnChunk&& on_chunk) {
  auto id = r.four_cc();
  if (!id.ok()) return Err{id.error()};
  if (*id != FourCc::of("LIST")) return Err{SoundFontError::plain(K::ListChunkNotFound)};
  auto size = r.u32();
  if (!size.ok()) return Err{size.error()};
  auto actual = r.four_cc();
  if (!actual.ok()) return Err{actual.error()};
  if (*actual != FourCc::of(type))
    return Err{SoundFontError::type_mismatch(K::InvalidListChunkType, FourCc::of(type), *actual)};
  // The list's size counts its 4-byte type. Without this check a size of 3 would wrap in the
  // subtraction below to 4,294,967,295.
  if (*size < 4) return Err{SoundFontError::io("list " + quoted(type) + " is shorter than its own type")};
  // `left` is the number of list bytes not yet consumed. It must match the stream's position after
  // each sub-chunk, or the next header is read from the wrong place.
  std::uint64_t left = *size - 4;
  if (auto rest = r.remaining(); rest && left > *rest) return Err{past_end("list " + quoted(type))};
  // Noted before the loop counts `left` down. The value returned on success is therefore true for
  // a list without sub-chunks, which the sdta caller treats as missing sample data.
  const bool empty = left == 0;
  while (left > 0) {
    // A header takes 8 bytes, so this also keeps the unsigned subtraction below from wrapping.
    if (left < 8) return Err{SoundFontError::io("list " + quoted(type) + " ends inside a sub-chunk header")};
    auto code = r.four_cc();
    if (!code.ok()) return Err{code.error()};
    auto length = r.u32();
    if (!length.ok()) return Err{length.error()};
    // Taken off before the callback, so that `left` and the sub-chunk's length both count from the
    // first data byte and can be compared directly.
    left -= 8;
    auto handled = on_chunk(*code, *length, left);
    if (!handled.ok()) return Err{handled.error()};
    // Relies on the callback having refused a length greater than `left`, since the subtraction
    // would wrap. A list of size 24 starts with 20 bytes left; a header leaves 12, and a sub-chunk
    // of 12 ends the loop at 0.
    left -= *length;
  }
  return empty;
}

// Checked before a known sub-chunk is read: it must lie inside what is left of its list.
Result<void, SoundFontError> fits(FourCc code, std::uint32_t length, std::uint64_t left, std::string_view list) {
  // A length equal to `left` is allowed: that is the last sub-chunk, ending exactly with its list.
  if (length > left)
    return Err{SoundFontError::io("sub-chunk " + quoted(code.view()) + " runs past the end of list " + quoted(list))};
  return {};
}

// Reads the major number and then the minor one, in their stored order, and leaves the stream at
// the end of the sub-chunk. The caller must have called fits() first.
Result<SoundFontVersion, SoundFontError> read_version(Sf2Reader& r, FourCc code, std::uint32_t length) {
  // Always four bytes; a longer chunk's rest is skipped so the list stays in step.
  if (length < 4) return Err{SoundFontError::io("sub-chunk " + quoted(code.view()) + " is shorter than 4 bytes")};
  auto major = r.u16();
  if (!major.ok()) return Err{major.error()};
  auto minor = r.u16();
  if (!minor.ok()) return Err{minor.error()};
  // The length is at least 4 here, so the subtraction can't wrap; for exactly 4 the skip has
  // nothing to do.
  if (auto ok = sf2_skip_chunk(r, length - 4); !ok.ok()) return Err{ok.error()};
  return SoundFontVersion{*major, *minor};
}

}  // namespace

// Measures the stream by seeking to its end and back. When that can't be done size_ stays empty,
// remaining() has no answer, and wrong lengths show up only as short reads.
Sf2Reader::Sf2Reader(std::istream& in) : in_(in) {
  const auto here = in_.tellg();
  if (here == std::streampos(-1)) {  // a pipe or another stream that can't seek
    in_.clear();
    return;
  }
  if (in_.seekg(0, std::ios::end)) {
    const auto end = in_.tellg();
    // Counted from where the stream stood, not from its beginning, to match pos_, which starts at
    // 0. A bank that begins at byte 100 of a stream of 1,100 bytes has 1,000.
    if (end != std::streampos(-1) && end >= here) size_ = static_cast<std::uint64_t>(end - here);
  }
  // The error flags go first, because a seek on a failed stream does nothing and the reader would
  // not get back to its starting place.
  in_.clear();
  in_.seekg(here);
}

// No value means that the size is unknown, which callers must keep apart from 0, where the stream
// is used up.
std::optional<std::uint64_t> Sf2Reader::remaining() const {
  if (!size_) return std::nullopt;
  // A file that grows after it was measured can let pos_ pass size_; the answer is then 0 instead
  // of a wrapped, huge number.
  return *size_ >= pos_ ? *size_ - pos_ : 0;
}

// Every byte this reader takes passes through here, which keeps pos_ and so remaining() right.
// After an error `out` may be partly filled.
Result<void, SoundFontError> Sf2Reader::read(void* out, std::size_t n) {
  // An empty read succeeds even at the end of the stream, without touching it.
  if (n == 0) return {};
  in_.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
  const auto got = static_cast<std::size_t>(in_.gcount());
  // Advances by what arrived, not by what was asked for, so the position holds after a short read
  // too.
  pos_ += got;
  if (got != n) {
    // bad() marks a failure of the device, and errno may then hold the cause; any other short read
    // simply met the end of the data.
    if (in_.bad()) return Err{SoundFontError::io(errno ? std::strerror(errno) : "the file could not be read")};
    return Err{SoundFontError::io("unexpected end of file")};
  }
  return {};
}

Result<std::uint16_t, SoundFontError> Sf2Reader::u16() {
  unsigned char b[2];
  if (auto ok = read(b, 2); !ok.ok()) return Err{ok.error()};
  return le16(b);
}

Result<std::uint32_t, SoundFontError> Sf2Reader::u32() {
  unsigned char b[4];
  if (auto ok = read(b, 4); !ok.ok()) return Err{ok.error()};
  return le32(b);
}

// The code comes back cleaned and can go into an error text as it is. A replaced byte reads '?',
// which none of the codes compared in the bank reader contains.
Result<FourCc, SoundFontError> Sf2Reader::four_cc() {
  unsigned char b[4];
  if (auto ok = read(b, 4); !ok.ok()) return Err{ok.error()};
  return FourCc::from_bytes(b);
}

// Consumes all n bytes even when the text ends earlier, which keeps the list in step: the five
// bytes a, b, 0, c, d give "ab" and leave the stream after the d.
Result<std::string, SoundFontError> sf2_read_string(Sf2Reader& r, std::uint32_t n) {
  auto bytes = read_bytes(r, n);
  if (!bytes.ok()) return Err{bytes.error()};
  return clean_string(bytes->data(), bytes->size());
}

// Reads and drops the bytes instead of seeking, so it works on a pipe too and pos_ stays right.
Result<void, SoundFontError> sf2_skip_chunk(Sf2Reader& r, std::uint64_t n) {
  if (auto left = r.remaining(); left && n > *left) return Err{past_end("a chunk")};
  unsigned char buf[4096];
  while (n > 0) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, n));
    if (auto ok = r.read(buf, piece); !ok.ok()) return Err{ok.error()};
    n -= piece;
  }
  return {};
}

// Each record holds only its first zone; the last one comes from the record after it. First zones
// of 0, 2 and 5 give the first two presets the zones 0 to 1 and 2 to 4.
Result<std::vector<PresetHeader>, SoundFontError> sf2_read_presets(Sf2Reader& r, std::uint32_t length) {
  // Zero needs its own test, as 0 % 38 is 0 and would pass for a whole number of records.
  if (length == 0 || length % 38 != 0) return Err{SoundFontError::plain(K::InvalidPresetList)};
  auto bytes = read_bytes(r, length);
  if (!bytes.ok()) return Err{bytes.error()};
  std::vector<PresetHeader> out(length / 38);
  std::vector<std::uint16_t> bag(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const unsigned char* p = bytes->data() + i * 38;
    out[i].name = clean_string(p, 20);
    out[i].patch = le16(p + 20);
    out[i].bank = le16(p + 22);
    bag[i] = le16(p + 24);
    out[i].library = le32(p + 26);
    out[i].genre = le32(p + 30);
    out[i].morphology = le32(p + 34);
    out[i].first_zone = bag[i];
  }
  // Widened before subtracting, so a following index of 0 gives -1 and not 65535. Two equal
  // indices give a last zone one below the first, an empty range. The final record has no
  // successor, keeps its default last_zone and stays in the list.
  for (std::size_t i = 0; i + 1 < out.size(); ++i) out[i].last_zone = std::int32_t{bag[i + 1]} - 1;
  return out;
}

// A record stores only where its generators and modulators begin; the counts are the distance to
// the next record. Generator indices 0, 3 and 7 give counts of 3 and 4.
Result<std::vector<BagRecord>, SoundFontError> sf2_read_zones(Sf2Reader& r, std::uint32_t length) {
  if (length == 0 || length % 4 != 0) return Err{SoundFontError::plain(K::InvalidZoneList)};
  auto bytes = read_bytes(r, length);
  if (!bytes.ok()) return Err{bytes.error()};
  std::vector<BagRecord> out(length / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i].generator_index = le16(bytes->data() + i * 4);
    out[i].modulator_index = le16(bytes->data() + i * 4 + 2);
  }
  // The final record serves as the end mark for the one before it; it keeps its default counts and
  // is not removed. The differences are signed, so a falling index gives a negative count.
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    out[i].generator_count = std::int32_t{out[i + 1].generator_index} - out[i].generator_index;
    out[i].modulator_count = std::int32_t{out[i + 1].modulator_index} - out[i].modulator_index;
  }
  return out;
}

Result<std::vector<Generator>, SoundFontError> sf2_read_generators(Sf2Reader& r, std::uint32_t length) {
  if (length == 0 || length % 4 != 0) return Err{SoundFontError::plain(K::InvalidGeneratorList)};
  auto bytes = read_bytes(r, length);
  if (!bytes.ok()) return Err{bytes.error()};
  // The length is at least 4, so this can't wrap; a chunk with one record gives an empty list. The
  // terminal record's bytes were still read above, as part of the chunk.
  std::vector<Generator> out(length / 4 - 1);  // the terminal record is dropped
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i].type = le16(bytes->data() + i * 4);
    // The same 16 bits read as signed: FF FF becomes -1.
    out[i].amount = static_cast<std::int16_t>(le16(bytes->data() + i * 4 + 2));
  }
  return out;
}

// Works like the preset list with 22-byte records: the zone range ends just before the next
// record's first zone. The final record stays in the result with its default last_zone.
Result<std::vector<InstrumentHeader>, SoundFontError> sf2_read_instruments(Sf2Reader& r, std::uint32_t length) {
  if (length == 0 || length % 22 != 0) return Err{SoundFontError::plain(K::InvalidInstrumentList)};
  auto bytes = read_bytes(r, length);
  if (!bytes.ok()) return Err{bytes.error()};
  std::vector<InstrumentHeader> out(length / 22);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const unsigned char* p = bytes->data() + i * 22;
    out[i].name = clean_string(p, 20);
    out[i].first_zone = le16(p + 20);
  }
  for (std::size_t i = 0; i + 1 < out.size(); ++i) out[i].last_zone = out[i + 1].first_zone - 1;
  return out;
}

// Reads a single 46-byte record; the caller counts the records and drops the last one.
Result<SampleHeader, SoundFontError> sf2_read_sample_headers(Sf2Reader& r) {
  unsigned char p[46];
  if (auto ok = r.read(p, sizeof p); !ok.ok()) return Err{ok.error()};
  SampleHeader h;
  h.name = clean_string(p, 20);
  h.start = le32(p + 20);
  h.end = le32(p + 24);
  h.start_loop = le32(p + 28);
  h.end_loop = le32(p + 32);
  h.sample_rate = le32(p + 36);
  h.original_pitch = p[40];
  // A signed byte, so 0xFB means -5.
  h.pitch_correction = static_cast<std::int8_t>(p[41]);
  h.sample_link = le16(p + 42);
  h.sample_type = le16(p + 44);
  return h;
}

// Takes the three lists in the fixed order INFO, sdta, pdta, since read_list refuses any other
// type at each place. The first error ends the reading, and no part of a bank is handed out.
Result<std::shared_ptr<const SoundFont>, SoundFontError> sf2_read_bank(std::istream& in) {
  Sf2Reader r(in);
  RawBank raw;

  auto riff = r.four_cc();
  if (!riff.ok()) return Err{riff.error()};
  if (*riff != FourCc::of("RIFF")) return Err{SoundFontError::plain(K::RiffChunkNotFound)};
  // Read only to get past it; the limits used later come from the stream's size and from the sizes
  // of the lists.
  if (auto size = r.u32(); !size.ok()) return Err{size.error()};
  auto form = r.four_cc();
  if (!form.ok()) return Err{form.error()};
  if (*form != FourCc::of("sfbk"))
    return Err{SoundFontError::type_mismatch(K::InvalidRiffChunkType, FourCc::of("sfbk"), *form)};

  auto info =
      read_list(r, "INFO", [&](FourCc code, std::uint32_t length, std::uint64_t left) -> Result<void, SoundFontError> {
        // The code picks the target string first, so that all text fields share the one check and
        // read below. A repeated code replaces the earlier text.
        std::string* field = nullptr;
        SoundFontInfo& i = raw.info;
        const std::string_view c = code.view();
        if (c == "ifil" || c == "iver") {
          if (auto ok = fits(code, length, left, "INFO"); !ok.ok()) return ok;
          auto v = read_version(r, code, length);
          if (!v.ok()) return Err{v.error()};
          (c == "ifil" ? i.version : i.rom_version) = *v;
          return {};
        }
        if (c == "isng")
          field = &i.sound_engine;
        else if (c == "INAM")
          field = &i.bank_name;
        else if (c == "irom")
          field = &i.rom_name;
        else if (c == "ICRD")
          field = &i.creation_date;
        else if (c == "IENG")
          field = &i.engineers;
        else if (c == "IPRD")
          field = &i.product;
        else if (c == "ICOP")
          field = &i.copyright;
        else if (c == "ICMT")
          field = &i.comments;
        else if (c == "ISFT")
          field = &i.tools;
        else
          return Err{SoundFontError::with_code(K::ListContainsUnknownId, code)};
        if (auto ok = fits(code, length, left, "INFO"); !ok.ok()) return ok;
        auto s = sf2_read_string(r, length);
        if (!s.ok()) return Err{s.error()};
        *field = std::move(*s);
        return {};
      });
  if (!info.ok()) return Err{info.error()};

  bool have_smpl = false;
  auto sdta =
      read_list(r, "sdta", [&](FourCc code, std::uint32_t length, std::uint64_t left) -> Result<void, SoundFontError> {
        if (code.view() != "smpl" && code.view() != "sm24")
          return Err{SoundFontError::with_code(K::ListContainsUnknownId, code)};
        if (auto ok = fits(code, length, left, "sdta"); !ok.ok()) return ok;
        // Skipped rather than refused, so the list stays in step; only the 16-bit samples are
        // kept.
        if (code.view() == "sm24") return sf2_skip_chunk(r, length);
        auto samples = read_samples(r, length);
        if (!samples.ok()) return Err{samples.error()};
        raw.sample_data = std::move(*samples);
        have_smpl = true;
        return {};
      });
  if (!sdta.ok()) return Err{sdta.error()};
  // Besides refusing a bank without sound, the minimum of two samples makes the two element reads
  // below valid.
  if (*sdta || !have_smpl || raw.sample_data.size() < 2) return Err{SoundFontError::plain(K::SampleDataNotFound)};
  {
    // Sample data that starts with "OggS" is an Ogg stream, not PCM. As little-endian pairs, 'O'
    // and 'g' form the first sample (0x674F) and 'g' and 'S' the second.
    const auto b0 = static_cast<std::uint16_t>(raw.sample_data[0]), b1 = static_cast<std::uint16_t>(raw.sample_data[1]);
    if (b0 == ('O' | 'g' << 8) && b1 == ('g' | 'S' << 8)) return Err{SoundFontError::plain(K::UnsupportedSampleFormat)};
  }

  // Indexed like `ids` below; the case numbers and the `required` table use the same positions, so
  // a change in the order of `ids` has to be made in all of them.
  bool seen[9] = {};
  auto pdta =
      read_list(r, "pdta", [&](FourCc code, std::uint32_t length, std::uint64_t left) -> Result<void, SoundFontError> {
        static constexpr std::string_view ids[9] = {"phdr", "pbag", "pmod", "pgen", "inst",
                                                    "ibag", "imod", "igen", "shdr"};
        // std::find gives the end for a code that is not listed, which makes the index 9.
        const auto at = std::find(std::begin(ids), std::end(ids), code.view()) - std::begin(ids);
        if (at == 9) return Err{SoundFontError::with_code(K::ListContainsUnknownId, code)};
        // The record-size checks come first, as their errors name the list.
        switch (at) {
          case 0:
            if (length == 0 || length % 38) return Err{SoundFontError::plain(K::InvalidPresetList)};
            break;
          case 1:
          case 5:
            if (length == 0 || length % 4) return Err{SoundFontError::plain(K::InvalidZoneList)};
            break;
          case 3:
          case 7:
            if (length == 0 || length % 4) return Err{SoundFontError::plain(K::InvalidGeneratorList)};
            break;
          case 4:
            if (length == 0 || length % 22) return Err{SoundFontError::plain(K::InvalidInstrumentList)};
            break;
          case 8:
            if (length == 0 || length % 46) return Err{SoundFontError::plain(K::InvalidSampleHeaderList)};
            break;
          default: break;
        }
        if (auto ok = fits(code, length, left, "pdta"); !ok.ok()) return ok;
        // Set before the data is read, which does no harm: a failed read ends the whole bank, so
        // the flags are looked at only after success.
        seen[at] = true;
        // Passes an error on or moves the list into its place in `raw`. A second sub-chunk of the
        // same code therefore replaces the first.
        auto take = [](auto result, auto& into) -> Result<void, SoundFontError> {
          if (!result.ok()) return Err{result.error()};
          into = std::move(*result);
          return {};
        };
        switch (at) {
          case 0: return take(sf2_read_presets(r, length), raw.presets);
          case 1: return take(sf2_read_zones(r, length), raw.preset_bags);
          case 3: return take(sf2_read_generators(r, length), raw.preset_generators);
          case 4: return take(sf2_read_instruments(r, length), raw.instruments);
          case 5: return take(sf2_read_zones(r, length), raw.instrument_bags);
          case 7: return take(sf2_read_generators(r, length), raw.instrument_generators);
          case 8: {
            // Emptied first so that a repeated sub-chunk replaces the earlier headers here as
            // well.
            raw.sample_headers.clear();
            // The length is a non-zero multiple of 46, so there is at least one record and
            // `records - 1` can't wrap. 184 bytes are 4 records, of which 3 are kept.
            const std::size_t records = length / 46;
            // Only a stream that could vouch for the length up front is trusted with it.
            if (r.remaining()) raw.sample_headers.reserve(records - 1);
            for (std::size_t i = 0; i < records; ++i) {
              auto h = sf2_read_sample_headers(r);
              if (!h.ok()) return Err{h.error()};
              if (i + 1 < records) raw.sample_headers.push_back(std::move(*h));  // the terminal record is dropped
            }
            return {};
          }
          default: return sf2_skip_chunk(r, length);  // modulators take no part
        }
      });
  if (!pdta.ok()) return Err{pdta.error()};
  // Positions 2 and 6, the modulators, are not in the table, so a bank may leave them out. The
  // error shows the code in capitals, although the file's own codes are in small letters.
  static constexpr std::pair<int, const char*> required[] = {{0, "PHDR"}, {1, "PBAG"}, {3, "PGEN"}, {4, "INST"},
                                                             {5, "IBAG"}, {7, "IGEN"}, {8, "SHDR"}};
  for (const auto& [index, name] : required)
    if (!seen[index]) return Err{SoundFontError::with_code(K::SubChunkNotFound, FourCc::of(name))};

  return sf2_build_bank(std::move(raw));
}

Result<std::shared_ptr<const SoundFont>, SoundFontError> sf2_read_bank_file(const std::filesystem::path& path) {
  // Binary mode, as a text stream on some platforms changes line-end bytes and would spoil the
  // data.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Saved at once, because building the message makes calls that may change errno.
    const int e = errno;
    return Err{SoundFontError::io(path.string() + ": " + (e ? std::strerror(e) : "cannot be opened"))};
  }
  return sf2_read_bank(in);
}

}  // namespace quav::sf2_synth
