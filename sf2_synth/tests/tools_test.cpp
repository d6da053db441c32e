/*
 * Checks the render tool's two file formats. MIDI files are assembled in memory and given to
 * read_smf, whose events, times and error texts are compared. WAV files are written through
 * WavWriter into a scratch folder and read back, with le picking the header fields and samples out
 * of the raw bytes. The writer must be finished before its file appears under the requested path,
 * and several checks count the folder's files to prove it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "base/fs.hpp"
#include "base/test_support/temp_dir.hpp"
#include "sf2_synth/tests/smf_builder.hpp"
#include "sf2_synth/tools/smf.hpp"
#include "sf2_synth/tools/wav.hpp"

namespace quav::sf2_synth::tools {
namespace {

using testing::be32;
using testing::smf_header;
using testing::smf_track;

// Each 83 60 is a delta of 3 * 128 + 96 = 480 ticks, one quarter. The second note leaves out its
// status byte and reuses 0x90.
TEST(Sf2Tools, SmfReaderMergesTracksThroughTheTempoMap) {
  // Track 1: tempo 1 s per quarter from tick 480 on; track 2: notes with running status.
  const std::string tempo = std::string("\x00\xFF\x51\x03\x07\xA1\x20", 7) +      // 0.5 s per quarter
                            std::string("\x83\x60\xFF\x51\x03\x0F\x42\x40", 8) +  // at 480: 1 s
                            std::string("\x00\xFF\x2F\x00", 4);
  const std::string notes = std::string("\x00\x90\x3C\x64", 4) + std::string("\x83\x60\x3E\x50", 4) +  // running status
                            std::string("\x83\x60\x80\x3C\x00", 5) + std::string("\x00\xC1\x05", 3) +
                            std::string("\x00\xF0\x02\x01\xF7", 5) + std::string("\x00\xFF\x2F\x00", 4);
  auto song = read_smf(smf_header(1, 2, 480) + smf_track(tempo) + smf_track(notes));
  ASSERT_TRUE(song.ok()) << song.error();
  // Two note ons, a note off and a program change remain; the tempo, system exclusive and
  // end-of-track events aren't listed.
  ASSERT_EQ(song->events.size(), 4u);
  EXPECT_EQ(song->events[0].status, 0x90);
  EXPECT_DOUBLE_EQ(song->events[1].seconds, 0.5);
  EXPECT_EQ(song->events[1].data1, 0x3E);
  // Tick 960 is one quarter at 0.5 s plus one at 1 s, which shows the tempo of track 1 governing
  // the notes of track 2.
  EXPECT_DOUBLE_EQ(song->events[2].seconds, 1.5);
  EXPECT_EQ(song->events[3].status, 0xC1);
  // A program change has a single data byte, so the second reads as 0.
  EXPECT_EQ(song->events[3].data2, 0);
  EXPECT_DOUBLE_EQ(song->length_seconds, 1.5);
}

TEST(Sf2Tools, SmfReaderRefusesBrokenFiles) {
  // A valid track, so that the cases using it can fail only for what surrounds it.
  const std::string ok_track = smf_track(std::string("\x00\x90\x3C\x64\x00\xFF\x2F\x00", 8));
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no header", "MTrk", "not a Standard MIDI File: no \"MThd\" header"},
      {"missing track", smf_header(1, 2, 480) + ok_track, "the MIDI file ends before track 2"},
      {"track past the end", smf_header(0, 1, 480) + "MTrk" + be32(100) + "abc",
       "track 1 runs past the end of the file"},
      {"running status first", smf_header(0, 1, 480) + smf_track(std::string("\x00\x3C\x64", 3)),
       "track 1 uses running status before any status"},
      {"meta past the end", smf_header(0, 1, 480) + smf_track(std::string("\x00\xFF\x01\x7F", 4)),
       "a meta event runs past the end of track 1"},
      {"endless delta", smf_header(0, 1, 480) + smf_track(std::string("\xFF\xFF\xFF\xFF\x01", 5)),
       "track 1 has a bad delta time"},
      {"division 0", smf_header(0, 1, 0) + ok_track, "the MIDI time division is 0"},
      {"cut event", smf_header(0, 1, 480) + smf_track(std::string("\x00\x90\x3C", 3)), "track 1 ends inside an event"},
  };
  for (const Case& c : cases) {
    auto r = read_smf(c.bytes);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

std::string written(const std::filesystem::path& p) { return quav::read_file(p, 1 << 20).value(); }

// Reads a little-endian number from its last byte down: 80 BB 00 00 is 48000. The unsigned char
// cast keeps bytes from 0x80 up from being sign-extended.
std::uint32_t le(const std::string& w, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(w[at + i]);
  return v;
}

TEST(Sf2Tools, WavWriterStreamsSixteenBitOrFloatAndCountsTheClipped) {
  quav::test_support::TempDir dir;
  // 2.0 and -3.0 are the two clipped samples. -1.0 is exactly full scale and isn't counted, and
  // NAN is counted apart as non-finite.
  const float left[] = {0.5f, 2.0f, -0.25f}, right[] = {-1.0f, NAN, -3.0f};
  struct Case {
    WavFormat format;
    // 44 is 12 for RIFF, 24 for the format chunk and 8 for the data header. Float takes 58: its
    // format chunk is two bytes longer and a 12-byte fact chunk follows.
    std::size_t header;
    std::uint32_t tag, bits;
  };
  for (const Case& c : {Case{WavFormat::Pcm16, 44, 1, 16}, Case{WavFormat::Float32, 58, 3, 32}}) {
    SCOPED_TRACE(c.bits);
    const auto path = dir / ("out" + std::to_string(c.bits) + ".wav");
    auto w = WavWriter::open(path, 48000, c.format);
    ASSERT_TRUE(w.ok()) << w.error();
    ASSERT_TRUE((*w)->write(left, right, 2).ok());
    // A second call shows that samples and counts carry on across writes.
    ASSERT_TRUE((*w)->write(left + 2, right + 2, 1).ok());
    EXPECT_FALSE(std::filesystem::exists(path)) << "the path holds nothing until the file is whole";
    ASSERT_TRUE((*w)->finish().ok());
    EXPECT_EQ((*w)->clipped(), 2u);
    EXPECT_EQ((*w)->non_finite(), 1u);
    // The folder is shared by both rounds, so it holds one file after the 16-bit round and two
    // after the float one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), c.bits / 16)
        << "no temporary file is left";

    const std::string f = written(path);
    const std::uint32_t bytes = c.bits / 8;
    ASSERT_EQ(f.size(), c.header + 6 * bytes);
    EXPECT_EQ(f.substr(0, 4), "RIFF");
    EXPECT_EQ(le(f, 4, 4), f.size() - 8);
    EXPECT_EQ(f.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le(f, 20, 2), c.tag);
    EXPECT_EQ(le(f, 22, 2), 2u);
    EXPECT_EQ(le(f, 24, 4), 48000u);
    EXPECT_EQ(le(f, 28, 4), 48000u * 2 * bytes);
    EXPECT_EQ(le(f, 32, 2), 2 * bytes);
    EXPECT_EQ(le(f, 34, 2), c.bits);
    EXPECT_EQ(f.substr(c.header - 8, 4), "data");
    EXPECT_EQ(le(f, c.header - 4, 4), 6 * bytes);
    if (c.format == WavFormat::Pcm16) {
      // Samples are scaled by 32767 and rounded: 0.5 gives 16383.5 and so 16384, and -0.25 gives
      // -8192. Values beyond full scale stop at 32767 or -32767, and NAN becomes 0.
      const std::vector<std::int16_t> want = {16384, -32767, 32767, 0, -8192, -32767};
      for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(static_cast<std::int16_t>(le(f, c.header + 2 * i, 2)), want[i]) << i;
    } else {
      EXPECT_EQ(f.substr(38, 4), "fact");
      // The fact chunk counts frames, not samples: three, though six values were written.
      EXPECT_EQ(le(f, 46, 4), 3u);
      const std::vector<float> want = {0.5f, -1.0f, 2.0f, 0.0f, -0.25f, -3.0f};
      for (std::size_t i = 0; i < want.size(); ++i) {
        const std::uint32_t bits = le(f, c.header + 4 * i, 4);
        float v;
        // Copies the bits into a float, since a numeric cast would convert the value instead.
        std::memcpy(&v, &bits, 4);
        EXPECT_EQ(v, want[i]) << i;
      }
    }
  }

  // Given up before the end, nothing is left behind; the old file stays.
  {
    // Opens the finished float file's path again and leaves the scope without calling finish.
    auto w = WavWriter::open(dir / "out32.wav", 48000, WavFormat::Pcm16);
    ASSERT_TRUE((*w)->write(left, right, 3).ok());
  }
  // 58 header bytes and six 4-byte samples show that the float file is still there.
  EXPECT_EQ(written(dir / "out32.wav").size(), 58u + 24);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
  EXPECT_FALSE(WavWriter::open(dir / "no such folder" / "out.wav", 48000, WavFormat::Pcm16).ok());
  // The 32-bit RIFF size leaves out its own 8 bytes, so 50 of the 58 header bytes count against
  // it. A stereo float frame takes 8 bytes.
  EXPECT_EQ(WavWriter::max_frames(WavFormat::Float32), (0xFFFFFFFFull - 50) / 8);
}

}  // namespace
}  // namespace quav::sf2_synth::tools
