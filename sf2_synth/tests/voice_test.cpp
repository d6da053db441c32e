/*
 * Checks a SoundFont voice at two levels: envelopes, LFO, filter and oscillator driven directly,
 * and whole notes played through a synthesizer. The direct tests mostly use a sample rate of 1000,
 * so that one frame is one millisecond and expected values can be worked out by hand. The others
 * build a small font from pairs of generator number and amount, send MIDI bytes, and then read the
 * voice's fields or the rendered audio. Note-ons take effect at once, while the tests render
 * blocks before they look for a note-off's effect. No state passes from one test to the next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sf2_synth/tests/test_support.hpp"

namespace quav::sf2_synth::testing {
namespace {

// The default is a sine of 100 samples a period for 20 periods, 2000 samples in one instrument
// region. Without generator 54 the sample plays once and ends, so tests that render for long add
// {54, 1} to loop it.
std::shared_ptr<const SoundFont> font_with(GenList inst, int period = 100, int periods = 20) {
  return load(simple_font({sine_sample(period, periods)}, {inst}));
}

TEST(Sf2Voice, NoteGainFollowsVelocityAttenuationAndResonance) {
  struct Case {
    GenList gens;
    int velocity;
    double gain;
  };
  // The expected gains are worked out in decibels. Velocity 64 gives 40 * log10(64 / 127), about
  // -11.9 dB. An attenuation of 100 is 10 dB on paper but counts as 4 dB, a factor of 0.4. A
  // resonance of 60, which is 6 dB, lowers the note by half of that, 3 dB.
  const std::vector<Case> cases = {
      {{}, 127, 1.0},
      {{}, 64, std::pow(10.0, 40 * std::log10(64.0 / 127) / 20)},
      {{{48, 100}}, 127, std::pow(10.0, -4.0 / 20)},
      {{{9, 60}}, 127, std::pow(10.0, -3.0 / 20)},
  };
  for (const Case& c : cases) {
    auto synth = make_synth(font_with(c.gens));
    synth->handle_midi(0, 0x90, 60, c.velocity);
    EXPECT_NEAR(synth->voices().voices[0].note_gain, c.gain, 1e-5) << c.velocity;
  }
  // Pins the velocity formula to a plain number, since the table above uses the same expression:
  // (64 / 127) squared is about 0.254.
  EXPECT_NEAR(std::pow(10.0, 40 * std::log10(64.0 / 127) / 20), 0.254, 0.001);
}

// Instrument and preset amounts are added before the unit changes: 50 and 25 cents of vibrato make
// 75 cents, or 0.75 semitones. Pan is clamped after the sum, so 400 and 300 tenths of a percent
// give 70, which becomes 50.
TEST(Sf2Voice, ModulationAmountsTakeTheirUnitsFromBothRegions) {
  struct Case {
    const char* what;
    GenList inst, preset;
    int key, velocity;
    // A captureless lambda converts to this plain function pointer. Each case picks one field, or
    // combines two, and returns the result as a double for a single comparison.
    double (*field)(const SynthVoice&);
    double want;
  };
  // Where a case adds 0.5, it folds a flag into the number: 320.5 means 320 cents with
  // dynamic_cutoff set. Times of 0 timecents are one second. Velocity 127 scales the modulation
  // attack by (145 - 127) / 144, or 18 / 144. Key scaling counts from key 60: 100 per key on key
  // 72 is -1200 timecents, half the time, and on key 48 it is +1200, twice the time.
  const std::vector<Case> cases = {
      {"vibrato LFO to pitch, cents to semitones",
       {{6, 50}},
       {{6, 25}},
       60,
       100,
       [](const SynthVoice& v) { return static_cast<double>(v.vib_lfo_to_pitch); },
       0.75},
      {"modulation LFO to pitch",
       {{5, -100}},
       {},
       60,
       100,
       [](const SynthVoice& v) { return static_cast<double>(v.mod_lfo_to_pitch); },
       -1},
      {"modulation envelope to pitch",
       {{7, 1200}},
       {},
       60,
       100,
       [](const SynthVoice& v) { return static_cast<double>(v.mod_env_to_pitch); },
       12},
      {"modulation LFO to cutoff stays in cents",
       {{10, 300}},
       {{10, 20}},
       60,
       100,
       [](const SynthVoice& v) { return static_cast<double>(v.mod_lfo_to_cutoff) + (v.dynamic_cutoff ? 0.5 : 0); },
       320.5},
      {"no cutoff modulation",
       {},
       {},
       60,
       100,
       [](const SynthVoice& v) { return static_cast<double>(v.dynamic_cutoff); },
       0},
      {"tremolo, centibels to decibels",
       {{13, 30}},
       {},
       60,
       100,
       [](const SynthVoice& v) { return v.mod_lfo_to_volume + (v.dynamic_volume ? 0.5 : 0); },
       3.5},
      {"a negative tremolo is off",
       {{13, -30}},
       {},
       60,
       100,
       [](const SynthVoice& v) { return static_cast<double>(v.dynamic_volume); },
       0},
      {"instrument pan in percent, clamped",
       {{17, 400}},
       {{17, 300}},
       60,
       100,
       [](const SynthVoice& v) { return static_cast<double>(v.instrument_pan); },
       50},
      {"cutoff from absolute cents",
       {{8, 6900}},
       {},
       60,
       100,
       [](const SynthVoice& v) { return static_cast<double>(v.cutoff); },
       8.176 * std::exp2(5.75)},
      {"preset cutoff offset",
       {{8, 6900}},
       {{8, 1200}},
       60,
       100,
       [](const SynthVoice& v) { return static_cast<double>(v.cutoff); },
       8.176 * std::exp2(6.75)},
      {"vibrato LFO frequency",
       {{24, 0}},
       {},
       60,
       100,
       [](const SynthVoice& v) { return v.vib_lfo.period; },
       1 / 8.176},
      {"modulation LFO delay", {{21, 0}}, {}, 60, 100, [](const SynthVoice& v) { return v.mod_lfo.delay; }, 1},
      {"modulation attack shortened by velocity",
       {{26, 0}},
       {},
       60,
       127,
       [](const SynthVoice& v) { return v.mod_env.hold_start - v.mod_env.attack_start; },
       18.0 / 144},
      {"volume hold shortened by key",
       {{35, 0}, {39, 100}},
       {},
       72,
       100,
       [](const SynthVoice& v) { return v.vol_env.decay_start - v.vol_env.hold_start; },
       0.5},
      {"modulation decay lengthened by key",
       {{28, 0}, {32, 100}},
       {},
       48,
       100,
       [](const SynthVoice& v) { return v.mod_env.decay_end - v.mod_env.decay_start; },
       2},
  };
  for (const Case& c : cases) {
    FontRecipe f = simple_font({sine_sample(100, 20)}, {c.inst});
    GenList preset = c.preset;
    // The zone is replaced as a whole, so its link to instrument 0 has to be put back. Generator
    // 41 must come last in a preset zone, after the generators under test.
    preset.emplace_back(41, 0);
    f.presets[0].zones[0] = preset;
    auto synth = make_synth(load(f));
    synth->handle_midi(0, 0x90, c.key, c.velocity);
    ASSERT_EQ(synth->active_voice_count(), 1u) << c.what;
    // The tolerance is relative for values above 1 and absolute below. The cutoff of about 440 Hz
    // may be off by 0.044, while a want of 0 still leaves 1e-4 of room.
    EXPECT_NEAR(c.field(synth->voices().voices[0]), c.want, 1e-4 * std::max(1.0, std::fabs(c.want))) << c.what;
  }
}

TEST(Sf2Voice, VolumeEnvelopeWalksItsStages) {
  // At 1000 Hz, so a frame is a millisecond: 10 ms delay, 20 ms attack, 30 ms hold, 1 s
  // decay to -20 dB, 100 ms release.
  VolumeEnvelope e;
  // The arguments after the rate are delay, attack, hold, decay, sustain level and release. In
  // frames the attack starts at 10, the hold at 30 and the decay at 60.
  e.start(1000, 0.010, 0.020, 0.030, 1.0, 0.1f, 0.100);
  EXPECT_EQ(e.stage, EnvelopeStage::Delay);
  EXPECT_TRUE(e.process(5));
  EXPECT_EQ(e.value, 0.0f);
  // The priority is a base for the stage plus, in the later stages, the current level: 4 in the
  // delay, 3.5 half way up the attack, 1.1 at a sustain of 0.1, and the bare level once released.
  // Stealing relies on this order, which puts a released voice below a held one.
  EXPECT_EQ(e.priority, 4.0f);
  EXPECT_TRUE(e.process(15));  // t = 20 ms: half way up the attack
  EXPECT_EQ(e.stage, EnvelopeStage::Attack);
  EXPECT_NEAR(e.value, 0.5, 1e-6);
  EXPECT_NEAR(e.priority, 3.5, 1e-6);
  e.process(20);  // 40 ms: hold
  EXPECT_EQ(e.stage, EnvelopeStage::Hold);
  EXPECT_EQ(e.value, 1.0f);
  e.process(110);  // 150 ms: 90 ms into the decay
  EXPECT_EQ(e.stage, EnvelopeStage::Decay);
  // The decay time is the time to fall by about 80 dB, since exp(-9.226) is about 0.0001, and not
  // the time to reach the sustain level. At 90 ms of 1 s the level is about 0.436, and it meets
  // the sustain of 0.1 after about 250 ms.
  EXPECT_NEAR(e.value, std::exp(-9.226 * 0.090), 1e-6);
  e.process(1000);  // long past: held at the sustain level
  EXPECT_FLOAT_EQ(e.value, 0.1f);
  EXPECT_NEAR(e.priority, 1.1, 1e-6);
  e.release();
  // The release falls from the level reached, here 0.1, with the same exponential shape. 20 ms is
  // a fifth of the 100 ms release, so the level is 0.1 * exp(-1.845), about 0.016, and process
  // still reports a live voice.
  EXPECT_TRUE(e.process(20));
  EXPECT_NEAR(e.value, 0.1 * std::exp(-9.226 * 0.2), 1e-6);
  EXPECT_NEAR(e.priority, e.value, 1e-9);
  EXPECT_FALSE(e.process(30)) << "80 dB below the release level is inaudible";

  // A skipped stage: a chunk that jumps past attack and hold lands in the decay.
  VolumeEnvelope fast;
  // Delay, attack and hold last one frame each, so the decay starts at frame 3 and the single
  // chunk of 10 crosses three boundaries.
  fast.start(1000, 0.001, 0.001, 0.001, 1.0, 0.5f, 0.1);
  fast.process(10);
  EXPECT_EQ(fast.stage, EnvelopeStage::Decay);
}

TEST(Sf2Voice, ReleaseTimesAndSustainFromGenerators) {
  // Returns the voice by value, because the synth goes out of scope with the lambda. Read only
  // plain fields from the copy.
  auto voice_of = [](GenList gens) {
    auto synth = make_synth(font_with(gens));
    synth->handle_midi(0, 0x90, 60, 127);
    return synth->voices().voices[0];
  };
  // releaseVolEnv -12000 (about 1 ms) is lengthened to 10 ms; the modulation envelope's isn't.
  const SynthVoice v = voice_of({{30, -12000}});
  EXPECT_NEAR(v.vol_env.release_slope, -9.226 / 0.01, 1e-9);
  EXPECT_NEAR(v.mod_env.release_slope, 1 / std::exp2(-10.0), 1e-6);
  // sustainVolEnv 200 cB = -20 dB; sustainModEnv 250 = 25 % down.
  const SynthVoice s = voice_of({{37, 200}, {29, 250}});
  EXPECT_NEAR(s.vol_env.sustain_level, 0.1, 1e-6);
  EXPECT_NEAR(s.mod_env.sustain_level, 0.75, 1e-6);
  // keynumToVolEnvDecay 100 on key 72 shortens the decay by 2^(-12 x 100 / 1200) = 1/2.
  auto synth = make_synth(font_with({{36, 0}, {40, 100}}));
  synth->handle_midi(0, 0x90, 72, 127);
  // A decay of 0 timecents is 1 s and key 72 halves it, so the slope doubles to about -18.45 per
  // second.
  EXPECT_NEAR(synth->voices().voices[0].vol_env.decay_slope, -9.226 / 0.5, 1e-9);
}

TEST(Sf2Voice, ModulationEnvelopeIsStraightLines) {
  ModulationEnvelope m;
  // No delay and no hold: the attack fills the first 10 ms, and the 100 ms decay follows at once.
  m.start(1000, 0.0, 0.010, 0.0, 0.100, 0.5f, 0.200);
  m.process(5);
  EXPECT_NEAR(m.value, 0.5, 1e-6);
  m.process(55);  // 60 ms: 50 ms into a 100 ms decay from 1 towards 0
  EXPECT_NEAR(m.value, 0.5, 1e-6);
  // At 70 ms the line from 1 towards 0 would stand at 0.4, so this step shows that the sustain
  // level of 0.5 stops it.
  m.process(10);
  EXPECT_FLOAT_EQ(m.value, 0.5f) << "held at the sustain level";
  m.release();  // 70 ms; ends 200 ms later
  // The release scales the sustain level by the share of time left: 100 of 200 ms gives 0.5 * 0.5
  // = 0.25. The next step ends at 320 ms, past the end at 270 ms, and must stop at 0 and not go
  // below it.
  m.process(100);
  EXPECT_NEAR(m.value, 0.25, 1e-6);
  m.process(150);
  EXPECT_EQ(m.value, 0.0f);
}

TEST(Sf2Voice, LfoIsATriangleAfterItsDelay) {
  Lfo l;
  // A delay of 100 ms and a wave of 1 Hz. The first 50 frames lie wholly inside the delay.
  l.start(1000, 0.1, 1.0);
  l.process(50);
  EXPECT_EQ(l.value, 0.0f);
  // From 50 ms on: 0.125, 0.25, 0.75 and 1 s into a wave of 1 s.
  const std::vector<std::pair<int, float>> steps = {{175, 0.5f}, {125, 1.0f}, {500, -1.0f}, {250, 0.0f}};
  for (auto [n, want] : steps) {
    l.process(n);
    EXPECT_NEAR(l.value, want, 1e-5);
  }
  Lfo off;
  // A frequency of 0.001 Hz would take 1000 s for a wave. Such an LFO switches itself off and adds
  // nothing.
  off.start(1000, 0.0, 0.001);
  off.process(500);
  EXPECT_FALSE(off.active);
  EXPECT_EQ(off.value, 0.0f);
}

TEST(Sf2Voice, FilterPassesAtHighCutoffAndFollowsTheInput) {
  LowPassFilter f;
  f.sample_rate = 1000;
  // Just under half the sample rate of 1000 the filter turns itself off and samples pass
  // unchanged.
  f.set_low_pass(499.0f, 1.0f);
  EXPECT_FALSE(f.active);
  float block[4] = {0.1f, -0.2f, 0.3f, 0.4f};
  f.process(block, 4);
  EXPECT_EQ(block[2], 0.3f);
  // An inactive filter still records the last inputs and outputs. Without that, switching it on in
  // the middle of a note would start from stale history and could click.
  EXPECT_EQ(f.x1, 0.4f);
  EXPECT_EQ(f.x2, 0.3f);
  EXPECT_EQ(f.y1, 0.4f);
  float one = 0.7f;
  // A block of one sample is the edge case for the history: x2 has to come from the old x1, since
  // the block holds no second sample to take it from.
  f.process(&one, 1);
  EXPECT_EQ(f.x1, 0.7f);
  EXPECT_EQ(f.x2, 0.4f);
  f.set_low_pass(100.0f, 1.0f);
  EXPECT_TRUE(f.active);
  // A low-pass passes DC: a constant input settles at the same value.
  float dc[400];
  std::fill(std::begin(dc), std::end(dc), 0.5f);
  // Drops the history left by the blocks above, so the constant input starts from silence and has
  // 400 samples to settle.
  f.clear();
  f.process(dc, 400);
  EXPECT_NEAR(dc[399], 0.5f, 1e-4);
  // And cuts far above its cutoff.
  auto synth_out = [](GenList gens) {
    auto synth = make_synth(load(simple_font({sine_sample(4, 2000)}, {gens})));
    synth->handle_midi(0, 0x90, 60, 127);
    Stereo s = render(*synth, 4000);
    return rms(s.left, 2000);
  };
  EXPECT_LT(synth_out({{54, 1}, {8, 5000}, {9, 0}}), 0.05 * synth_out({{54, 1}}));
}

TEST(Sf2Voice, AGroupOfFiltersGivesEachFiltersOwnOutput) {
  // Eight filters of different cutoffs and states, run one by one and as a group, over chunk
  // lengths that leave every remainder of four.
  for (std::size_t n : {1u, 3u, 4u, 7u, 64u, 65u}) {
    LowPassFilter alone[LowPassFilter::kGroup], grouped[LowPassFilter::kGroup];
    std::vector<float> a(LowPassFilter::kGroup * n), g;
    for (std::size_t k = 0; k < LowPassFilter::kGroup; ++k) {
      alone[k].sample_rate = 48000;
      alone[k].set_low_pass(200.0f * static_cast<float>(k + 1), 1.0f + 0.5f * static_cast<float>(k));
      // Start values other than zero, for all but the first filter, show that the group loads each
      // filter's own history.
      alone[k].x1 = 0.1f * static_cast<float>(k), alone[k].y2 = -0.05f * static_cast<float>(k);
      // The copy is taken before either path runs, so both start with equal coefficients and
      // history.
      grouped[k] = alone[k];
      for (std::size_t i = 0; i < n; ++i) a[k * n + i] = std::sin(0.3f * static_cast<float>(i * (k + 1)));
    }
    // Filtering works in place, so the grouped run needs its own copy of the input before the
    // first path overwrites it.
    g = a;
    LowPassFilter* filters[LowPassFilter::kGroup];
    float* blocks[LowPassFilter::kGroup];
    for (std::size_t k = 0; k < LowPassFilter::kGroup; ++k) {
      alone[k].process(a.data() + k * n, n);
      filters[k] = &grouped[k];
      blocks[k] = g.data() + k * n;
    }
    LowPassFilter::process_group(filters, blocks, n);
    // Equality is exact on purpose: the group must do the same arithmetic as a single filter, so
    // that a voice sounds the same whether or not it is filtered in a group.
    EXPECT_EQ(a, g) << n << " samples";
    // The history must match as well as the samples, since the next chunk continues from it.
    for (std::size_t k = 0; k < LowPassFilter::kGroup; ++k) {
      EXPECT_EQ(alone[k].x1, grouped[k].x1) << k;
      EXPECT_EQ(alone[k].x2, grouped[k].x2) << k;
      EXPECT_EQ(alone[k].y1, grouped[k].y1) << k;
      EXPECT_EQ(alone[k].y2, grouped[k].y2) << k;
    }
  }
}

TEST(Sf2Voice, GeneratorsOutsideTheFormatKeepTheOutputFinite) {
  struct Case {
    const char* what;
    GenList gens;
    double peak;  // the loudest sample allowed
  };
  // The amounts lie outside the format's ranges: resonances below 0 dB, and tremolo depths that
  // would overflow if they were turned into a gain unchecked. Generator 22 at 1000 makes the
  // tremolo LFO run at about 14.6 Hz, so the render covers many swings.
  const std::vector<Case> cases = {
      {"resonance of -1.5 dB", {{9, -15}, {8, 11000}}, 2},
      {"resonance of -1.4 dB", {{9, -14}, {8, 8000}}, 2},
      {"resonance of -1.4 dB, low cutoff", {{9, -14}, {8, 6000}}, 2},
      {"resonance of -20 dB", {{9, -200}, {8, 8000}}, 2},
      {"tremolo of 800 dB", {{13, 8000}, {22, 1000}}, 1},
      {"tremolo of the largest amount", {{13, 32767}, {22, 1000}}, 1},
  };
  for (const Case& c : cases) {
    GenList gens = c.gens;
    // Looping keeps the note sounding for the whole render, which leaves an unstable filter time
    // to grow.
    gens.emplace_back(54, 1);
    auto synth = make_synth(font_with(gens));
    synth->handle_midi(0, 0x90, 60, 127);
    Stereo s = render(*synth, 44100);
    double peak = 0;
    for (float v : s.left) {
      // This check has to come before the peak. std::max(peak, NaN) returns peak, so a NaN would
      // go unnoticed in the comparison below.
      ASSERT_TRUE(std::isfinite(v)) << c.what;
      peak = std::max(peak, static_cast<double>(std::fabs(v)));
    }
    EXPECT_LT(peak, c.peak) << c.what;
  }
}

TEST(Sf2Voice, ExclusiveClassesShareOneVoicePerChannel) {
  // Generator 57 puts the region in class 4. The second note replaces the first at once, with no
  // render between, while the same class on channel 1 gets a voice of its own. Without a class
  // both notes sound.
  auto synth = make_synth(font_with({{57, 4}, {54, 1}}));
  synth->handle_midi(0, 0x90, 60, 100);
  synth->handle_midi(0, 0x90, 62, 100);
  EXPECT_EQ(synth->active_voice_count(), 1u);
  EXPECT_EQ(synth->voices().voices[0].key, 62);
  synth->handle_midi(1, 0x90, 62, 100);
  EXPECT_EQ(synth->active_voice_count(), 2u);
  auto plain = make_synth(font_with({{54, 1}}));
  plain->handle_midi(0, 0x90, 60, 100);
  plain->handle_midi(0, 0x90, 62, 100);
  EXPECT_EQ(plain->active_voice_count(), 2u);
}

TEST(Sf2Voice, AStereoPairOfOneExclusiveClassSoundsBothSides) {
  // Two regions of one note, panned hard left and right, in class 1 (a hi-hat, say).
  auto synth = make_synth(load(simple_font({sine_sample(100, 20), sine_sample(100, 20)},
                                           {{{54, 1}, {57, 1}, {17, -500}}, {{54, 1}, {57, 1}, {17, 500}}})));
  synth->handle_midi(0, 0x90, 42, 100);
  ASSERT_EQ(synth->active_voice_count(), 2u);
  Stereo s = render(*synth, 2048);
  EXPECT_GT(rms(s.left, 1024), 0.01);
  EXPECT_GT(rms(s.right, 1024), 0.01);
  EXPECT_NEAR(rms(s.left, 1024), rms(s.right, 1024), 1e-4);

  // The next note of the class takes both voices of the last one.
  synth->handle_midi(0, 0x90, 46, 100);
  ASSERT_EQ(synth->active_voice_count(), 2u);
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(synth->voices().voices[i].key, 46);
  // Different pans show that the two regions took one voice each and did not both end up in the
  // same one.
  EXPECT_NE(synth->voices().voices[0].instrument_pan, synth->voices().voices[1].instrument_pan);
}

TEST(Sf2Voice, StealingTakesTheQuietestThenTheOldest) {
  // Long hold so every voice sits in its hold stage (priority 3).
  auto fresh = [] {
    // The last argument allows 8 voices, so the ninth note must steal. A hold of 8000 timecents is
    // about 100 s, far longer than the test. Rendering one block of 64 after each note gives the
    // voices different ages, with key 40 the oldest.
    auto synth = make_synth(font_with({{54, 1}, {35, 8000}}), 44100, 64, 8);
    for (int k = 0; k < 8; ++k) {
      synth->handle_midi(0, 0x90, 40 + k, 100);
      render(*synth, 64);
    }
    return synth;
  };
  auto keys = [](const Synthesizer& s) {
    std::vector<int> out;
    for (std::size_t i = 0; i < s.active_voice_count(); ++i) out.push_back(s.voices().voices[i].key);
    // Sorted because the order of voices in the table is not what is being tested.
    std::sort(out.begin(), out.end());
    return out;
  };
  {
    auto s = fresh();
    s->handle_midi(0, 0x90, 90, 100);
    EXPECT_EQ(keys(*s), (std::vector<int>{41, 42, 43, 44, 45, 46, 47, 90})) << "the longest played";
  }
  {
    auto s = fresh();
    // Key 45 is younger than keys 40 to 44, so its loss shows that priority counts before age.
    s->handle_midi(0, 0x80, 45, 0);
    render(*s, 128);  // 45 releases
    s->handle_midi(0, 0x90, 90, 100);
    EXPECT_EQ(keys(*s), (std::vector<int>{40, 41, 42, 43, 44, 46, 47, 90})) << "a releasing voice first";
  }
  {
    auto s = fresh();
    s->handle_midi(1, 0x90, 50, 100);  // takes 40's voice, on a channel of its own
    s->handle_midi(0, 0x80, 41, 0);
    render(*s, 128);             // 41 releases
    sf2_fade_channel(*s, 1, 0);  // 50 is silent from now on, though the newest
    s->handle_midi(0, 0x90, 90, 100);
    // Key 41 survives although it is releasing, because the faded channel's voice goes first.
    EXPECT_EQ(keys(*s), (std::vector<int>{41, 42, 43, 44, 45, 46, 47, 90})) << "a silent voice before a releasing one";
  }
}

TEST(Sf2Voice, OscillatorLoopsAndEnds) {
  // A ramp of 10 samples: loop 2..6, end at 10.
  std::vector<std::int16_t> data;
  // Two samples follow the end at 10, so that interpolating from the last one, index 9, still
  // reads inside the vector.
  for (int i = 0; i < 12; ++i) data.push_back(static_cast<std::int16_t>(i * 1000));
  Oscillator o;
  o.start_at(data.data(), 1000, 1000, 0, 10, 2, 6, 60, 0, 1, LoopMode::Continuous);
  float out[12];
  EXPECT_TRUE(o.process(out, 12, 60, 0));
  // A ramp value of i * 1000 comes out as i * 1000 / 32768, and the factor 32.768 turns it back
  // into i. The loop end is exclusive: after 5 comes 2, never 6.
  const float want[12] = {0, 1, 2, 3, 4, 5, 2, 3, 4, 5, 2, 3};
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(out[i] * 32.768f, want[i], 1e-4) << i;

  // A pitch far above the root on a short loop still reads inside the loop.
  o.start_at(data.data(), 1000, 1000, 0, 10, 2, 6, 60, 0, 1, LoopMode::Continuous);
  // 87.6 semitones up is a step of about 158 samples over a loop of 4, so one step skips many
  // whole loops. 5 is the largest value inside the loop.
  EXPECT_TRUE(o.process(out, 12, 60, 12 * 7.3f));
  for (float v : out) EXPECT_LE(v * 32.768f, 5.0f + 1e-3);

  // Not looping: zeros after the end, and the end is reported at the next block's start.
  o.start_at(data.data(), 1000, 1000, 0, 10, 2, 6, 60, 0, 1, LoopMode::NoLoop);
  float tail[8];
  EXPECT_TRUE(o.process(tail, 8, 72, 0));  // two samples a step: 0, 2, 4, 6, 8, then zeros
  EXPECT_NEAR(tail[4] * 32.768f, 8, 1e-4);
  EXPECT_EQ(tail[5], 0.0f);
  EXPECT_FALSE(o.process(tail, 8, 72, 0));

  // Loop until note off: loops while held, then plays through to the end.
  o.start_at(data.data(), 1000, 1000, 0, 10, 2, 6, 60, 0, 1, LoopMode::LoopUntilNoteOff);
  o.process(out, 12, 60, 0);
  // The 12 samples so far end on 3 in the loop. Release only lifts the loop, so playback goes on
  // with 4, reaches 9 and then falls silent.
  o.release();
  float rest[8];
  EXPECT_TRUE(o.process(rest, 8, 60, 0));
  EXPECT_NEAR(rest[0] * 32.768f, 4, 1e-4);
  EXPECT_NEAR(rest[5] * 32.768f, 9, 1e-4);
  EXPECT_EQ(rest[6], 0.0f);
}

// Sample by sample, checking the end and the loop at every step: what the oscillator's
// runs between those points must reproduce.
std::vector<float> oscillator_reference(const std::vector<std::int16_t>& data, std::int64_t position, std::int64_t step,
                                        std::int32_t end, std::int32_t loop_start, std::int32_t loop_end, bool looping,
                                        std::size_t n) {
  std::vector<float> out(n, 0.0f);
  const std::int64_t length = loop_end - loop_start;
  for (std::size_t t = 0; t < n; ++t) {
    if (looping && position >= std::int64_t{loop_end} << 24)
      position -= (length << 24) * ((position - (std::int64_t{loop_end} << 24)) / (length << 24) + 1);
    const std::int64_t index = position >> 24;
    if (!looping && index >= end) break;
    std::int64_t next = index + 1;
    // The last sample of the loop blends into the first one, not into the sample stored after the
    // loop.
    if (looping && next >= loop_end) next -= length;
    const std::int64_t v = (std::int64_t{data[index]} << 24) + (position & 0xFFFFFF) * (data[next] - data[index]);
    // 2^-39 removes the 24 fraction bits and the 15 bits of sample scale together. The sum stays
    // in integers that a double holds exactly, so rounding happens once, in the cast to float.
    out[t] = static_cast<float>(static_cast<double>(v) * 0x1p-39);
    position += step;
  }
  return out;
}

TEST(Sf2Voice, OscillatorRunsMatchASampleBySampleWalk) {
  std::vector<std::int16_t> data;
  // Neighbouring values jump across the 16-bit range, so reading a wrong index changes the result
  // clearly.
  for (int i = 0; i < 64; ++i) data.push_back(static_cast<std::int16_t>(((i * 7919) % 65536) - 32768));
  struct Case {
    const char* what;
    double semitones;  // from the root, at equal rates: the step is 2^(x/12) samples
    std::int32_t loop_start, loop_end;
    LoopMode mode;
  };
  const Case cases[] = {
      {"a slow step through a long loop", -7.3, 8, 60, LoopMode::Continuous},
      {"a step of just over one sample", 0.05, 8, 60, LoopMode::Continuous},
      {"a fast step on a loop of two samples", 19.0, 30, 32, LoopMode::Continuous},
      {"steps wider than the loop", 40.0, 30, 33, LoopMode::Continuous},
      {"no loop: zeros after the end", 3.1, 8, 60, LoopMode::NoLoop},
  };
  for (const Case& c : cases) {
    Oscillator o;
    o.start_at(data.data(), 1000, 1000, 2, 62, c.loop_start, c.loop_end, 60, 0, 1, c.mode);
    // The pitch goes through float first because process takes a float. A step computed from the
    // double could differ in its lowest bits, and the error would grow with each sample.
    const auto step =
        static_cast<std::int64_t>(std::exp2(static_cast<double>(static_cast<float>(c.semitones)) / 12.0) * 16777216.0);
    // Read before the first process call, which moves the position.
    const std::int64_t position = o.position;
    std::vector<float> got;
    for (std::size_t chunk : {5u, 64u, 1u, 30u}) {
      std::vector<float> part(chunk);
      // Only the case without a loop stops here. It steps about 1.196 samples from 2 towards 62
      // and has 51 samples to play, so it ends inside the chunk of 64 and the next call reports
      // the end. Then 69 samples are compared, zeros included.
      if (!o.process(part.data(), chunk, 60, static_cast<float>(c.semitones))) break;
      got.insert(got.end(), part.begin(), part.end());
    }
    const auto want = oscillator_reference(data, position, step, 62, c.loop_start, c.loop_end,
                                           c.mode != LoopMode::NoLoop, got.size());
    EXPECT_EQ(got, want) << c.what;
  }
}

TEST(Sf2Voice, HoldPedalAndMinimumLengthDelayTheRelease) {
  // Blocks of 8 frames let the test stop close to either side of the minimum length.
  auto synth = make_synth(font_with({{54, 1}}), 44100, 8);
  const SynthVoice& v = synth->voices().voices[0];
  synth->handle_midi(0, 0x90, 60, 100);
  synth->handle_midi(0, 0x80, 60, 0);
  render(*synth, 80);  // 80 of the 88 frames of the minimum length
  EXPECT_EQ(v.state, VoiceState::ReleaseRequested);
  render(*synth, 16);
  EXPECT_EQ(v.state, VoiceState::Released);

  synth->handle_midi(0, 0xB0, 64, 127);
  synth->handle_midi(0, 0x90, 62, 100);
  render(*synth, 200);
  synth->handle_midi(0, 0x80, 62, 0);
  // 600 frames is well past the minimum length, so only the pedal can still hold the release back.
  render(*synth, 400);
  // The newest voice is the last active one. Its index depends on whether the first note has died
  // away by now, so it is taken from the count.
  const auto& held = synth->voices().voices[synth->active_voice_count() - 1];
  EXPECT_EQ(held.key, 62);
  EXPECT_EQ(held.state, VoiceState::ReleaseRequested);
  synth->handle_midi(0, 0xB0, 64, 0);
  render(*synth, 8);
  EXPECT_EQ(held.state, VoiceState::Released);
}

TEST(Sf2Voice, AShortSampleEndsItsVoice) {
  // At 32 kHz the highest cutoff lies above the band, so the filter is off and the zeros after
  // the sample stay zeros.
  auto synth = make_synth(load(simple_font({sine_sample(10, 5)}, {{{8, 13500}}})), 32000, 64);
  synth->handle_midi(0, 0x90, 60, 127);
  Stereo s = render(*synth, 64);  // 50 samples at 44.1 kHz in 37 frames, then zeros
  EXPECT_EQ(synth->active_voice_count(), 1u);
  EXPECT_EQ(s.left[63], 0.0f);
  // This block begins after the end of the sample, so the oscillator reports the end and the voice
  // is removed, though no note-off was sent.
  render(*synth, 64);
  EXPECT_EQ(synth->active_voice_count(), 0u);
}

}  // namespace
}  // namespace quav::sf2_synth::testing
