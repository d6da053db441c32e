/*
 * Turns a Standard MIDI File in memory into one list of channel events timed in seconds. Tracks
 * are read one after another into events with absolute ticks, while tempo changes from all of them
 * go into one map. Only after the last track are the events sorted and converted, since a tempo in
 * one track governs the others. Damaged input ends the read with an error message, and no partial
 * song is returned.
 */
#include "sf2_synth/tools/smf.hpp"

#include <algorithm>
#include <map>

namespace quav::sf2_synth::tools {
namespace {

// The tick counts from the start of the track, not from the previous event, so events of different
// tracks can be sorted together.
struct TickEvent {
  std::uint64_t tick;
  std::size_t order;
  std::uint8_t status, data1, data2;
};

// Reads bytes from at up to end, which the caller must have checked against the buffer. at_ never
// passes end_, and skip relies on that for its subtraction.
class Cursor {
 public:
  Cursor(std::string_view b, std::size_t at, std::size_t end) : b_(b), at_(at), end_(end) {}
  bool done() const { return at_ >= end_; }
  bool byte(std::uint8_t& out) {
    if (at_ >= end_) return false;
    out = static_cast<std::uint8_t>(b_[at_++]);
    return true;
  }
  bool skip(std::uint64_t n) {
    // Comparing with the bytes left avoids the sum at_ + n, which could wrap around. On failure
    // the position stays put.
    if (n > end_ - at_) return false;
    at_ += static_cast<std::size_t>(n);
    return true;
  }
  // Seven bits a byte, highest first, with the top bit set on all but the last: 0x81 0x48 is 1 *
  // 128 + 72 = 200. The largest value is 0x0FFFFFFF.
  bool vlq(std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      std::uint8_t c;
      if (!byte(c)) return false;
      out = out << 7 | (c & 0x7F);
      if (!(c & 0x80)) return true;
    }
    return false;  // longer than four bytes
  }
  std::size_t at() const { return at_; }

