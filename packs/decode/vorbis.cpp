// Ogg Vorbis through libvorbisfile, reading from the source as it goes; packets come out as
// 16-bit values.
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <cstdio>
#include <cstring>

#include "packs/decode/mono.hpp"

namespace quav::packs::detail {

namespace {

// Decodes Ogg Vorbis to mono in two stages. The page headers are walked first, so a stream that
// has lost its ending is refused before libvorbisfile opens it. The library then reads through
// callbacks that share the byte position in Source, and its interleaved 16-bit output is averaged
// frame by frame. A stream that claims more than the frame limit is first decoded just to count
// its frames, and decoded again to keep them if they fit after all.
struct Source {
  ByteSource* bytes = nullptr;
  std::uint64_t at = 0;
};

std::size_t read_cb(void* ptr, std::size_t size, std::size_t count, void* data) {
  auto& s = *static_cast<Source*>(data);
  if (size == 0 || s.at >= s.bytes->size()) return 0;
  // Works in whole items, as fread does: with 10 bytes left and a size of 4, it asks for 2 items
  // and leaves the last 2 bytes unread.
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, (s.bytes->size() - s.at) / size));
  const std::size_t got = s.bytes->read(s.at, ptr, n * size) / size;
  s.at += got * size;
  return got;
}

int seek_cb(void* data, ogg_int64_t offset, int whence) {
  auto& s = *static_cast<Source*>(data);
  const auto size = static_cast<ogg_int64_t>(s.bytes->size());
  ogg_int64_t to = whence == SEEK_SET   ? offset
                   : whence == SEEK_CUR ? static_cast<ogg_int64_t>(s.at) + offset
                                        : size + offset;
  // The position just past the last byte is allowed, since libvorbisfile seeks to the end to find
  // the stream's length.
  if (to < 0 || to > size) return -1;
  s.at = static_cast<std::uint64_t>(to);
  return 0;
}

long tell_cb(void* data) { return static_cast<long>(static_cast<Source*>(data)->at); }

std::string vorbis_error(long code) {
  switch (code) {
    case OV_HOLE: return "the Ogg stream is damaged (a gap in its pages)";
    case OV_EREAD: return "the Ogg stream cannot be read";
    case OV_ENOTVORBIS: return "the Ogg stream holds no Vorbis audio";
    case OV_EBADHEADER: return "the Vorbis header is damaged";
    case OV_EVERSION: return "the Vorbis version is not supported";
    case OV_EBADLINK: return "the Ogg stream has a damaged link";
    case OV_ENOTAUDIO: return "the Vorbis packet is not audio";
    case OV_EBADPACKET: return "the Vorbis packet is damaged";
    default: return "the Ogg Vorbis stream cannot be decoded (error " + std::to_string(code) + ")";
  }
}

// Walks the pages by their headers: a stream cut inside a page, or one whose last page is not
// marked as the end of its stream, has lost its ending, which the Vorbis decoder would not notice.
std::optional<std::string> check_pages(ByteSource& bytes) {
  const std::uint64_t n = bytes.size();
  std::uint64_t at = 0;
  bool last_ends_stream = false;
  // An Ogg page header is 27 fixed bytes and up to 255 segment sizes, so one read is enough for
  // the largest.
  unsigned char head[27 + 255];
  for (;;) {
    if (at + 4 > n) break;
    const std::size_t got =
        bytes.read(at, head, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof head, n - at)));
    // Bytes after the last page that do not start a new one end the walk without an error; the
    // checks after the loop judge the pages seen so far.
    if (got < 4 || std::memcmp(head, "OggS", 4) != 0) break;
    if (got < 27) return "the Ogg stream ends inside a page (the file is cut short)";
    const std::size_t segments = head[26];
    if (got < 27 + segments) return "the Ogg stream ends inside a page (the file is cut short)";
    std::uint64_t body = 0;
    for (std::size_t i = 0; i < segments; ++i) body += head[27 + i];
    // With two segments of 255 and 10 bytes, the page takes 27 + 2 + 265 = 294 bytes.
    const std::uint64_t end = at + 27 + segments + body;
    if (end > n) return "the Ogg stream ends inside a page (the file is cut short)";
    // Overwritten on each page, so after the loop it holds the end-of-stream flag of the last page
    // alone.
    last_ends_stream = (head[5] & 0x04) != 0;
    at = end;
  }
  if (at == 0) return "not an Ogg stream";
  if (!last_ends_stream) return "the Ogg stream ends early (the file is cut short)";
  return std::nullopt;
}

