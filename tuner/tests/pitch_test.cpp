// Pitch detection: the analysis figures per device rate, accuracy on synthetic strings across
// the guitar and bass range, the range limits, the gate with its hysteresis, the stabiliser,
// the loudest channel and the sink's heard and not-heard readings.
#include <gtest/gtest.h>

#include <cmath>

#include "tuner/pitch.hpp"
#include "tuner/tests/support.hpp"

namespace quav::tuner {
namespace {

using testing::cents;
using testing::plucked;

// Keeps the readings in the order they arrive, so that tests can check runs and endings as well as
// values.
struct Readings {
  std::vector<std::pair<bool, float>> all;
  // The returned function captures `this`: it may be called only while this object lives and stays
  // where it is.
  ReadingSink sink() {
    return [this](bool heard, float hz) { all.emplace_back(heard, hz); };
  }
  std::vector<float> heard() const {
    std::vector<float> out;
    for (auto [h, hz] : all)
      if (h) out.push_back(hz);
    return out;
  }
  int not_heard() const {
    int n = 0;
    for (auto [h, hz] : all) n += !h;
    return n;
  }
};

// Feeds the samples the way a device would, in pieces. `chunk` counts samples, not frames: with
// two channels the default of 441 cuts a frame in half, so the detector has to carry the rest over
// to the next call.
Readings run(const std::vector<float>& samples, std::uint32_t rate, std::uint16_t channels = 1,
             std::size_t chunk = 441) {
  PitchDetector d(rate, channels);
  Readings r;
  const ReadingSink sink = r.sink();
  for (std::size_t at = 0; at < samples.size(); at += chunk)
    d.feed(samples.data() + at, std::min(chunk, samples.size() - at), sink);
  // A note that still sounds at the last sample gets its closing not-heard reading here. The tests
  // that count exactly one such reading for a steady tone depend on this call.
  d.finish(sink);
  return r;
}

TEST(AnalysisShape, FollowsTheDeviceRate) {
  struct Case {
    std::uint32_t rate;
    AnalysisShape shape;
  };
  // The figures hang together. The first is the power of two that brings the rate down to 48,000
  // or less, and the second is the rate divided by it. The fourth is the second divided by 27,
  // truncated, and the sixth is the third less the fourth. For 48,000: 48,000 / 27 gives 1,777,
  // and 4,096 - 1,777 = 2,319. For 96,001, half is still above 48,000, so the factor is 4 and the
  // rate 24,000.
  const Case cases[] = {
      {8000, {1, 8000, 1024, 296, 2, 728}},       {16000, {1, 16000, 2048, 592, 4, 1456}},
      {44100, {1, 44100, 4096, 1633, 11, 2463}},  {48000, {1, 48000, 4096, 1777, 12, 2319}},
      {96000, {2, 48000, 4096, 1777, 12, 2319}},  {192000, {4, 48000, 4096, 1777, 12, 2319}},
      {88200, {2, 44100, 4096, 1633, 11, 2463}},  {176400, {4, 44100, 4096, 1633, 11, 2463}},
      {384000, {8, 48000, 4096, 1777, 12, 2319}}, {96001, {4, 24000, 2048, 888, 6, 1160}},
  };
  for (const Case& c : cases) EXPECT_EQ(analysis_shape(c.rate), c.shape) << c.rate;
}

TEST(AnalysisShape, ARateWithNoLagsNeverDetects) {
  for (std::uint32_t rate : {0u, 1u, 26u}) {
    EXPECT_EQ(analysis_shape(rate).max_lag, 0u);
    // Not even finish() reports anything, since a not-heard reading needs a heard one before it.
    auto r = run(plucked(110, 48000, 0.5), rate);
    EXPECT_TRUE(r.all.empty()) << rate;
  }
}

// The needle's "in tune" is within 5 cents; every reading of a steady string stays well inside.
TEST(PitchAccuracy, SyntheticStringsFromTheLowBToTheHighE) {
  struct Case {
    const char* name;
    double hz;
  };
  const Case strings[] = {
      {"A0 (the floor)", 27.5}, {"B0", 30.8677}, {"E1", 41.2034}, {"A1", 55.0},    {"E2", 82.4069}, {"A2", 110.0},
      {"E3", 164.814},          {"B3", 246.942}, {"E4", 329.628}, {"E6", 1318.51},
  };
  // 96 kHz is analysed at half its rate, the other two as they are, so both paths have to meet the
  // same accuracy.
  for (std::uint32_t rate : {44100u, 48000u, 96000u}) {
    for (const Case& s : strings) {
      const Readings r = run(plucked(s.hz, rate, 1.5), rate);
      // At 48 kHz, 1.5 s is 72,000 frames: one window of 4,096 and 33 steps of 2,048, hence 33
      // readings. At 44.1 kHz it is 30, so the bound of 25 leaves some slack.
      const std::vector<float> heard = r.heard();
      // A reading from the second window on: about 23 a second at 48 kHz.
      EXPECT_GE(heard.size(), 25u) << s.name << " at " << rate;
      double worst = 0;
      for (float hz : heard) worst = std::max(worst, std::fabs(cents(hz, s.hz)));
      EXPECT_LT(worst, 2.0) << s.name << " at " << rate;
      // The one not-heard reading is that of finish(); a second would mean the note was lost on
      // the way.
      EXPECT_EQ(r.not_heard(), 1) << s.name << " at " << rate;
    }
  }
}

TEST(PitchAccuracy, NothingOutsideTheRange) {
  // At 48 kHz a 24 Hz period lasts 2,000 samples, longer than the 1,777 in the shape table. The
  // upper limit lies between E6 at 1,318.51 Hz, which is read above, and 1,500 Hz.
  for (double hz : {1500.0, 2000.0, 24.0}) {
    std::vector<float> tone(48000);
    for (std::size_t i = 0; i < tone.size(); ++i)
      tone[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * i / 48000));
    EXPECT_TRUE(run(tone, 48000).all.empty()) << hz;
  }
}

TEST(PitchAccuracy, TheFirstReadingComesWithTheSecondWindow) {
  PitchDetector d(48000, 1);
  Readings r;
  const ReadingSink sink = r.sink();
  const auto tone = plucked(82.4069, 48000, 1.0);
  // First window: 4,096 frames; each further one 2,048 more.
  d.feed(tone.data(), 4096, sink);
  // The window is complete, but a single detection is a stray to the stabiliser, so nothing is
  // reported yet.
  EXPECT_TRUE(r.all.empty());
  d.feed(tone.data() + 4096, 2048, sink);
  ASSERT_EQ(r.all.size(), 1u);
  EXPECT_NEAR(cents(r.all[0].second, 82.4069), 0, 2);
}

// `from` is the sample index at which the phase starts: pieces of one pitch joined at matching
// indices run on without a jump. The level is given as RMS, hence the factor of the square root of
// two for the peak.
std::vector<float> sine(double hz, double rms, std::size_t frames, std::size_t from = 0) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i)
    out[i] = static_cast<float>(rms * std::sqrt(2.0) * std::sin(2 * std::numbers::pi * hz * (from + i) / 48000));
  return out;
}