 private:
  std::string_view b_;
  std::size_t at_, end_;
};

// Big-endian number of n bytes, at most 4. It does not check bounds, so callers must make sure the
// bytes are there.
std::uint32_t be(std::string_view b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | static_cast<std::uint8_t>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

}  // namespace

Result<MidiFile> read_smf(std::string_view b) {
  // 14 bytes are the 8 of a chunk header and the 6 of the smallest MIDI header, so the fixed reads
  // below stay inside the data.
  if (b.size() < 14 || b.substr(0, 4) != "MThd") return err("not a Standard MIDI File: no \"MThd\" header");
  const std::uint32_t header_length = be(b, 4, 4);
  if (header_length < 6 || header_length > b.size() - 8) return err("the MIDI header has a bad length");
  MidiFile file;
  file.format = static_cast<std::uint16_t>(be(b, 8, 2));
  file.tracks = static_cast<std::uint16_t>(be(b, 10, 2));
  const std::uint32_t division = be(b, 12, 2);
  if (file.format > 2) return err("unknown MIDI file format " + std::to_string(file.format));
  // Ticks per quarter, or SMPTE frames per second x ticks per frame.
  double smpte_ticks_per_second = 0;
  if (division & 0x8000) {
    // The high byte is a negative frame rate in two's complement: 0xE728 gives 25 frames of 40
    // ticks, 1000 ticks a second.
    const int fps = -static_cast<std::int8_t>(division >> 8);
    smpte_ticks_per_second = fps * static_cast<double>(division & 0xFF);
    if (smpte_ticks_per_second <= 0) return err("the MIDI time division is invalid");
  } else if (division == 0) {
    return err("the MIDI time division is 0");
  }

  std::vector<TickEvent> events;
  std::map<std::uint64_t, std::uint32_t> tempos;  // tick -> microseconds per quarter; the later wins
  std::size_t at = 8 + header_length, order = 0;
  for (std::uint16_t t = 0; t < file.tracks; ++t) {
    // Chunks of other kinds are skipped, as the format asks.
    while (true) {
      // at never exceeds the size, because each chunk's length is checked before at moves past it.
      // The subtraction therefore cannot wrap.
      if (b.size() - at < 8) return err("the MIDI file ends before track " + std::to_string(t + 1));
      const std::uint32_t length = be(b, at + 4, 4);
      if (length > b.size() - at - 8) return err("track " + std::to_string(t + 1) + " runs past the end of the file");
      if (b.substr(at, 4) == "MTrk") break;
      at += 8 + length;
    }
    const std::uint32_t length = be(b, at + 4, 4);
    Cursor c(b, at + 8, at + 8 + length);
    // Moves on to the next chunk before the events are read, so leaving early at an end-of-track
    // event does not disturb the next track.
    at += 8 + length;
    std::uint64_t tick = 0;
    std::uint8_t running = 0;
    while (!c.done()) {
      std::uint32_t delta;
      if (!c.vlq(delta)) return err("track " + std::to_string(t + 1) + " has a bad delta time");
      tick += delta;
      std::uint8_t s;
      if (!c.byte(s)) return err("track " + std::to_string(t + 1) + " ends inside an event");
      if (s == 0xFF) {
        std::uint8_t type;
        std::uint32_t n;
        if (!c.byte(type) || !c.vlq(n)) return err("track " + std::to_string(t + 1) + " has a bad meta event");
        const std::size_t data_at = c.at();
        if (!c.skip(n)) return err("a meta event runs past the end of track " + std::to_string(t + 1));
        // 07 A1 20 is 500000 microseconds a quarter, or 120 beats a minute. The entry applies to
        // every track.
        if (type == 0x51 && n == 3) tempos[tick] = be(b, data_at, 3);
        if (type == 0x2F) break;
        continue;
      }
      if (s == 0xF0 || s == 0xF7) {
        std::uint32_t n;
        if (!c.vlq(n) || !c.skip(n))
          return err("a system-exclusive event runs past the end of track " + std::to_string(t + 1));
        continue;
      }
      std::uint8_t d1 = 0, d2 = 0;
      if (s & 0x80) {
        if (s >= 0xF0) return err("track " + std::to_string(t + 1) + " holds an unexpected system message");
        running = s;
        if (!c.byte(d1)) return err("track " + std::to_string(t + 1) + " ends inside an event");
      } else {
        if (!running) return err("track " + std::to_string(t + 1) + " uses running status before any status");
        // With running status the byte just read is already the first data byte. After 90 3C 64, a
        // following 3E 64 is another note-on.
        d1 = s;
        s = running;
      }
      const std::uint8_t kind = s & 0xF0;
      // Program change and channel pressure carry one data byte, so d2 stays 0 for them.
      if (kind != 0xC0 && kind != 0xD0 && !c.byte(d2))
        return err("track " + std::to_string(t + 1) + " ends inside an event");
      if ((d1 | d2) & 0x80) return err("track " + std::to_string(t + 1) + " holds a data byte above 127");
      events.push_back({tick, order++, s, d1, d2});
    }
  }
  // Stability matters: events on one tick keep their file order, so a program change still comes
  // before the note it is meant for.
  std::stable_sort(events.begin(), events.end(),
                   [](const TickEvent& a, const TickEvent& b) { return a.tick < b.tick; });

  // Ticks to seconds through the tempo map.
  const double ppq = static_cast<double>(division);
  std::uint64_t seg_tick = 0;
  double seg_seconds = 0, us_per_quarter = 500000;
  auto tempo = tempos.begin();
  // Moves only forward through the tempo map, so it must be called with ticks that never decrease.
  // With 480 ticks a quarter and a change to 250000 at tick 480, tick 960 is 0.5 + 0.25 = 0.75 s.
  auto seconds_at = [&](std::uint64_t tick) {
    if (smpte_ticks_per_second > 0) return static_cast<double>(tick) / smpte_ticks_per_second;
    while (tempo != tempos.end() && tempo->first <= tick) {
      seg_seconds += static_cast<double>(tempo->first - seg_tick) * us_per_quarter / 1e6 / ppq;
      seg_tick = tempo->first;
      // A tempo of 0 would stop time, so the default of 120 beats a minute takes its place.
      us_per_quarter = tempo->second ? tempo->second : 500000;
      ++tempo;
    }
    return seg_seconds + static_cast<double>(tick - seg_tick) * us_per_quarter / 1e6 / ppq;
  };
  for (const TickEvent& e : events) file.events.push_back({seconds_at(e.tick), e.status, e.data1, e.data2});
  file.length_seconds = file.events.empty() ? 0 : file.events.back().seconds;
  return file;
}

}  // namespace quav::sf2_synth::tools