// Ties ov_clear to scope exit, but only for a file that was really opened: opened() must be called
// once ov_open_callbacks has returned 0, or the library's memory is never released.
class VorbisFile {
 public:
  ~VorbisFile() {
    if (open_) ov_clear(&vf_);
  }
  OggVorbis_File* get() { return &vf_; }
  void opened() { open_ = true; }

 private:
  OggVorbis_File vf_{};
  bool open_ = false;
};

}  // namespace

namespace {

// One decoding of the stream from its start; `count_past_claim` as below.
Result<MonoSample> decode_stream(ByteSource& bytes, Keep keep, bool count_past_claim) {
  Source src{&bytes, 0};
  VorbisFile file;
  // There is no close callback, so ov_clear leaves the ByteSource alone; the caller owns it, and a
  // second pass may still read from it.
  const ov_callbacks callbacks{read_cb, seek_cb, nullptr, tell_cb};
  if (const int r = ov_open_callbacks(&src, file.get(), nullptr, 0, callbacks); r != 0) return err(vorbis_error(r));
  file.opened();
  const vorbis_info* info = ov_info(file.get(), -1);
  if (!info || info->channels < 1) return err("the Vorbis stream has no channels");
  if (info->rate < 1 || info->rate > 0xFFFFFFFFL) return err("the Vorbis stream's sample rate is out of range");
  const int channels = info->channels;
  const auto rate = static_cast<std::uint32_t>(info->rate);
  MonoFrames out(rate, 0, keep);
  // The last page's position claims the length: past the limit, the frames are only counted,
  // and a stream that then ends within the limit after all is decoded again to keep them.
  const ogg_int64_t claimed = ov_pcm_total(file.get(), -1);
  if (count_past_claim && claimed > 0 && static_cast<std::uint64_t>(claimed) > out.limit()) out.count_only();
  // Room for 2048 frames of 16-bit values, whatever the channel count.
  std::vector<char> buffer(static_cast<std::size_t>(4096) * static_cast<std::size_t>(channels));
  const float count = static_cast<float>(channels);
  for (;;) {
    int link = 0;
    // The arguments ask for little-endian, 2-byte, signed values; the result is a number of bytes,
    // 0 at the end and negative on an error.
    const long got = ov_read(file.get(), buffer.data(), static_cast<int>(buffer.size()), 0, 2, 1, &link);
    if (got == 0) break;
    if (got < 0) return err(vorbis_error(got));
    const vorbis_info* now = ov_info(file.get(), link);
    // A chained stream may change its format at a link, but the frame arithmetic and the one rate
    // returned hold for the first format alone.
    if (!now || now->channels != channels || now->rate != info->rate)
      return err("the Ogg stream changes its channels or rate between links");
    const std::size_t frames = static_cast<std::size_t>(got) / (2 * static_cast<std::size_t>(channels));
    const auto* v = reinterpret_cast<const std::int16_t*>(buffer.data());
    for (std::size_t f = 0; f < frames; ++f) {
      float sum = 0;
      for (int c = 0; c < channels; ++c) sum += static_cast<float>(v[f * channels + c]) * (1.0f / 32768.0f);
      if (!out.push(sum / count)) return err(longer_than_text());
    }
  }
  // Still counting here means the stream ended within the limit, as push() would have refused a
  // longer one. The second pass starts with its own Source at 0, and passing false stops it from
  // counting again, so there is at most one repeat.
  if (out.counting()) return decode_stream(bytes, keep, false);
  return out.take(rate);
}

}  // namespace

Result<MonoSample> decode_ogg(ByteSource& bytes, Keep keep) {
  if (auto damaged = check_pages(bytes)) return err(*damaged);
  return decode_stream(bytes, keep, true);
}

}  // namespace quav::packs::detail