TEST(PitchGate, OpensAtMinusFiftyAndClosesBelowMinusSixty) {
  EXPECT_TRUE(run(std::vector<float>(48000, 0.0f), 48000).all.empty());
  // An RMS of 0.0025 is about -52 dB, short of the -50 that opens the gate.
  EXPECT_TRUE(run(sine(220, 0.0025, 48000), 48000).all.empty());  // below the opening level

  // Loud enough to open, then between the two levels (kept open), then below the closing one.
  std::vector<float> s = sine(220, 0.01, 24000);
  // In dB the three parts are about -40, -54 and -66: above the opening level, between the two
  // levels, and below the closing one.
  const auto middle = sine(220, 0.002, 24000, 24000);
  const auto quiet = sine(220, 0.0005, 24000, 48000);
  s.insert(s.end(), middle.begin(), middle.end());
  s.insert(s.end(), quiet.begin(), quiet.end());
  const Readings r = run(s, 48000);
  // Stays at the size if no not-heard reading is found, which the last check then refuses.
  std::size_t first_silent = r.all.size();
  for (std::size_t i = 0; i < r.all.size(); ++i)
    if (!r.all[i].first) {
      first_silent = i;
      break;
    }
  // Heard through the quieter second half second (windows ending before 48,000 frames),
  // then exactly one not-heard reading, then nothing.
  EXPECT_GE(first_silent, 20u);
  // The first 48,000 frames hold 22 windows and so give 21 readings, one above the bound for the
  // heard part.
  EXPECT_EQ(r.not_heard(), 1);
  EXPECT_EQ(first_silent, r.all.size() - 1);
}

