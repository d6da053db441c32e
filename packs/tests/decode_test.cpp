/*
 * Checks how WAV, FLAC and Ogg bytes become mono samples, and with which text bad input is
 * refused. The first tests build files in memory and pass them to decode_sample, which gives
 * floats. The SampleFiles tests write files into a temporary pack and go through
 * decode_sample_file, which adds path handling, 16-bit rounding and errors that name the file.
 * Expected values are worked out by hand from the stored integers, and the limits on length and
 * memory are tested at their edges.
 */
#include "packs/decode/decode.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>

#include "base/test_support/memory.hpp"
#include "packs/tests/fixtures.hpp"

namespace quav::packs {
namespace {

namespace af = audio_files;
using af::WavFormat;
using testing::write_file;

// A failure is recorded without stopping the test, and an empty sample comes back, so callers
// assert the frame count before they index into it.
DecodedSample decoded(const std::string& name, const std::string& bytes) {
  auto d = decode_sample(name, bytes);
  EXPECT_TRUE(d.ok()) << name << ": " << d.error();
  return d.ok() ? *d : DecodedSample{};
}

// Unexpected success gives an empty text, so a comparison with the expected error fails as well.
std::string decode_error(const std::string& name, const std::string& bytes) {
  auto d = decode_sample(name, bytes);
  EXPECT_FALSE(d.ok()) << name;
  return d.ok() ? "" : d.error();
}

TEST(SampleExtension, IsTheLowerCaseTextAfterTheLastDot) {
  struct Case {
    const char* name;
    const char* ext;
    bool sample;
  };
  // A dot that starts the name, ends it or belongs to a folder gives no extension: ".wav", "end."
  // and "dir.wav/kick" all give an empty one.
  const Case cases[] = {
      {"kick.WAV", "wav", true},  {"a/b/kick.wave", "wave", true}, {"x.FlAc", "flac", true},   {"x.ogg", "ogg", true},
      {"kick.aif", "aif", false}, {"kick.mp3", "mp3", false},      {".wav", "", false},        {"noext", "", false},
      {"end.", "", false},        {"two.dots.wav", "wav", true},   {"dir.wav/kick", "", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(sample_extension(c.name), c.ext) << c.name;
    EXPECT_EQ(is_sample_extension(c.name), c.sample) << c.name;
  }
}

TEST(DecodeWav, EveryAcceptedSampleFormatScalesToFullScale) {
  struct Case {
    const char* what;
    WavFormat format;
    std::string data;
    std::vector<float> frames;
  };
  // One step of a 24-bit sample (2^-23) and of a 32-bit one (2^-31), with full scale at 1.0.
  const float e23 = 1.0f / 8388608.0f, e31 = 1.0f / 2147483648.0f;
  // Integers are divided by half their range and channels are averaged: stereo 32767 over 0 gives
  // 32767/65536, and 6000 with five silent channels gives 1000/32768. Floats near 0.5 are 2^-24
  // apart, so the 17 in the padding byte is lost in rounding, and 2147483647 of 32 bits rounds up
  // to 1.0. A data chunk of one byte, less than a single 2-byte sample, is no error but gives no
  // frames.
  const Case cases[] = {
      {"8-bit unsigned", {1, 1, 8000, 1, 8, false}, af::pcm_data({-128, 0, 127}, 1), {-1.0f, 0.0f, 127.0f / 128.0f}},
      {"16-bit",
       {1, 1, 44100, 2, 16, false},
       af::pcm_data({-32768, 1, 32767}, 2),
       {-1.0f, 1.0f / 32768.0f, 32767.0f / 32768.0f}},
      {"24-bit in 3 bytes",
       {1, 1, 48000, 3, 24, false},
       af::pcm_data({-8388608, 1, 8388607}, 3),
       {-1.0f, e23, 8388607 * e23}},
      {"24-bit in 3 bytes, extensible", {1, 1, 48000, 3, 24, true}, af::pcm_data({-4194304}, 3), {-0.5f}},
      // Left-justified, as real files write them: the low byte is padding.
      {"24-bit in 4 bytes",
       {1, 1, 48000, 4, 24, false},
       af::pcm_data({-8388608LL * 256, 256, 8388607LL * 256}, 4),
       {-1.0f, e23, 8388607 * e23}},
      {"24-bit in 4 bytes, extensible",
       {1, 1, 96000, 4, 24, true},
       af::pcm_data({4194304LL * 256 + 17}, 4),
       {0.5f + 17 * e31}},
      {"32-bit", {1, 1, 44100, 4, 32, false}, af::pcm_data({-2147483648LL, 2147483647LL}, 4), {-1.0f, 1.0f}},
      {"32-bit float, not clamped", {3, 1, 44100, 4, 32, false}, af::float_data({1.5f, -0.25f}), {1.5f, -0.25f}},
      {"32-bit float, extensible", {3, 1, 44100, 4, 32, true}, af::float_data({0.125f}), {0.125f}},
      {"stereo: a full-scale left over silence is half scale",
       {1, 2, 44100, 2, 16, false},
       af::pcm_data({32767, 0, -32768, 0}, 2),
       {32767.0f / 65536.0f, -0.5f}},
      {"six channels are averaged",
       {1, 6, 48000, 2, 16, false},
       af::pcm_data({6000, 0, 0, 0, 0, 0, 600, 600, 600, 600, 600, 600}, 2),
       {1000.0f / 32768.0f, 600.0f / 32768.0f}},
      {"a data chunk shorter than one sample", {1, 1, 44100, 2, 16, false}, std::string(1, '\x01'), {}},
  };
  for (const Case& c : cases) {
    auto d = decoded("x.wav", af::wav_file(c.format, c.data));
    EXPECT_EQ(d.sample_rate, c.format.rate) << c.what;
    ASSERT_EQ(d.frames.size(), c.frames.size()) << c.what;
    for (std::size_t i = 0; i < c.frames.size(); ++i) EXPECT_FLOAT_EQ(d.frames[i], c.frames[i]) << c.what << " #" << i;
  }
}

TEST(DecodeWav, RefusesOtherFormatsAndDamagedFilesWithTheReadersText) {
  const std::string one = af::pcm_data({1000}, 2);
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;
  };
  // Four 2-byte samples make 8 data bytes; with 3 cut off, the chunk still claims 8 but holds 5.
  std::string truncated = af::wav_file({1, 1, 44100, 2, 16, false}, af::pcm_data({1, 2, 3, 4}, 2));
  truncated.resize(truncated.size() - 3);
  // With no samples the file ends in the 8-byte data chunk header, so overwriting the first 4 of
  // those bytes renames the chunk and leaves its size alone.
  std::string no_data = af::wav_file({1, 1, 44100, 2, 16, false}, "");
  no_data.replace(no_data.size() - 8, 4, "junk");
  // The reader must tell apart layouts it does not know and files that contradict themselves. The
  // partial frame is an example of the second: three 2-byte samples are 6 bytes, but a stereo
  // frame takes 4, so half a frame is left over.
  const Case cases[] = {
      {"64-bit float", af::wav_file({3, 1, 44100, 8, 64, false}, std::string(16, '\0')),
       "unsupported WAV sample format (float, 64 bits in 8-byte frames of 1 channels)"},
      {"12-bit", af::wav_file({1, 1, 44100, 2, 12, false}, one),
       "unsupported WAV sample format (integer, 12 bits in 2-byte frames of 1 channels)"},
      {"16 bits in 3 bytes", af::wav_file({1, 1, 44100, 3, 16, false}, std::string(3, '\0')),
       "unsupported WAV sample format (integer, 16 bits in 3-byte frames of 1 channels)"},
      {"a-law", af::wav_file({6, 1, 8000, 1, 8, false}, "a"),
       "unsupported WAV sample format (format 6, 8 bits in 1-byte frames of 1 channels)"},
      {"no channels", af::wav_file({1, 0, 44100, 2, 16, false}, one), "the WAV file has no channels"},
      {"rate 0", af::wav_file({1, 1, 0, 2, 16, false}, one), "the WAV file's sample rate is 0"},
      {"a partial frame", af::wav_file({1, 2, 44100, 2, 16, false}, af::pcm_data({1, 2, 3}, 2)),
       "the WAV data chunk is not a whole number of frames"},
      {"cut short", truncated, "the WAV file ends inside its data chunk"},
      {"no data chunk", no_data, "the WAV file has no data chunk"},
      {"not RIFF", "RIFX\0\0\0\0WAVE", "not a RIFF WAVE file"},
      {"empty", "", "not a RIFF WAVE file"},
      {"three bytes", "RIF", "not a RIFF WAVE file"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_error("x.wav", c.bytes), c.error) << c.what;
}

TEST(DecodeSample, TheFirstFourBytesChooseTheFormatBeforeTheExtension) {
  std::vector<std::int32_t> values = {100, -200, 300, 32767};
  const std::string flac = *af::flac_file(values, 1, 22050, 16);
  const auto as_wav_name = decoded("flac-in-disguise.wav", flac);
  EXPECT_EQ(as_wav_name.sample_rate, 22050u);
  ASSERT_EQ(as_wav_name.frames.size(), 4u);
  EXPECT_FLOAT_EQ(as_wav_name.frames[1], -200.0f / 32768.0f);
  // WAV bytes decode even under a name whose extension is not a sample extension.
  EXPECT_EQ(decoded("kick.mp3", testing::wav16({5})).frames.size(), 1u);
  // When the first four bytes are not a known mark, or there are fewer than four, the extension
  // decides. ".aiff" has no reader and is named in the error, while "ab" called x.WAVE goes to the
  // WAV reader and gets its text.
  EXPECT_EQ(decode_error("x.aiff", "FORM...."), "not a WAV, FLAC or Ogg file (.aiff)");
  EXPECT_EQ(decode_error("x.aiff", "abc"), "not a WAV, FLAC or Ogg file (.aiff)");
  EXPECT_EQ(decode_error("noext", ""), "not a WAV, FLAC or Ogg file (.)");
  EXPECT_EQ(decode_error("x.WAVE", "ab"), "not a RIFF WAVE file");
  // Both are too short for the FLAC mark and reach the FLAC reader by extension alone.
  // decode_error also expects a refusal, so two successes could not pass as equal.
  EXPECT_EQ(decode_error("x.flac", ""), decode_error("y.flac", "fLa"));
}

TEST(DecodeSample, OneHundredTwentySecondsAtThreeRates) {
  struct Case {
    std::uint32_t rate;
    std::uint64_t limit;
    bool decode_the_limit;  // the 768 kHz file of the limit would take 184 MB of floats: its refusal shows the clamp
  };
  // The first two limits are 120 times the rate: 44100 * 120 = 5,292,000. At 768000 that would be
  // 92,160,000, but the limit is clamped to 46,080,000, which is 60 s at that rate; the refusal
  // text still says 120 s.
  const Case cases[] = {{44100, 5'292'000, true}, {48000, 5'760'000, true}, {768000, 46'080'000, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(max_frames(c.rate), c.limit);
    // Mono with 8 bits takes one byte per frame, so the length of the string is the number of
    // frames.
    const WavFormat f{1, 1, c.rate, 1, 8, false};
    if (c.decode_the_limit) {
      const auto d = decoded("limit.wav", af::wav_file(f, std::string(c.limit, '\x90')));
      EXPECT_EQ(d.frames.size(), c.limit) << c.rate;
      EXPECT_EQ(d.sample_rate, c.rate);
    }
    // One frame over the limit is enough to be refused.
    EXPECT_EQ(decode_error("over.wav", af::wav_file(f, std::string(c.limit + 1, '\x80'))), "longer than 120 s")
        << c.rate;
  }
}

TEST(DecodeFlac, IntegerSamplesScaleByTheirBitsAndDamageIsRefused) {
  // The values are interleaved stereo pairs: -8388608 and 0 average to -0.5, 8388607 and 4194304
  // to a little under 0.75, and -1 and 1 cancel to 0.
  std::vector<std::int32_t> s24 = {-8388608, 0, 8388607, 4194304, -1, 1};
  const auto d = decoded("x.flac", *af::flac_file(s24, 2, 96000, 24));
  EXPECT_EQ(d.sample_rate, 96000u);
  ASSERT_EQ(d.frames.size(), 3u);
  EXPECT_FLOAT_EQ(d.frames[0], -0.5f);
  EXPECT_FLOAT_EQ(d.frames[1], (8388607.0f / 8388608.0f + 0.5f) / 2);
  EXPECT_FLOAT_EQ(d.frames[2], 0.0f);

  std::vector<std::int32_t> long_tone(40000);
  for (std::size_t i = 0; i < long_tone.size(); ++i)
    long_tone[i] = static_cast<std::int32_t>(12000 * std::sin(0.01 * i));
  const std::string whole = *af::flac_file(long_tone, 1, 44100, 16);
  EXPECT_EQ(decoded("x.flac", whole).frames.size(), 40000u);
  // Cut inside a frame, libFLAC loses its sync; cut between frames, the count falls short.
  for (std::size_t cut : {whole.size() * 2 / 3, whole.size() - 1}) {
    EXPECT_TRUE(decode_error("x.flac", whole.substr(0, cut)).starts_with("the FLAC stream ")) << cut;
  }
  // The FLAC mark, a block header and the stream information take 4 + 4 + 34 = 42 bytes, so 30
  // bytes end before the first frame.
  EXPECT_EQ(decode_error("x.flac", whole.substr(0, 30)).substr(0, 10), "the FLAC s");
  std::string garbled = whole;
  // XOR with a value other than 0 changes every one of the 64 bytes. Which error this causes
  // depends on where they fall in a frame, so only the refusal is checked.
  for (std::size_t i = garbled.size() / 2; i < garbled.size() / 2 + 64; ++i)
    garbled[i] = static_cast<char>(garbled[i] ^ 0x5A);
  EXPECT_NE(decode_error("x.flac", garbled), "");
}

TEST(DecodeOgg, PacketsComeOutAtSixteenBitsAndACutStreamIsRefused) {
  std::vector<float> tone(44100);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = 0.5f * std::sin(2 * 3.14159265f * 440 * static_cast<float>(i) / 44100);
  const std::string ogg = *af::ogg_vorbis_file(tone, 1, 44100);
  const auto d = decoded("x.ogg", ogg);
  EXPECT_EQ(d.sample_rate, 44100u);
  ASSERT_EQ(d.frames.size(), tone.size());
  // Vorbis is lossy, so the samples are not compared one by one: the energy of the difference must
  // stay below 1% of the signal's.
  double err = 0, sig = 0;
  for (std::size_t i = 0; i < tone.size(); ++i) {
    err += (d.frames[i] - tone[i]) * (d.frames[i] - tone[i]);
    sig += tone[i] * tone[i];
    ASSERT_EQ(d.frames[i] * 32768.0f, std::round(d.frames[i] * 32768.0f));  // whole 16-bit steps
  }
  EXPECT_LT(err / sig, 0.01);

  std::vector<float> stereo(2 * 1000);
  // The right channel stays 0, so the mono mix is half of the left: 0.2. It is checked in the
  // middle of the sound, with room for coding error.
  for (std::size_t i = 0; i < 1000; ++i) stereo[2 * i] = 0.4f;  // left only
  const auto folded = decoded("s.ogg", *af::ogg_vorbis_file(stereo, 2, 22050));
  EXPECT_NEAR(folded.frames[500], 0.2f, 0.02f);

  EXPECT_EQ(decode_error("x.ogg", ogg.substr(0, ogg.size() - 100)),
            "the Ogg stream ends inside a page (the file is cut short)");
  // An Ogg page header is at least 27 bytes long, so both 20 bytes and the bare 4-byte mark end
  // inside the first page.
  EXPECT_EQ(decode_error("x.ogg", ogg.substr(0, 20)), "the Ogg stream ends inside a page (the file is cut short)");
  EXPECT_EQ(decode_error("x.ogg", "OggS"), "the Ogg stream ends inside a page (the file is cut short)");
  // Nothing in these bytes says Ogg; the extension sends them to the Ogg reader.
  EXPECT_EQ(decode_error("x.ogg", "garbage!"), "not an Ogg stream");
}

TEST(DecodeOgg, StopsAfterOneHundredTwentySeconds) {
  const std::uint32_t rate = 8000;
  // 121 s at 8000 Hz is 968,000 frames, 8,000 over the limit of 960,000. The faint sample at every
  // 97th place keeps the sound from being pure silence.
  std::vector<float> quiet(static_cast<std::size_t>(rate) * 121, 0.0f);
  for (std::size_t i = 0; i < quiet.size(); i += 97) quiet[i] = 0.01f;
  EXPECT_EQ(decode_error("long.ogg", *af::ogg_vorbis_file(quiet, 1, rate, -0.1f)), "longer than 120 s");
  // Exactly 120 s is still accepted, and no frame is lost.
  quiet.resize(static_cast<std::size_t>(rate) * 120);
  EXPECT_EQ(decoded("exact.ogg", *af::ogg_vorbis_file(quiet, 1, rate, -0.1f)).frames.size(), quiet.size());
}

// Gives each test its own temporary pack. The folder has to be declared before the root, since
// members are built in that order and the root takes the folder's path.
class SampleFiles : public ::testing::Test {
 protected:
  test_support::TempDir dir;
  PackRoot root{dir.path()};
  void file(const std::string& relative, const std::string& bytes) { write_file(dir / relative, bytes); }
};

TEST_F(SampleFiles, SixteenBitFramesRoundHalvesAwayFromZeroAndClamp) {
  // Half of one 16-bit step: times 32768 it is 0.5, which must become 1, and its negative -1. Of
  // the other inputs, 1.0 would be 32768 and is clamped to 32767, as is 2.0; NaN becomes 0, and
  // 0.25 becomes 8192.
  const float half = 1.0f / 65536.0f;
  file("kit/f.wav",
       af::wav_file({3, 1, 44100, 4, 32, false},
                    af::float_data({1.0f, -1.0f, half, -half, 2.0f, std::numeric_limits<float>::quiet_NaN(), 0.25f})));
  auto s = decode_sample_file(root, "kit", "f.wav");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->frames, (std::vector<std::int16_t>{32767, -32768, 1, -1, 32767, 0, 8192}));
  EXPECT_EQ(s->rate, 44100u);

  std::vector<std::int64_t> all;
  // Steps of 7 run from -32768 to 32766. Each value must survive the way to float and back
  // unchanged, so both directions have to use the same scale.
  for (std::int64_t v = -32768; v <= 32767; v += 7) all.push_back(v);
  file("kit/r.wav", testing::wav16(all, 32000));
  auto r = decode_sample_file(root, "kit", "r.wav");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->frames.size(), all.size());
  for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(r->frames[i], all[i]);
}

TEST_F(SampleFiles, FailuresNameTheFileAndTheCause) {
  file("kit/bad.wav", "RIFF");
  file("kit/x.aif", "FORM");
  struct Case {
    const char* path;
    const char* error;
  };
  // From "kit", one ".." reaches the pack root and the second leaves it. "sub" is never created,
  // so "sub/.." has to be folded to "kit" itself before the system sees it; the read then fails
  // because that is a folder.
  const Case cases[] = {
      {"../../x.wav", "Sample cannot be read: x.wav (Outside the pack: ../../x.wav)"},
      {"missing.wav", "Sample cannot be read: missing.wav (No such file or directory)"},
      {"x.aif", "Sample cannot be decoded: x.aif (not a WAV, FLAC or Ogg file (.aif))"},
      {"bad.wav", "Sample cannot be decoded: bad.wav (not a RIFF WAVE file)"},
      {"sub/..", "Sample cannot be read: sub/.. (Is a directory)"},
  };
  for (const Case& c : cases) {
    auto s = decode_sample_file(root, "kit", c.path);
    ASSERT_FALSE(s.ok()) << c.path;
    EXPECT_EQ(s.error(), c.error);
  }
}

TEST_F(SampleFiles, AWorkersChunkStopsAtItsFirstFailingFile) {
  file("a.wav", testing::wav16({1, 2}));
  file("c.wav", testing::wav16({3}));
  // The missing file stands between two good ones: its error becomes the result of the whole
  // chunk, and the samples of "a.wav" are not handed back.
  const std::vector<std::string> chunk = {"a.wav", "b.wav", "c.wav"};
  auto r = decode_sample_files(chunk, root, "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Sample cannot be read: b.wav (No such file or directory)");
  // The names are out of alphabetical order to show that results keep the order of the chunk, so
  // they can be matched by index.
  const std::vector<std::string> fine = {"c.wav", "a.wav"};
  auto ok = decode_sample_files(fine, root, "");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ((*ok)[0].frames, std::vector<std::int16_t>{3});
  EXPECT_EQ((*ok)[1].frames, (std::vector<std::int16_t>{1, 2}));
}

// A header that claims more than the frame limit is refused from the header alone: the body
// behind it is not read, and no room is made for what it claims.
TEST_F(SampleFiles, AHeaderClaimingMoreThanTheLimitIsRefusedBeforeTheBodyIsRead) {
  testing::write_sparse_wav(dir / "long.wav", 64u << 20);

  // A FLAC stream of 1,000 frames whose stream information claims 100,000,000: refused when its
  // frames run out, as before, but with nothing kept of them meanwhile.
  std::string flac = *af::flac_file(std::vector<std::int32_t>(1000, 100), 1, 44100, 16);
  ASSERT_EQ(flac.substr(0, 4), "fLaC");
  const std::uint64_t claimed = 100'000'000;
  // The 36-bit total follows the rate (20 bits), channels (3) and bits (5), from byte 18.
  flac[21] = static_cast<char>((flac[21] & 0xF0) | static_cast<char>(claimed >> 32));
  // The rate, channels and bits fill 28 bits, so the total starts in the low half of byte 21.
  // 100,000,000 is 0x05F5E100: its top 4 bits are 0, and bytes 22 to 25 become 05, F5, E1 and 00.
  for (int i = 0; i < 4; ++i) flac[22 + i] = static_cast<char>(claimed >> (8 * (3 - i)));
  file("claims.flac", flac);

  struct Case {
    const char* path;
    const char* error;
  };
  const Case cases[] = {
      {"long.wav", "Sample cannot be decoded: long.wav (longer than 120 s)"},
      {"claims.flac", "Sample cannot be decoded: claims.flac (the FLAC stream ends early (the file is cut short))"},
  };
  for (const Case& c : cases) {
    Result<Pcm16Sample> s = err("not run");
    const auto use = test_support::memory_use([&] { s = decode_sample_file(root, "", c.path); });
    ASSERT_FALSE(s.ok()) << c.path;
    EXPECT_EQ(s.error(), c.error);
    // Room for the 100,000,000 claimed frames would be 400 MB as floats, far above both bounds.
    // Where the peak growth cannot be measured it counts as 0, and the largest single allocation
    // is then the check that remains.
    EXPECT_LT(use.largest_allocation, 1u << 20) << c.path;
    EXPECT_LT(use.peak_growth.value_or(0), 8u << 20) << c.path;
  }
}

// A real file: sox writes a 24-bit sine, then the same sound in 32-bit containers (its 24 bits
// left-justified); with the header saying 24 valid bits, that is what 24-in-32 files hold.
TEST_F(SampleFiles, TwentyFourBitsInFourByteContainersAreLeftJustifiedInRealFiles) {
  // The shell returns a status other than 0 when sox is not found, and the test is then skipped,
  // not failed.
  if (std::system("command -v sox >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "sox is not installed (./dev setup installs it)";
  const auto p24 = dir / "s24.wav", p32 = dir / "s32.wav";
  const std::string make = "sox -q -n -r 48000 -c 1 -b 24 -e signed-integer " + p24.string() +
                           " synth 0.05 sine 997 gain -1 && " + "sox -q " + p24.string() + " -b 32 -e signed-integer " +
                           p32.string();
  ASSERT_EQ(std::system(make.c_str()), 0);
  auto b24 = root.read("s24.wav", "s24.wav");
  auto b32 = root.read("s32.wav", "s32.wav");
  ASSERT_TRUE(b24.ok() && b32.ok());
  std::string patched = *b32;
  const std::size_t fmt = patched.find("fmt ");
  ASSERT_NE(fmt, std::string::npos);
  // The chunk's 4-byte name and 4-byte size come before its body.
  const std::size_t body = fmt + 8;
  const auto tag = static_cast<unsigned char>(patched[body]) | (static_cast<unsigned char>(patched[body + 1]) << 8);
  // Writing one byte is enough: the field is little-endian and held 32, so its high byte is
  // already 0.
  if (tag == 0xFFFE)
    patched[body + 18] = 24;  // valid bits of the extensible header
  else
    patched[body + 14] = 24;  // bits per sample, the container staying 4 bytes
  const auto want = decoded("s24.wav", *b24);
  const auto got = decoded("s32.wav", patched);
  ASSERT_EQ(got.frames.size(), want.frames.size());
  // 0.05 s at 48000 Hz is about 2,400 frames; the bound makes sure the loop below compares a real
  // sound.
  ASSERT_GT(want.frames.size(), 2000u);
  double peak = 0, naive_error = 0;
  const std::size_t data = patched.find("data") + 8;
  for (std::size_t i = 0; i < want.frames.size(); ++i) {
    ASSERT_FLOAT_EQ(got.frames[i], want.frames[i]) << i;
    peak = std::max(peak, std::fabs(static_cast<double>(want.frames[i])));
    // Reading the low 24 bits instead, as the format's text might suggest, gives noise.
    std::uint32_t raw = 0;
    // Puts the four container bytes together, least significant first.
    for (int b = 0; b < 4; ++b)
      raw |= static_cast<std::uint32_t>(static_cast<unsigned char>(patched[data + 4 * i + b])) << (8 * b);
    // The left shift drops the top byte and the right shift brings the sign back, leaving the low
    // 24 bits as a signed number. A sample of 0.5 is stored as 0x40000000, whose low 24 bits are
    // 0, so this reading gives 0.0.
    const double low24 = static_cast<double>(static_cast<std::int32_t>(raw << 8) >> 8) / 8388608.0;
    naive_error = std::max(naive_error, std::fabs(low24 - want.frames[i]));
  }
  // A gain of -1 dB puts the peak at 10^(-1/20), about 0.891, which rules out two silent or
  // wrongly scaled files that happen to agree.
  EXPECT_NEAR(peak, std::pow(10.0, -1.0 / 20), 0.01);
  // The wrong reading must be far off somewhere, or the match above would not show which bytes
  // hold the sample.
  EXPECT_GT(naive_error, 0.5);
}

}  // namespace
}  // namespace quav::packs
