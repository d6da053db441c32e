// Our own WAV reader: RIFF WAVE with 8-, 16-, 24- and 32-bit integer samples and 32-bit float
// samples, plain or in the extensible format header.
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "packs/decode/mono.hpp"

namespace quav::packs::detail {

namespace {

// Walks the RIFF chunks until both a format and a data chunk are known, settles the sample layout
// and the frame count, and only then reads the samples. The container width and the float flag
// pick one instantiation of the folding template, which averages each frame's channels and pushes
// the result to MonoFrames. The data is read in pieces of whole frames, so no frame is split
// between two reads. Integers are put together byte by byte, which makes the machine's byte order
// and alignment irrelevant.
std::uint16_t u16le(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift, since a top byte of 0x80 or more shifted by 24 would not
// fit in a signed int.
std::uint32_t u32le(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

constexpr std::uint16_t kPcm = 1, kFloat = 3, kExtensible = 0xFFFE;

struct Format {
  std::uint16_t tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t block_align = 0;
  std::uint16_t bits = 0;  // the sample's bits: the valid bits of an extensible header when it gives them
};

// `size` is the chunk's stated size and may be larger than the 40 bytes the caller's buffer holds.
// After the two length checks, every offset read lies within the part that was filled.
Result<Format> read_format(const unsigned char* p, std::uint32_t size) {
  if (size < 16) return err("the WAV format chunk is too short");
  Format f;
  f.tag = u16le(p);
  f.channels = u16le(p + 2);
  f.rate = u32le(p + 4);
  f.block_align = u16le(p + 12);
  f.bits = u16le(p + 14);
  if (f.tag == kExtensible) {
    if (size < 40) return err("the WAV format chunk is too short for its extensible format");
    const std::uint16_t valid = u16le(p + 18);
    // A valid-bits value of 0 means not given, so the container's bits stand.
    if (valid != 0) f.bits = valid;
    f.tag = u16le(p + 24);  // the sub-format's first two bytes are the format code
  }
  // Must be refused here, because container_bytes divides by the channel count.
  if (f.channels == 0) return err("the WAV file has no channels");
  if (f.rate == 0) return err("the WAV file's sample rate is 0");
  return f;
}

// Bytes per sample when the combination is one this reader takes, else 0.
unsigned container_bytes(const Format& f) {
  if (f.block_align % f.channels != 0) return 0;
  // Block size 6 with 2 channels gives 3-byte containers. A block size of 0 gives 0, which no case
  // below accepts, so decode_wav can later divide by the block size.
  const unsigned container = f.block_align / f.channels;
  if (f.tag == kPcm) {
    if ((container == 1 && f.bits == 8) || (container == 2 && f.bits == 16) || (container == 3 && f.bits == 24) ||
        (container == 4 && (f.bits == 24 || f.bits == 32)))
      return container;
  } else if (f.tag == kFloat) {
    if (container == 4 && f.bits == 32) return container;
  }
  return 0;
}

// One sample as full scale -1..1. A 24-bit sample in a 4-byte container is left-justified, as
// real files write it, so the container reads as a 32-bit value.
template <unsigned Container, bool IsFloat>
float sample_at(const unsigned char* p) {
  if constexpr (Container == 1) {
    // 8-bit WAV samples are unsigned with silence at 128: 0 becomes -1.0 and 255 becomes about
    // 0.992.
    return static_cast<float>(static_cast<int>(p[0]) - 128) * (1.0f / 128.0f);
  } else if constexpr (Container == 2) {
    return static_cast<float>(static_cast<std::int16_t>(u16le(p))) * (1.0f / 32768.0f);
  } else if constexpr (Container == 3) {
    const std::uint32_t raw = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                              (static_cast<std::uint32_t>(p[2]) << 16);
    // Moving the value up 8 bits puts its sign in the top bit, and the shift back down spreads it:
    // 0xFFFFFF becomes -1, not 16777215.
    return static_cast<float>(static_cast<std::int32_t>(raw << 8) >> 8) * (1.0f / 8388608.0f);
  } else if constexpr (IsFloat) {
    const std::uint32_t raw = u32le(p);
    float f;
    // Copies the bit pattern, so a float sample is taken as stored and not clamped.
    std::memcpy(&f, &raw, sizeof f);
    return f;
  } else {
    return static_cast<float>(static_cast<std::int32_t>(u32le(p))) * (1.0f / 2147483648.0f);
  }
}

// The layout is a template argument, so it is chosen once per piece and not for every sample. The
// result of push() is not looked at, because decode_wav has already refused a frame count above
// the limit.
template <unsigned Container, bool IsFloat>
void fold(const unsigned char* data, std::size_t frames, unsigned channels, MonoFrames& out) {
  const std::size_t frame_bytes = std::size_t{Container} * channels;
  const float count = static_cast<float>(channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const unsigned char* frame = data + i * frame_bytes;
    float sum = 0;
    for (unsigned c = 0; c < channels; ++c) sum += sample_at<Container, IsFloat>(frame + c * Container);
    out.push(sum / count);
  }
}

// The data chunk is read a piece at a time, so only its frames are ever held whole.
constexpr std::size_t kPieceBytes = 1 << 16;

}  // namespace

Result<MonoSample> decode_wav(ByteSource& source, Keep keep) {
  const std::uint64_t n = source.size();
  unsigned char riff[12];
  if (n < 12 || source.read(0, riff, 12) < 12 || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0)
    return err("not a RIFF WAVE file");
  // The chunks are walked by their headers alone: everything up to the frame limit is judged
  // before a byte of the data is read.
  std::optional<Format> format;
  std::optional<std::uint64_t> data;
  std::uint32_t data_size = 0;
  std::uint64_t at = 12;
  // Stops as soon as both chunks are known, so whatever follows them is not examined. They may
  // come in either order: the data chunk's place is only noted here.
  while ((!format || !data) && at + 8 <= n) {
    unsigned char head[8];
    if (source.read(at, head, 8) < 8) return err("the WAV file ends inside a chunk");
    const std::uint32_t size = u32le(head + 4);
    const std::uint64_t body = at + 8;
    // Compared by subtraction, which cannot wrap because the loop condition keeps `body` at or
    // below `n`.
    if (size > n - body) {
      if (std::memcmp(head, "data", 4) == 0) return err("the WAV file ends inside its data chunk");
      return err("the WAV file ends inside a chunk");
    }
    // Only the first format chunk counts; a later one is stepped over like an unknown chunk.
    if (std::memcmp(head, "fmt ", 4) == 0 && !format) {
      unsigned char fmt[40] = {};
      const std::size_t want = std::min<std::size_t>(size, sizeof fmt);
      if (source.read(body, fmt, want) < want) return err("the WAV file ends inside a chunk");
      auto f = read_format(fmt, size);
      if (!f) return Err{std::move(f).error()};
      format = *f;
    } else if (std::memcmp(head, "data", 4) == 0 && !data) {
      data = body;
      data_size = size;
    }
    // Chunks are padded to an even length: a body of 5 bytes moves on by 6.
    at = body + size + (size & 1);
  }
  if (!format) return err("the WAV file has no format chunk");
  if (!data) return err("the WAV file has no data chunk");
  const unsigned container = container_bytes(*format);
  if (container == 0)
    return err("unsupported WAV sample format (" +
               std::string(format->tag == kFloat ? "float"
                           : format->tag == kPcm ? "integer"
                                                 : "format " + std::to_string(format->tag)) +
               ", " + std::to_string(format->bits) + " bits in " + std::to_string(format->block_align) +
               "-byte frames of " + std::to_string(format->channels) + " channels)");
  const std::size_t frame_bytes = format->block_align;
  // Less than one sample of data gives an empty sound, not an error. The test uses the container
  // and not the frame: 1 byte of 16-bit stereo is empty, but 2 bytes fall through to the
  // partial-frame error below.
  if (data_size < container) return MonoSample{format->rate, {}, {}};
  if (data_size % frame_bytes != 0) return err("the WAV data chunk is not a whole number of frames");
  const std::uint64_t frames = data_size / frame_bytes;
  // Comes before the reserve and the first data read, so an overlong file costs neither memory nor
  // time.
  if (frames > max_frames(format->rate)) return err(longer_than_text());
  MonoFrames out(format->rate, frames, keep);

  // For 6-byte frames this is 10922 frames, so a piece is 65532 bytes and ends on a frame
  // boundary.
  const std::size_t piece_frames = std::max<std::size_t>(1, kPieceBytes / frame_bytes);
  std::vector<unsigned char> piece(piece_frames * frame_bytes);
  for (std::uint64_t done = 0; done < frames;) {
    const auto m = static_cast<std::size_t>(std::min<std::uint64_t>(piece_frames, frames - done));
    if (source.read(*data + done * frame_bytes, piece.data(), m * frame_bytes) < m * frame_bytes)
      return err("the WAV file ends inside its data chunk");
    // Float samples also sit in 4-byte containers, so 5 sends them past the integer case to the
    // default one.
    switch (format->tag == kFloat ? 5 : container) {
      case 1: fold<1, false>(piece.data(), m, format->channels, out); break;
      case 2: fold<2, false>(piece.data(), m, format->channels, out); break;
      case 3: fold<3, false>(piece.data(), m, format->channels, out); break;
      case 4: fold<4, false>(piece.data(), m, format->channels, out); break;
      default: fold<4, true>(piece.data(), m, format->channels, out); break;
    }
    done += m;
  }
  return out.take(format->rate);
}

}  // namespace quav::packs::detail