TEST(PitchStabiliser, NeedsTwoOfThreeAndSurvivesOneFailedWindow) {
  const PitchReading none{};
  auto v = [](float hz) { return PitchReading{true, hz}; };
  struct Case {
    const char* what;
    std::vector<PitchReading> detections;
    PitchReading last;
  };
  // Each case is read through its last three detections: 110, 110, 147, 147 leaves 110, 147, 147,
  // and the pair at 147 wins. The 30-cent case takes 1e-6 off the exponent, about a thousandth of
  // a cent, so that float rounding does not carry it past the limit.
  const Case cases[] = {
      {"a single detection is a stray", {v(110)}, none},
      {"two agreeing give their mean", {v(110), v(111)}, v(110.5f)},
      {"three agreeing give their mean", {v(110), v(110.5f), v(111)}, v(110.5f)},
      {"an octave glitch agrees with nobody: the previous reading holds with the oldest",
       {v(110), v(110), v(220)},
       v(110)},
      {"one failed window after a steady note keeps it", {v(110), v(110), none}, v(110)},
      {"two failed windows end it", {v(110), v(110), none, none}, none},
      {"30 cents apart still agree",
       {v(100), v(100 * std::pow(2.0f, 30.0f / 1200 - 1e-6f))},
       v((100 + 100 * std::pow(2.0f, 30.0f / 1200 - 1e-6f)) / 2)},
      {"31 cents apart do not", {v(100), v(100 * std::pow(2.0f, 31.0f / 1200))}, none},
      {"a new note is reported once it repeats", {v(110), v(110), v(147), v(147)}, v(147)},
      {"a stray with a failed middle is dropped", {v(110), none, v(220)}, none},
  };
  for (const Case& c : cases) {
    // The history is the state that stabilise() carries from call to call, so each case starts
    // with a fresh one.
    std::array<PitchReading, 3> history{};
    PitchReading last;
    for (const PitchReading& d : c.detections) last = stabilise(history, d);
    EXPECT_EQ(last.valid, c.last.valid) << c.what;
    if (last.valid && c.last.valid) {
      EXPECT_NEAR(last.hz, c.last.hz, 1e-3) << c.what;
    }
  }
}

TEST(PitchStabiliser, AnOctaveGlitchInAToneIsNeverReported) {
  // 110 Hz with one window's worth replaced by 220 Hz.
  auto s = plucked(110, 48000, 1.0, 1, -1, 0.5f, 100.0);
  // The decay of 100 s keeps both tones at almost the same level, so the splice changes the pitch
  // and hardly the loudness.
  const auto octave = plucked(220, 48000, 1.0, 1, -1, 0.5f, 100.0);
  std::copy(octave.begin() + 20000, octave.begin() + 24096, s.begin() + 20000);
  const Readings r = run(s, 48000);
  ASSERT_FALSE(r.heard().empty());
  // The tolerance is 35 cents, not 2, because windows that straddle the splice hold both pitches.
  // A reported octave would be 1,200 cents off.
  for (float hz : r.heard()) EXPECT_NEAR(cents(hz, 110), 0, 35) << hz;
}

TEST(PitchChannels, TheLoudestChannelIsAnalysed) {
  // Right channel a string, left channel a quieter other note.
  auto right = plucked(110, 48000, 1.0, 2, 1);
  const auto left = plucked(196, 48000, 1.0, 2, 0, 0.1f);
  // Fills the silent even slots with the left channel, whose peak is 0.1 against 0.5 on the right.
  for (std::size_t i = 0; i < right.size(); i += 2) right[i] = left[i];
  const Readings r = run(right, 48000, 2);
  ASSERT_GE(r.heard().size(), 15u);
  for (float hz : r.heard()) EXPECT_NEAR(cents(hz, 110), 0, 2);
  // A channel count of 0 counts as 1.
  EXPECT_GE(run(plucked(110, 48000, 1.0), 48000, 0).heard().size(), 15u);
}

TEST(PitchDecimation, A192kDeviceIsAnalysedAt48k) {
  // The chunk of 1,000 samples is 500 stereo frames. After division by 4 one second is again
  // 48,000 frames, so the count of readings is close to that of a 48 kHz device.
  const Readings r = run(plucked(82.4069, 192000, 1.0, 2), 192000, 2, 1000);
  ASSERT_GE(r.heard().size(), 15u);
  for (float hz : r.heard()) EXPECT_NEAR(cents(hz, 82.4069), 0, 2);
}

TEST(PitchSink, EveryRunOfHeardReadingsEndsWithOneNotHeard) {
  auto s = plucked(147, 48000, 0.6, 1, -1, 0.5f, 100.0);
  // Half a second of silence, far longer than a window, so the first note ends before the second
  // begins.
  s.resize(s.size() + 24000, 0.0f);
  const auto again = plucked(147, 48000, 0.6, 1, -1, 0.5f, 100.0);
  s.insert(s.end(), again.begin(), again.end());
  const Readings r = run(s, 48000);
  int runs = 0;
  bool previous = false;
  for (auto [heard, hz] : r.all) {
    if (!heard) {
      EXPECT_TRUE(previous) << "a not-heard reading that follows no heard one";
    }
    // A run starts at a heard reading whose predecessor was not heard.
    runs += heard && !previous;
    previous = heard;
  }
  EXPECT_EQ(runs, 2);
  // The silence ends the first run, finish() the second.
  EXPECT_EQ(r.not_heard(), 2);
  EXPECT_FALSE(r.all.back().first);
}

}  // namespace
}  // namespace quav::tuner
