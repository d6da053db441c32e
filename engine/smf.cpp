/*
 * Decodes the bytes of a Standard MIDI File into tracks of events, or returns an error text at the
 * first violation it meets. read_smf strips an optional RMID wrapper, checks the header and then
 * walks the chunks, handing the body of each MTrk chunk it reaches to read_track. That function
 * pulls events through a Cursor confined to this one body, so a wrong length inside a track cannot
 * run into the next chunk. Chunk lengths are compared with the bytes left before the position
 * moves past them.
 */
#include "engine/smf.hpp"

#include <cstring>

namespace quav::engine {

namespace {

std::uint32_t be32(const unsigned char* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
// RIFF lengths are little-endian, while those in the MIDI header and chunks are big-endian.
std::uint32_t le32(const unsigned char* p) {
  return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

class Cursor {
 public:
  Cursor(const unsigned char* p, std::size_t n) : p_(p), n_(n) {}
  bool at_end() const { return pos_ >= n_; }
  bool byte(std::uint8_t& out) {
    if (pos_ >= n_) return false;
    out = p_[pos_++];
    return true;
  }
  bool peek(std::uint8_t& out) const {
    if (pos_ >= n_) return false;
    out = p_[pos_];
    return true;
  }
  // Variable-length quantity of at most four bytes.
  bool vlq(std::uint64_t& out) {
    out = 0;
    // Seven bits per byte, highest group first: 83 60 gives 3 << 7 | 0x60 = 480. A fourth byte
    // with its top bit still set is refused, so a result stays below 2^28.
    for (int i = 0; i < 4; ++i) {
      std::uint8_t b;
      if (!byte(b)) return false;
      out = (out << 7) | (b & 0x7F);
      if (!(b & 0x80)) return true;
    }
    return false;
  }
  bool take(std::size_t len, std::vector<std::uint8_t>& out) {
    // Comparing with the remainder avoids a sum that could wrap; pos_ never passes n_, so the
    // difference cannot wrap either.
    if (len > n_ - pos_) return false;
    out.assign(p_ + pos_, p_ + pos_ + len);
    pos_ += len;
    return true;
  }

 private:
  const unsigned char* p_;
  std::size_t n_;
  std::size_t pos_ = 0;
};

Result<SmfTrack> read_track(const unsigned char* p, std::size_t n, std::size_t index) {
  auto fail = [&](const char* what) { return err("track " + std::to_string(index) + ": " + what); };
  SmfTrack track;
  Cursor c(p, n);
  std::uint8_t running = 0;
  bool ended = false;
  while (!c.at_end() && !ended) {
    SmfEvent e;
    if (!c.vlq(e.delta)) return fail("bad delta time");
    std::uint8_t b;
    // Only peeks, because under running status this byte is already the first data byte and must
    // stay for the read below.
    if (!c.peek(b)) return fail("event missing after delta time");
    if (b & 0x80) {
      c.byte(b);
      e.status = b;
    } else {
      if (running == 0) return fail("data byte without a running status");
      e.status = running;
    }
    if (e.status == 0xFF) {
      std::uint64_t len;
      if (!c.byte(e.meta_type) || !c.vlq(len) || !c.take(static_cast<std::size_t>(len), e.data))
        return fail("truncated meta event");
      // The end-of-track event is still stored, then the loop stops and later bytes of the chunk
      // are ignored. A body that runs out without one is accepted too.
      if (e.meta_type == 0x2F) ended = true;
      // Running status does not survive a meta or sysex event, so the next event must bring its
      // own status byte.
      running = 0;
    } else if (e.status == 0xF0 || e.status == 0xF7) {
      std::uint64_t len;
      if (!c.vlq(len) || !c.take(static_cast<std::size_t>(len), e.data))
        return fail("truncated system-exclusive event");
      running = 0;
    } else if (e.status >= 0xF0) {
      return fail("system message inside a track");
    } else {
      running = e.status;
      const std::uint8_t hi = e.status & 0xF0;
      if (!c.byte(e.data1) || (e.data1 & 0x80)) return fail("bad channel message data");
      // Program change and channel pressure carry one data byte, so data2 keeps its 0.
      if (hi != 0xC0 && hi != 0xD0) {
        if (!c.byte(e.data2) || (e.data2 & 0x80)) return fail("bad channel message data");
      }
    }
    track.events.push_back(std::move(e));
  }
  return track;
}

}  // namespace

Result<SmfFile> read_smf(std::string_view bytes) {
  auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  // An RMID wrapper holds the file in its "data" chunk.
  if (n >= 12 && std::memcmp(p, "RIFF", 4) == 0) {
    if (std::memcmp(p + 8, "RMID", 4) != 0) return err("a RIFF file that is not RMID");
    std::size_t pos = 12;
    const unsigned char* inner = nullptr;
    std::size_t inner_len = 0;
    while (pos + 8 <= n) {
      const std::uint32_t len = le32(p + pos + 4);
      // The loop condition ensures pos + 8 <= n, so this subtraction cannot wrap.
      if (len > n - pos - 8) return err("an RMID chunk runs past the end of the file");
      if (std::memcmp(p + pos, "data", 4) == 0) {
        inner = p + pos + 8;
        inner_len = len;
        break;
      }
      // RIFF pads odd chunks to an even length: len 5 moves on by 8 + 5 + 1 = 14.
      pos += 8 + std::size_t{len} + (len & 1);
    }
    if (!inner) return err("the RMID file has no data chunk");
    p = inner;
    n = inner_len;
  }
  if (n < 14 || std::memcmp(p, "MThd", 4) != 0) return err("no MThd header");
  const std::uint32_t hlen = be32(p + 4);
  if (hlen < 6 || hlen > n - 8) return err("bad header length");
  SmfFile f;
  f.format = static_cast<std::uint16_t>(p[8] << 8 | p[9]);
  const std::uint16_t ntracks = static_cast<std::uint16_t>(p[10] << 8 | p[11]);
  f.division = static_cast<std::uint16_t>(p[12] << 8 | p[13]);
  if (f.format > 2) return err("unknown format " + std::to_string(f.format));
  if (f.format == 0 && ntracks != 1) return err("a format 0 file must hold exactly one track");
  // Uses the declared length, so extra bytes of a header longer than 6 are skipped.
  std::size_t pos = 8 + std::size_t{hlen};
  while (pos + 8 <= n && f.tracks.size() < ntracks) {
    const std::uint32_t len = be32(p + pos + 4);
    if (len > n - pos - 8) return err("a chunk runs past the end of the file");
    if (std::memcmp(p + pos, "MTrk", 4) == 0) {
      auto t = read_track(p + pos + 8, len, f.tracks.size());
      if (!t.ok()) return err(t.error());
      f.tracks.push_back(std::move(t.value()));
    }
    // Other chunk kinds are stepped over by their length, without the pad byte RIFF uses.
    pos += 8 + std::size_t{len};
  }
  if (f.tracks.size() != ntracks)
    return err("the header announces " + std::to_string(ntracks) + " tracks but the file holds " +
               std::to_string(f.tracks.size()));
  return f;
}

}  // namespace quav::engine
