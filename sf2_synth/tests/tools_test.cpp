#include <gtest/gtest.h>

#include <cmath>

#include "sf2_synth/tools/smf.hpp"
#include "sf2_synth/tools/wav.hpp"

namespace quav::sf2_synth::tools {
namespace {

std::string be32(std::size_t v) {
  std::string s;
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
  return s;
}
std::string track(const std::string& events) { return "MTrk" + be32(events.size()) + events; }
std::string header(int format, int tracks, int division) {
  return std::string("MThd") + be32(6) + std::string{0, static_cast<char>(format), 0, static_cast<char>(tracks),
                                                     static_cast<char>(division >> 8), static_cast<char>(division & 0xFF)};
}

TEST(Sf2Tools, SmfReaderMergesTracksThroughTheTempoMap) {
  // Track 1: tempo 1 s per quarter from tick 480 on; track 2: notes with running status.
  const std::string tempo = std::string("\x00\xFF\x51\x03\x07\xA1\x20", 7) +       // 0.5 s per quarter
                            std::string("\x83\x60\xFF\x51\x03\x0F\x42\x40", 8) +  // at 480: 1 s
                            std::string("\x00\xFF\x2F\x00", 4);
  const std::string notes = std::string("\x00\x90\x3C\x64", 4) + std::string("\x83\x60\x3E\x50", 4) +  // running status
                            std::string("\x83\x60\x80\x3C\x00", 5) + std::string("\x00\xC1\x05", 3) +
                            std::string("\x00\xF0\x02\x01\xF7", 5) + std::string("\x00\xFF\x2F\x00", 4);
  auto song = read_smf(header(1, 2, 480) + track(tempo) + track(notes));
  ASSERT_TRUE(song.ok()) << song.error();
  ASSERT_EQ(song->events.size(), 4u);
  EXPECT_EQ(song->events[0].status, 0x90);
  EXPECT_DOUBLE_EQ(song->events[1].seconds, 0.5);
  EXPECT_EQ(song->events[1].data1, 0x3E);
  EXPECT_DOUBLE_EQ(song->events[2].seconds, 1.5);
  EXPECT_EQ(song->events[3].status, 0xC1);
  EXPECT_EQ(song->events[3].data2, 0);
  EXPECT_DOUBLE_EQ(song->length_seconds, 1.5);
}

TEST(Sf2Tools, SmfReaderRefusesBrokenFiles) {
  const std::string ok_track = track(std::string("\x00\x90\x3C\x64\x00\xFF\x2F\x00", 8));
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no header", "MTrk", "not a Standard MIDI File: no \"MThd\" header"},
      {"missing track", header(1, 2, 480) + ok_track, "the MIDI file ends before track 2"},
      {"track past the end", header(0, 1, 480) + "MTrk" + be32(100) + "abc", "track 1 runs past the end of the file"},
      {"running status first", header(0, 1, 480) + track(std::string("\x00\x3C\x64", 3)),
       "track 1 uses running status before any status"},
      {"meta past the end", header(0, 1, 480) + track(std::string("\x00\xFF\x01\x7F", 4)),
       "a meta event runs past the end of track 1"},
      {"endless delta", header(0, 1, 480) + track(std::string("\xFF\xFF\xFF\xFF\x01", 5)), "track 1 has a bad delta time"},
      {"division 0", header(0, 1, 0) + ok_track, "the MIDI time division is 0"},
      {"cut event", header(0, 1, 480) + track(std::string("\x00\x90\x3C", 3)), "track 1 ends inside an event"},
  };
  for (const Case& c : cases) {
    auto r = read_smf(c.bytes);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

TEST(Sf2Tools, WavHoldsClippedSixteenBitStereo) {
  const std::string w = wav_bytes({0.5f, 2.0f}, {-1.0f, NAN}, 44100);
  ASSERT_EQ(w.size(), 44u + 8u);
  EXPECT_EQ(w.substr(0, 4), "RIFF");
  EXPECT_EQ(w.substr(8, 8), "WAVEfmt ");
  auto s16 = [&](std::size_t at) { return static_cast<std::int16_t>(static_cast<unsigned char>(w[at]) | static_cast<unsigned char>(w[at + 1]) << 8); };
  EXPECT_EQ(s16(44), 16384);
  EXPECT_EQ(s16(46), -32767);
  EXPECT_EQ(s16(48), 32767);
  EXPECT_EQ(s16(50), 0);
}

}  // namespace
}  // namespace quav::sf2_synth::tools
