/*
 * Checks the MIDI reader, the beat reader built for drum patterns, the shipped beats and the
 * built-in recordings. Small helpers assemble MIDI files as byte strings from the inside out: an
 * event gets its delta time, events are joined into a track body, and smf adds chunk headers. The
 * malformed and edge cases are made by handing these helpers unusual values or by cutting their
 * result. The later tests take shipped data instead and compare it with fixed tables, so changing
 * a beat or a recording means changing the numbers here.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/beat.hpp"
#include "engine/samples.hpp"
#include "engine/smf.hpp"

namespace quav::engine {
namespace {

// Writes the low n bytes of v, most significant first: be(480, 2) gives 01 E0.
std::string be(std::uint32_t v, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}
// Starts with the last group, whose top bit is clear, and puts the higher ones in front with the
// bit set: 480 becomes 83 60.
std::string vlq(std::uint32_t v) {
  std::string out(1, static_cast<char>(v & 0x7F));
  while (v >>= 7) out.insert(out.begin(), static_cast<char>(0x80 | (v & 0x7F)));
  return out;
}
std::string ev(std::uint32_t delta, std::string bytes) { return vlq(delta) + bytes; }
// Status 0x99 is a note-on with channel bits 9. A velocity of 0 makes it a note-off by MIDI
// convention, which the silent-notes case below uses.
std::string note(std::uint32_t delta, int key, int vel) { return ev(delta, {'\x99', char(key), char(vel)}); }
// The denominator is passed as a power of two, as the file stores it: sig(0, 6, 3) is 6/8.
std::string sig(std::uint32_t delta, int num, int power) {
  return ev(delta, std::string("\xFF\x58\x04", 3) + char(num) + char(power) + "\x18\x08");
}
// The explicit length 3 is needed because the last byte is zero and would otherwise end the
// literal early.
std::string end_of_track(std::uint32_t delta) { return ev(delta, std::string("\xFF\x2F\x00", 3)); }
std::string track(const std::string& body) { return "MTrk" + be(static_cast<std::uint32_t>(body.size()), 4) + body; }
// A negative count writes the real number of tracks; another value lets the header disagree with
// the content, as the track count case needs.
std::string smf(std::vector<std::string> tracks, int format = 0, int division = 480, int count = -1) {
  std::string s = "MThd" + be(6, 4) + be(format, 2) + be(count < 0 ? tracks.size() : count, 2) + be(division, 2);
  for (auto& t : tracks) s += track(t);
  return s;
}

TEST(SmfReader, RefusesMalformedFilesWithAMessage) {
  // This file must be accepted first, since the truncated case and the RMID check below are
  // derived from it.
  const std::string ok = smf({note(0, 36, 100) + end_of_track(10)});
  ASSERT_TRUE(read_smf(ok).ok());
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Each row breaks one rule. Dropping the last 3 bytes leaves a track length larger than what
  // remains; the long meta event claims 0x7F = 127 bytes where two follow; the five-byte quantity
  // still has its top bit set in the fourth byte.
  const Case cases[] = {
      {"empty", ""},
      {"not midi", "hello world, not a MIDI file"},
      {"truncated track", ok.substr(0, ok.size() - 3)},
      {"track count", smf({end_of_track(0)}, 1, 480, 2)},
      {"format 0 with two tracks", smf({end_of_track(0), end_of_track(0)}, 0)},
      {"data byte without status", smf({ev(0, "\x10\x20") + end_of_track(0)})},
      {"meta longer than the track", smf({ev(0, std::string("\xFF\x01\x7F", 3) + "ab")})},
      {"vlq of five bytes", smf({std::string("\xFF\xFF\xFF\xFF\x7F", 5) + "\x99\x24\x40"})},
  };
  for (const Case& c : cases) {
    auto r = read_smf(c.bytes);
    EXPECT_FALSE(r.ok()) << c.what;
    if (!r.ok()) {
      EXPECT_FALSE(r.error().empty());
    }
  }
  // A RIFF RMID wrapper carries the same file.
  std::string rmid = "RIFF" + std::string(4, '\0') + "RMID" + "data";
  // The data chunk length goes in little-endian. The RIFF size field stays zero, which works
  // because read_smf does not look at it.
  const auto n = static_cast<std::uint32_t>(ok.size());
  rmid += std::string{char(n & 0xFF), char((n >> 8) & 0xFF), char((n >> 16) & 0xFF), char(n >> 24)} + ok;
  EXPECT_TRUE(read_smf(rmid).ok());
}

TEST(ReadBeat, TakesResolutionSignatureAndBarsFromTheFile) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;  // empty: accepted
    std::uint8_t beats = 0, unit = 0;
    std::uint32_t bars = 0;
  };
  // At 480 ticks per quarter, 3/4 and 6/8 bars both last 1440 ticks. The refused resolutions give
  // fractional units: an eighth at ppq 99 is 49.5 ticks, a 256th at 480 is 7.5. Tick 3840 is two
  // 4/4 bars of 1920, hence bar 3 counting from 1. In the last two rows the end lies at 15121 +
  // 239 = 15360, exactly 8 bars, or at 15121, which must round up to 8.
  const std::vector<Case> cases = {
      {"3/4", smf({sig(0, 3, 2) + note(0, 36, 90) + end_of_track(1440)}), "", 3, 4, 1},
      {"6/8", smf({sig(0, 6, 3) + note(0, 36, 90) + end_of_track(1440)}), "", 6, 8, 1},
      {"6/8 at 99", smf({sig(0, 6, 3) + note(0, 36, 90) + end_of_track(10)}, 0, 99),
       "TimeSignature { beats: 6, power: 3, ppq: 99 }"},
      {"1/256", smf({sig(0, 1, 8) + note(0, 36, 90)}), "TimeSignature { beats: 1, power: 8, ppq: 480 }"},
      {"17/4", smf({sig(0, 17, 2) + note(0, 36, 90)}), "TooManyBeats { beats: 17 }"},
      {"change at bar 3", smf({sig(0, 4, 2) + note(0, 36, 90) + sig(3840, 3, 2) + end_of_track(0)}),
       "TimeSignatureChange { bar: 3 }"},
      {"4/4 late", smf({note(0, 36, 90) + sig(960, 4, 2) + end_of_track(960)}), "", 4, 4, 1},
      {"3/4 late", smf({note(0, 36, 90) + sig(960, 3, 2) + end_of_track(960)}), "TimeSignatureChange { bar: 1 }"},
      {"only silent notes", smf({note(0, 36, 0) + end_of_track(10)}), "NoHit"},
      {"format 2", smf({end_of_track(0)}, 2), "Format2"},
      {"time code", smf({note(0, 36, 90)}, 0, 0xE728), "Timecode"},
      {"ends after last hit", smf({note(15121, 36, 90) + end_of_track(239)}), "", 4, 4, 8},
      {"ends on last hit", smf({note(15121, 36, 90) + end_of_track(0)}), "", 4, 4, 8},
  };
  for (const Case& c : cases) {
    auto b = read_beat(c.bytes);
    if (c.error.empty()) {
      ASSERT_TRUE(b.ok()) << c.what << ": " << b.error().describe();
      EXPECT_EQ(b->beats, c.beats) << c.what;
      EXPECT_EQ(b->unit, c.unit) << c.what;
      EXPECT_EQ(b->bars, c.bars) << c.what;
    } else {
      ASSERT_FALSE(b.ok()) << c.what;
      EXPECT_EQ(b.error().describe(), c.error) << c.what;
    }
  }
  auto bad = read_beat("garbage");
  ASSERT_FALSE(bad.ok());
  // Searching backwards from position 0 tests for a prefix, so the detail after the parenthesis is
  // left open.
  EXPECT_EQ(bad.error().describe().rfind("NotMidi(", 0), 0u);
}

TEST(ReadBeat, MergesTheHitsOfSeveralTracksByTick) {
  auto b =
      read_beat(smf({note(0, 36, 90) + note(960, 36, 90) + end_of_track(0), note(480, 42, 60) + end_of_track(0)}, 1));
  ASSERT_TRUE(b.ok());
  ASSERT_EQ(b->hits.size(), 3u);
  // Key 42 falls at tick 480, between the hits at 0 and 960. Joining the tracks one after the
  // other would put key 36 here.
  EXPECT_EQ(b->hits[1].key, 42);
}

TEST(ShippedBeats, MatchTheCatalogue) {
  struct Row {
    const char* name;
    std::uint32_t bars;
    std::size_t hits;
    std::set<int> keys;
  };
  // Rows are matched by index, so their order must follow shipped_beat_names.
  const Row rows[] = {
      {"rock-straight-eighths", 8, 101, {36, 38, 42, 46, 57}},
      {"rock-halftime-sixteenths", 8, 185, {36, 38, 42, 43, 44, 46, 47, 48}},
      {"hard-rock-crash-quarters", 8, 91, {36, 38, 45, 47, 49, 57}},
      {"punk-skate-beat", 4, 65, {26, 36, 38, 49}},
      {"metal-triplet-double-bass", 8, 154, {36, 38, 43, 47, 48, 49, 57}},
      {"metal-blast-beat", 8, 161, {36, 38, 49, 57}},
      {"reggae-one-drop-swing", 8, 94, {36, 37, 38, 42, 44, 49}},
      {"reggaeton-dembow", 4, 73, {36, 38, 42, 43, 46, 49}},
  };
  const auto& beats = shipped_beats();
  ASSERT_EQ(beats.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(shipped_beat_names()[i], rows[i].name);
    const ShippedBeat& b = beats[i];
    EXPECT_EQ(b.bars, rows[i].bars) << rows[i].name;
    EXPECT_EQ(b.hits.size(), rows[i].hits) << rows[i].name;
    EXPECT_EQ(b.ppq, 480u);
    EXPECT_EQ(b.beats, 4);
    EXPECT_EQ(b.unit, 4);
    std::set<int> keys;
    for (const BeatHit& h : b.hits) {
      keys.insert(h.key);
      EXPECT_GE(h.velocity, 1);
      EXPECT_LE(h.velocity, 127);
    }
    EXPECT_EQ(keys, rows[i].keys) << rows[i].name;
    // Compares ticks alone, so hits that share a tick may stand in any order.
    EXPECT_TRUE(std::is_sorted(b.hits.begin(), b.hits.end(),
                               [](const BeatHit& x, const BeatHit& y) { return x.tick < y.tick; }));
  }
}

TEST(ShippedBeats, FilesAreSingleTrackWithTheirTempoSignatureAndChannel) {
  const std::uint32_t bpm[] = {120, 120, 180, 160, 180, 120, 120, 120};
  int lowest = 127, highest = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    auto f = read_smf(shipped_beat_file(i));
    ASSERT_TRUE(f.ok()) << i;
    EXPECT_EQ(f->format, 0);
    EXPECT_EQ(f->division, 480);
    ASSERT_EQ(f->tracks.size(), 1u);
    std::uint64_t tick = 0;
    bool sig_at_zero = false, tempo_seen = false;
    for (const SmfEvent& e : f->tracks[0].events) {
      // Deltas are relative to the previous event, so every event must be added, including those
      // the checks below pass over.
      tick += e.delta;
      if (e.status == 0xFF && e.meta_type == 0x58)
        sig_at_zero |= tick == 0 && e.data.size() >= 2 && e.data[0] == 4 && e.data[1] == 2;
      if (e.status == 0xFF && e.meta_type == 0x51 && e.data.size() == 3) {
        // The tempo is stored as microseconds per quarter in three bytes. The integer division
        // drops the fraction, so 333333 still yields 180.
        const std::uint32_t mpq = std::uint32_t{e.data[0]} << 16 | std::uint32_t{e.data[1]} << 8 | e.data[2];
        EXPECT_EQ(60000000u / mpq, bpm[i]) << i;
        tempo_seen = true;
      }
      if (e.status >= 0x80 && e.status < 0xF0) {
        EXPECT_EQ(e.status & 0x0F, 0) << "beat " << i << " at tick " << tick;
      }
      // Velocity 0 means note-off and would drag the lowest value to 0. Both extremes are gathered
      // over all eight files, not per beat.
      if ((e.status & 0xF0) == 0x90 && e.data2 > 0) {
        lowest = std::min<int>(lowest, e.data2);
        highest = std::max<int>(highest, e.data2);
      }
    }
    EXPECT_TRUE(sig_at_zero) << i;
    EXPECT_TRUE(tempo_seen) << i;
  }
  EXPECT_EQ(lowest, 11);
  EXPECT_EQ(highest, 127);
}

TEST(BuiltinSamples, HaveTheirLengthsAndRatesAndResampleToTheDevice) {
  const std::size_t bytes[] = {9716, 9774, 52304, 41860, 68926, 116530, 785520};
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(builtin_recording(i).size(), bytes[i]);
  const auto& s = builtin_samples();
  EXPECT_EQ(s[0].frames.size(), 1920u);
  EXPECT_EQ(s[1].frames.size(), 1920u);
  EXPECT_EQ(s[2].frames.size(), 26113u);
  EXPECT_EQ(s[6].frames.size(), 392721u);
  EXPECT_EQ(s[6].rate, 44100u);
  // The first two samples must begin and end at zero, so that playing them causes no jump in the
  // signal.
  for (int c = 0; c < 2; ++c) {
    EXPECT_EQ(s[c].frames.front(), 0.0f);
    EXPECT_EQ(s[c].frames.back(), 0.0f);
  }
  Mixer at48 = resample_builtin_samples(48000);
  EXPECT_EQ(at48.samples[0].size(), 1920u);
  EXPECT_EQ(at48.samples[2].size(), 28422u);
  EXPECT_EQ(at48.click_ramp_length, 240u);
  Mixer at44 = resample_builtin_samples(44100);
  // Length scales with the rate: 1920 x 44100 / 48000 = 1764. Sample 2 is already at 44100 and
  // keeps its 26113 frames.
  EXPECT_EQ(at44.samples[0].size(), 1764u);
  EXPECT_EQ(at44.samples[2].size(), 26113u);
}

TEST(WavDecoder, RefusesBrokenFiles) {
  std::string wav = builtin_recording(2);
  EXPECT_TRUE(decode_builtin_wav(wav).ok());
  // Thirty bytes end inside the format chunk, which runs up to byte 36.
  EXPECT_FALSE(decode_builtin_wav(wav.substr(0, 30)).ok());
  std::string no_channels = wav;
  // Bytes 22 and 23 hold the channel count.
  no_channels[22] = 0;
  no_channels[23] = 0;
  EXPECT_FALSE(decode_builtin_wav(no_channels).ok());
  std::string huge = wav;
  huge[40] = huge[41] = huge[42] = huge[43] = '\xFF';  // the LIST chunk claims 4 GiB
  EXPECT_FALSE(decode_builtin_wav(huge).ok());
}

}  // namespace
}  // namespace quav::engine
