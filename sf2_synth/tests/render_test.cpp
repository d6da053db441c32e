#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "sf2_synth/tests/test_support.hpp"

namespace quav::sf2_synth::testing {
namespace {

// A looping sine of 100 samples a period at 44100 Hz: 441 Hz at its root key.
FontRecipe sine_font(std::uint8_t root = 60, GenList inst = {}, GenList preset = {}, std::int8_t correction = 0) {
  TestSample s = sine_sample(100, 20, 44100, root);
  s.correction = correction;
  inst.emplace_back(54, 1);
  FontRecipe f = simple_font({s}, {inst});
  preset.emplace_back(41, 0);
  f.presets[0].zones[0] = preset;
  return f;
}

double played_frequency(const FontRecipe& recipe, int key, std::vector<std::array<int, 4>> before = {},
                        int rate = 44100) {
  auto synth = make_synth(load(recipe), rate);
  for (auto [cmd, ch, d1, d2] : before) synth->handle_midi(ch, cmd, d1, d2);
  synth->handle_midi(0, 0x90, key, 127);
  Stereo s = render(*synth, 20000);
  std::vector<float> tail(s.left.begin() + 6000, s.left.end());
  return measure_frequency(tail, rate, 20, 8000, 8192);
}

TEST(Sf2Render, PitchFollowsRootKeyTuningAndBend) {
  struct Case {
    const char* what;
    FontRecipe font;
    int key;
    std::vector<std::array<int, 4>> before;
    double semitones;  // from 441 Hz
  };
  const std::vector<Case> cases = {
      {"at the root key", sine_font(), 60, {}, 0},
      {"an octave up", sine_font(), 72, {}, 12},
      {"a fifth down", sine_font(), 53, {}, -7},
      {"the sample's root key", sine_font(57), 60, {}, 3},
      {"overriding root key", sine_font(57, {{58, 64}}), 60, {}, -4},
      {"coarse tune of instrument and preset add up", sine_font(60, {{51, 2}}, {{51, 1}}), 60, {}, 3},
      {"fine tune", sine_font(60, {{52, -50}}), 60, {}, -0.5},
      {"pitch correction", sine_font(60, {}, {}, 25), 60, {}, 0.25},
      {"scale tuning 50 halves each key step", sine_font(60, {{56, 50}}), 72, {}, 6},
      {"scale tuning 0 plays every key at the root", sine_font(60, {{56, 0}}), 40, {}, 0},
      {"bend up by the default two semitones", sine_font(), 60, {{0xE0, 0, 127, 127}}, 2.0 * 8191 / 8192},
      {"bend down by a range of 12",
       sine_font(),
       60,
       {{0xB0, 0, 101, 0}, {0xB0, 0, 100, 0}, {0xB0, 0, 6, 12}, {0xE0, 0, 0, 0}},
       -12},
      {"bend range with cents",
       sine_font(),
       60,
       {{0xB0, 0, 101, 0}, {0xB0, 0, 100, 0}, {0xB0, 0, 6, 1}, {0xB0, 0, 38, 50}, {0xE0, 0, 0, 0}},
       -1.5},
      {"coarse tune by RPN 2", sine_font(), 60, {{0xB0, 0, 101, 0}, {0xB0, 0, 100, 2}, {0xB0, 0, 6, 66}}, 2},
      {"fine tune by RPN 1",
       sine_font(),
       60,
       {{0xB0, 0, 101, 0}, {0xB0, 0, 100, 1}, {0xB0, 0, 6, 96}, {0xB0, 0, 38, 0}},
       0.5},
      // Scale tuning spreads the keys only: bend, channel tune and the pitch modulation keep
      // their size.
      {"bend on scale tuning 5", sine_font(60, {{56, 5}}), 72, {{0xE0, 0, 127, 127}}, 0.6 + 2.0 * 8191 / 8192},
      {"bend on scale tuning 100", sine_font(60, {{56, 100}}), 72, {{0xE0, 0, 127, 127}}, 12 + 2.0 * 8191 / 8192},
      {"bend down on scale tuning 0", sine_font(60, {{56, 0}}), 40, {{0xE0, 0, 0, 0}}, -2},
      {"coarse tune by RPN 2 on scale tuning 0",
       sine_font(60, {{56, 0}}),
       60,
       {{0xB0, 0, 101, 0}, {0xB0, 0, 100, 2}, {0xB0, 0, 6, 67}},
       3},
      // The modulation envelope sits at its sustain of 1 from its fifth millisecond on.
      {"modulation envelope pitch on scale tuning 50", sine_font(60, {{56, 50}, {7, 700}}), 60, {}, 7},
  };
  for (const Case& c : cases) {
    const double f = played_frequency(c.font, c.key, c.before);
    const double expected = 441.0 * std::exp2(c.semitones / 12);
    EXPECT_NEAR(cents_between(f, expected), 0.0, 0.5) << c.what << ": " << f << " Hz";
  }
  // A sample recorded at 22050 Hz plays an octave lower; a 48000 Hz output keeps the pitch.
  FontRecipe half = sine_font();
  half.samples[0].rate = 22050;
  EXPECT_NEAR(cents_between(played_frequency(half, 60), 220.5), 0.0, 0.5);
  EXPECT_NEAR(cents_between(played_frequency(sine_font(), 60, {}, 48000), 441.0), 0.0, 0.5);
}

TEST(Sf2Render, KeyAndVelocityRangesChooseTheRegions) {
  // Three samples of distinct pitch: low keys, high keys at soft velocities, high keys loud.
  FontRecipe f = simple_font({sine_sample(100, 20), sine_sample(50, 40), sine_sample(25, 80)},
                             {{{43, range(0, 59)}, {54, 1}},
                              {{43, range(60, 127)}, {44, range(0, 63)}, {54, 1}, {58, 60}},
                              {{43, range(60, 127)}, {44, range(64, 127)}, {54, 1}, {58, 60}}});
  struct Case {
    int key, velocity;
    double hz;
  };
  for (const Case& c : std::vector<Case>{{59, 100, 441 * std::exp2(-1 / 12.0)}, {60, 63, 882}, {60, 64, 1764}}) {
    auto synth = make_synth(load(f));
    synth->handle_midi(0, 0x90, c.key, c.velocity);
    EXPECT_EQ(synth->active_voice_count(), 1u) << c.key << "/" << c.velocity;
    Stereo s = render(*synth, 16000);
    std::vector<float> tail(s.left.begin() + 4000, s.left.end());
    EXPECT_NEAR(cents_between(measure_frequency(tail, 44100, 100, 4000), c.hz), 0, 1) << c.key << "/" << c.velocity;
  }
  // Preset ranges narrow the instrument's: a preset zone for keys 0..40 only.
  FontRecipe narrow = f;
  narrow.presets[0].zones[0] = {{43, range(0, 40)}, {41, 0}};
  auto synth = make_synth(load(narrow));
  synth->handle_midi(0, 0x90, 50, 100);
  EXPECT_EQ(synth->active_voice_count(), 0u);
  synth->handle_midi(0, 0x90, 40, 100);
  EXPECT_EQ(synth->active_voice_count(), 1u);
}

TEST(Sf2Render, ANoteInTwoPresetRegionsSoundsEveryMatchingPair) {
  FontRecipe f = simple_font({sine_sample(100, 20)}, {{{54, 1}}});
  f.presets[0].zones = {{{43, range(0, 80)}, {41, 0}}, {{43, range(50, 127)}, {41, 0}}};
  auto synth = make_synth(load(f));
  synth->handle_midi(0, 0x90, 60, 100);
  EXPECT_EQ(synth->active_voice_count(), 2u);
  synth->handle_midi(0, 0x90, 30, 100);
  EXPECT_EQ(synth->active_voice_count(), 3u);
}

TEST(Sf2Render, AttenuationAndVelocitySetTheLevel) {
  auto level = [](GenList inst, int velocity, GenList preset = {}) {
    auto synth = make_synth(load(sine_font(60, inst, preset)));
    synth->handle_midi(0, 0x90, 60, velocity);
    Stereo s = render(*synth, 8000);
    return rms(s.left, 4000);
  };
  const double full = level({}, 127);
  // Initial attenuation counts at 40 percent: 100 cB takes 4 dB off.
  EXPECT_NEAR(20 * std::log10(level({{48, 100}}, 127) / full), -4.0, 0.05);
  EXPECT_NEAR(20 * std::log10(level({{48, 50}}, 127, {{48, 50}}) / full), -4.0, 0.05);
  EXPECT_NEAR(20 * std::log10(level({}, 64) / full), 40 * std::log10(64.0 / 127), 0.05);
  // Full velocity and centre pan: 0.5 master x (100/127)^4 channel level x cos(pi/4) x the sine's RMS.
  const double sine_rms = 16000.0 / 32768 / std::sqrt(2.0);
  EXPECT_NEAR(full, 0.5 * std::pow(12800.0 / 16383 * 16256.0 / 16383, 2) * std::cos(M_PI / 4) * sine_rms, 1e-3);
}

TEST(Sf2Render, RendersAnyFrameCountInChunks) {
  auto one = make_synth(load(sine_font()));
  auto two = make_synth(load(sine_font()));
  for (auto* s : {one.get(), two.get()}) s->handle_midi(0, 0x90, 60, 100);
  Stereo whole = render(*one, 100);
  Stereo a = render(*two, 0);
  EXPECT_TRUE(a.left.empty());
  Stereo b = render(*two, 64), c = render(*two, 36);
  for (std::size_t i = 0; i < 100; ++i) {
    const float want = whole.left[i];
    const float got = i < 64 ? b.left[i] : c.left[i - 64];
    ASSERT_FLOAT_EQ(got, want) << i;
  }
  auto silent = make_synth(load(sine_font()));
  Stereo z = render(*silent, 300);
  for (float v : z.left) ASSERT_EQ(v, 0.0f);
  // Outputs are overwritten, not added to.
  std::vector<float> l(50, 9.0f), r(50, 9.0f);
  silent->render(l.data(), r.data(), 50);
  EXPECT_EQ(l[10], 0.0f);
  EXPECT_EQ(r[49], 0.0f);
}

TEST(Sf2Render, AFadeOfFourFramesEndsTheVoice) {
  auto synth = make_synth(load(sine_font()), 44100, 8);
  synth->handle_midi(0, 0x90, 60, 127);
  render(*synth, 8);
  auto twin = make_synth(load(sine_font()), 44100, 8);
  twin->handle_midi(0, 0x90, 60, 127);
  render(*twin, 8);
  synth->fade_channel(0, 4);
  Stereo faded = render(*synth, 8), plain = render(*twin, 8);
  const float scale[8] = {0.75f, 0.5f, 0.25f, 0, 0, 0, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(faded.left[i], plain.left[i] * scale[i], 1e-6) << i;
  EXPECT_EQ(synth->active_voice_count(), 1u);
  render(*synth, 8);
  EXPECT_EQ(synth->active_voice_count(), 0u);
}

TEST(Sf2Render, ANewVoiceStartsAtFullGainWithoutARamp) {
  // The shortest delay and attack the format allows.
  auto synth = make_synth(load(sine_font(60, {{33, -32768}, {34, -32768}})), 44100, 64);
  synth->handle_midi(0, 0x90, 60, 127);
  Stereo first = render(*synth, 64);
  const SynthVoice& v = synth->voices().voices[0];
  EXPECT_EQ(v.previous_mix_gain_left, v.current_mix_gain_left);
  // The sine's first quarter period rises to its peak at sample 25, scaled by the full gain.
  EXPECT_NEAR(first.left[25], 0.5f * v.current_mix_gain_left * 16000.0f / 32768.0f, 1e-4);
}

// The pitch of every period of a sine, in cents from `hz`, from its rising zero crossings.
std::vector<double> period_cents(const std::vector<float>& x, double rate, double hz, std::size_t from) {
  std::vector<double> crossings, out;
  for (std::size_t i = from; i < x.size(); ++i)
    if (x[i - 1] < 0 && x[i] >= 0) crossings.push_back(static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]));
  for (std::size_t i = 1; i < crossings.size(); ++i)
    out.push_back(cents_between(rate / (crossings[i] - crossings[i - 1]), hz));
  return out;
}

TEST(Sf2Render, TheModulationWheelDeepensTheVibrato) {
  // A sine of 20 samples a period (2205 Hz at its root) under the default vibrato LFO of
  // 8.176 Hz, which has no depth of its own.
  struct Case {
    int wheel;
    GenList inst;
    double depth;  // cents either way
  };
  const std::vector<Case> cases = {
      {0, {}, 0},
      {127, {}, 50.0 / 16383 * (127 << 7)},
      {64, {}, 50.0 / 16383 * (64 << 7)},
      {0, {{6, 30}}, 30},
      {127, {{6, 30}}, 30 + 50.0 / 16383 * (127 << 7)},
  };
  for (const Case& c : cases) {
    GenList inst = c.inst;
    inst.emplace_back(54, 1);
    auto synth = make_synth(load(simple_font({sine_sample(20, 200)}, {inst})));
    synth->handle_midi(0, 0xB0, 1, c.wheel);
    synth->handle_midi(0, 0x90, 60, 127);
    const auto cents = period_cents(render(*synth, 22050).left, 44100, 2205, 2000);
    const auto [low, high] = std::minmax_element(cents.begin(), cents.end());
    EXPECT_NEAR(*high, c.depth, 3.0) << c.wheel;
    EXPECT_NEAR(*low, -c.depth, 3.0) << c.wheel;
  }
}

TEST(Sf2Render, AModulatedCutoffAtMostDoublesOrHalvesEachChunk) {
  // 440 Hz, raised four octaves by the modulation envelope, which is at its peak from the
  // second chunk on: the filter gets there an octave a chunk.
  auto synth = make_synth(load(simple_font({sine_sample(100, 20)}, {{{54, 1}, {8, 6900}, {11, 4800}}})));
  synth->handle_midi(0, 0x90, 60, 127);
  const SynthVoice& v = synth->voices().voices[0];
  EXPECT_NEAR(v.smoothed_cutoff, 440.0, 0.1);
  for (double want : {880.0, 1760.0, 3520.0, 7040.0, 7040.0}) {
    render(*synth, 64);
    EXPECT_NEAR(v.smoothed_cutoff, want, 0.01 * want);
  }
  // Released, the envelope falls within a millisecond: the cutoff halves a chunk.
  synth->handle_midi(0, 0x80, 60, 0);
  render(*synth, 128);  // 3520 Hz, 1760 Hz
  for (double want : {880.0, 440.0, 440.0}) {
    render(*synth, 64);
    EXPECT_NEAR(v.smoothed_cutoff, want, 0.01 * want);
  }
}

TEST(Sf2Render, PanSendsTheVoiceToOneSide) {
  struct Case {
    int pan_msb;
    int instrument_pan;  // 0.1 % units
    bool left_silent, right_silent;
  };
  for (const Case& c : std::vector<Case>{{0, 0, false, true}, {127, 500, true, false}, {64, 0, false, false}}) {
    auto synth = make_synth(load(sine_font(60, {{17, static_cast<std::int16_t>(c.instrument_pan)}})));
    synth->handle_midi(0, 0xB0, 10, c.pan_msb);
    synth->handle_midi(0, 0x90, 60, 127);
    Stereo s = render(*synth, 4000);
    EXPECT_EQ(rms(s.left, 1000) == 0, c.left_silent) << c.pan_msb;
    EXPECT_EQ(rms(s.right, 1000) == 0, c.right_silent) << c.pan_msb;
  }
}

// Every generator a file may set freely: all but the sample offsets, the ranges and the indices,
// which the bank check and the region walk guard.
std::vector<std::uint16_t> free_generators() {
  std::vector<std::uint16_t> out;
  for (std::uint16_t t = 5; t < gen::kCount; ++t)
    if (t != gen::kEndAddrsCoarseOffset && t != gen::kInstrument && t != gen::kKeyRange && t != gen::kVelRange &&
        t != gen::kStartloopAddrsCoarseOffset && t != gen::kEndloopAddrsCoarseOffset && t != gen::kSampleId)
      out.push_back(t);
  return out;
}

TEST(Sf2Render, EveryProgramOfABankAtTheGeneratorExtremesStaysWithinFullScale) {
  // A full-scale looping sine. Programs: every free generator at each extreme of its 16 bits,
  // alone in the instrument or in the preset, then all of them at once in the instrument, the
  // preset or both.
  FontRecipe f;
  f.samples = {sine_sample(100, 20, 44100, 60, 32767)};
  std::vector<std::pair<GenList, GenList>> programs;  // instrument zone, preset zone
  for (std::int16_t extreme : {std::int16_t{-32768}, std::int16_t{32767}}) {
    GenList all;
    for (std::uint16_t t : free_generators()) {
      programs.push_back({{{54, 1}, {t, extreme}}, {}});
      programs.push_back({{{54, 1}}, {{t, extreme}}});
      all.emplace_back(t, extreme);
    }
    programs.push_back({all, {}});
    programs.push_back({{{54, 1}}, all});
    programs.push_back({all, all});
  }
  for (std::size_t i = 0; i < programs.size(); ++i) {
    TestInstrument inst;
    GenList zone = programs[i].first;
    zone.emplace_back(53, 0);
    inst.zones.push_back(zone);
    f.instruments.push_back(inst);
    TestPreset p;
    p.bank = static_cast<std::uint16_t>(i / 128);
    p.patch = static_cast<std::uint16_t>(i % 128);
    GenList pz = programs[i].second;
    pz.emplace_back(41, static_cast<std::int16_t>(i));
    p.zones.push_back(pz);
    f.presets.push_back(p);
  }
  auto font = load(f);
  ASSERT_NE(font, nullptr);
  for (std::size_t i = 0; i < programs.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "program " << i % 128 << " of bank " << i / 128 << ": instrument "
                                      << ::testing::PrintToString(programs[i].first) << ", preset "
                                      << ::testing::PrintToString(programs[i].second));
    auto synth = make_synth(font);
    synth->handle_midi(0, 0xB0, 0, static_cast<int>(i / 128));
    synth->handle_midi(0, 0xC0, static_cast<int>(i % 128), 0);
    for (int key : {0, 60, 127}) synth->handle_midi(0, 0x90, key, 127);
    Stereo s = render(*synth, 13230);
    for (int key : {0, 60, 127}) synth->handle_midi(0, 0x80, key, 0);
    Stereo tail = render(*synth, 4410);
    s.left.insert(s.left.end(), tail.left.begin(), tail.left.end());
    s.right.insert(s.right.end(), tail.right.begin(), tail.right.end());
    float peak = 0;
    std::size_t bad = 0;
    for (const auto* side : {&s.left, &s.right})
      for (float v : *side) {
        if (!std::isfinite(v))
          ++bad;
        else
          peak = std::max(peak, std::fabs(v));
      }
    EXPECT_EQ(bad, 0u);
    EXPECT_LE(peak, 1.0f);
  }
}

}  // namespace
}  // namespace quav::sf2_synth::testing
