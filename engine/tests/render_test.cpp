/*
 * Checks the master stage, the slicing of periods, the clock, the command limits and the channel
 * gain ramps by rendering offline and reading samples, anchors or engine state. Small synthesizers
 * with known output fill the bank, so expected samples can be worked out: a source value is
 * multiplied by kMasterGain, then the limiter holds it at 0.8. The engine owns a bank once it is
 * pushed, and some tests keep a raw pointer to change its output between periods. Commands take
 * effect in a later period, so a period call comes before the check.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/engine_state.hpp"
#include "engine/tests/support.hpp"

namespace quav::engine {
namespace {

using testing::FakeSynth;
using testing::request;
using testing::Rig;

// A synthesizer that outputs a constant, or whatever a test asks for.
class ConstSynth : public GmSynthesizer {
 public:
  explicit ConstSynth(float l, float r) : l_(l), r_(r) {}
  void midi(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t) override {}
  void set_channel_gain(std::uint8_t, float) override {}
  void fade_channel(std::uint8_t, std::uint32_t) override {}
  void fade_all_voices(std::uint32_t) override {}
  void silence_voices() override {}
  // Overwrites both buffers instead of adding to them, and records the number of calls and the
  // largest block for the slicing test.
  void render(float* l, float* r, std::size_t n) override {
    for (std::size_t i = 0; i < n; ++i) {
      l[i] = l_;
      r[i] = r_;
    }
    ++renders;
    sizes_max = std::max(sizes_max, n);
  }
  std::size_t active_voices() const override { return 0; }
  // Public so that a test can change the output between two periods.
  float l_, r_;
  int renders = 0;
  std::size_t sizes_max = 0;
};

std::unique_ptr<GmBank> const_bank(float l, float r, ConstSynth** out = nullptr) {
  auto b = std::make_unique<GmBank>();
  auto s = std::make_unique<ConstSynth>(l, r);
  // Lends the caller a raw pointer, valid while the bank lives; ownership then moves into the
  // bank.
  if (out) *out = s.get();
  b->synthesizers.push_back(std::move(s));
  // Has to match the output rate, since a bank at another rate is not played.
  b->rate = 48000;
  return b;
}

TEST(MasterStage, MapsLeftAndRightOntoTheDeviceChannels) {
  struct Case {
    std::uint16_t channels;
    std::vector<float> frame;
  };
  const float g = kMasterGain;
  // Mono gets the mean of left and right, (0.01 + 0.03) / 2 = 0.02; with six channels the first
  // two get left and right and the other four the mean.
  for (const Case& c : {Case{1, {0.02f * g}}, Case{2, {0.01f * g, 0.03f * g}},
                        Case{6, {0.01f * g, 0.03f * g, 0.02f * g, 0.02f * g, 0.02f * g, 0.02f * g}}}) {
    OfflineRenderer r(48000, c.channels);
    (void)r.push(EngineCommand::set_gm_bank(const_bank(0.01f, 0.03f)));
    r.period(16);
    for (std::size_t ch = 0; ch < c.channels; ++ch) EXPECT_NEAR(r.audio[15 * c.channels + ch], c.frame[ch], 1e-6);
  }
}

TEST(MasterStage, TheLimiterHoldsPeaksAt08AndReleasesSlowly) {
  OfflineRenderer r(48000, 2);
  ConstSynth* syn = nullptr;
  (void)r.push(EngineCommand::set_gm_bank(const_bank(1.6f / kMasterGain, 0, &syn)));
  // Dividing by the master gain cancels it, so the limiter sees 1.6 and needs a gain of 0.8 / 1.6
  // = 0.5 on the very first frame.
  r.period(1);
  EXPECT_NEAR(r.audio[0], 0.8f, 1e-6);
  EXPECT_NEAR(1 - r.state().limiter_gain, 0.5, 1e-6);
  syn->l_ = 0;
  // 4800 frames are 0.1 s, one time constant, so the reduction shrinks from 0.5 to 0.5 / e, about
  // 0.184.
  r.period(4800);
  EXPECT_NEAR(1 - r.state().limiter_gain, 0.5 * std::exp(-1.0), 1e-4);  // 0.1 s time constant
  (void)r.push(EngineCommand::set_volume(0));
  syn->l_ = 1;
  r.period(100);
  EXPECT_EQ(r.audio.back(), 0.0f);
}

// A synthesizer whose output starts at `start` and is multiplied by `factor` every frame.
class DecayingSynth : public ConstSynth {
 public:
  DecayingSynth(float start, float factor) : ConstSynth(start, start), factor_(factor) {}
  void render(float* l, float* r, std::size_t n) override {
    for (std::size_t i = 0; i < n; ++i) {
      l[i] = l_;
      r[i] = -l_;
      // Advances the inherited level itself, so the decay runs on from one call to the next.
      l_ *= factor_;
    }
  }
  float factor_;
};

// However far past full scale a source goes (an amp model with absurd weights, say), the frame
// that sets the gain leaves at exactly 0.8 and nothing after it gets above that.
TEST(MasterStage, NoPeakFrom1To1e30PassesTheLimiter) {
  // Eight steps per decade: k = 8 gives a peak of 10 and k = 240 gives 1e30.
  for (int k = 0; k <= 30 * 8; ++k) {
    const float peak = std::pow(10.0f, static_cast<float>(k) / 8);
    OfflineRenderer r(48000, 2);
    ConstSynth* syn = nullptr;
    (void)r.push(EngineCommand::set_gm_bank(const_bank(peak / kMasterGain, -0.5f * peak / kMasterGain, &syn)));
    r.period(64);
    EXPECT_NEAR(r.audio[0], 0.8f, 1e-6) << "peak " << peak;
    // One gain serves both channels, so the right one keeps its ratio of -0.5 to the left.
    EXPECT_NEAR(r.audio[1], -0.4f, 1e-6) << "peak " << peak;
    // then a step down by a factor of ten, which the release lets through only slowly
    syn->l_ /= 10;
    syn->r_ /= 10;
    r.period(4800);
    float most = 0;
    for (float v : r.audio) most = std::max(most, std::fabs(v));
    EXPECT_LE(most, 0.8f) << "peak " << peak;
  }
  // A burst that dies away from 1e30 to silence in a second: every level on the way through.
  OfflineRenderer r(48000, 2);
  auto bank = std::make_unique<GmBank>();
  // The factor is the 48000th root of 1e-31, so one second takes the level from 1e30 down to about
  // 0.1, a small step each frame.
  bank->synthesizers.push_back(std::make_unique<DecayingSynth>(1e30f / kMasterGain, std::pow(1e-31f, 1.0f / 48000)));
  bank->rate = 48000;
  (void)r.push(EngineCommand::set_gm_bank(std::move(bank)));
  r.period(48000);
  float most = 0;
  std::size_t at = 0;
  for (std::size_t i = 0; i < r.audio.size(); ++i)
    if (std::fabs(r.audio[i]) > most) most = std::fabs(r.audio[i]), at = i;
  EXPECT_LE(most, 0.8f) << "at frame " << at / 2;
  EXPECT_NEAR(std::fabs(r.audio[0]), 0.8f, 1e-6);
}

TEST(MasterStage, ALoneClickOrDrumHitPassesWithoutPumpingTheLimiter) {
  // A metronome click, or one built-in drum hit at full velocity, over a drone at gain 1:
  // the limiter may touch the peak but must not duck the drone for long after it.
  struct Case {
    const char* what;
    int sample;  // -1: a metronome click
  };
  for (Case c : {Case{"click", -1}, Case{"kick", 36}, Case{"snare", 38}, Case{"closed hat", 42}, Case{"open hat", 46},
                 Case{"crash", 49}}) {
    OfflineRenderer r(48000, 2);
    (void)r.push(EngineCommand::set_drone(1, 1.0f, 57));
    MetronomeSettings m;
    m.bpm = 30;
    m.muted = 1;  // it keeps the drone sounding
    (void)r.push(EngineCommand::metronome_start(1, m));
    r.period(4800);  // the drone fades in
    float peak = 0, reduction = 0;
    // Starts the sound directly in the engine state, at the frame the next period begins with, so
    // it opens the measured window.
    if (c.sample < 0)
      start_click(r.state().mixer, r.state().frame_counter, kAccentClick, 1.0f);
    else
      play_beat_hit(r.state(), r.state().frame_counter, static_cast<std::uint8_t>(c.sample), 127);
    // The peak is taken over every sample of 100 ms, but the gain is read once every 10 ms, so a
    // dip that recovers within a period is not fully seen.
    for (int i = 0; i < 10; ++i) {
      const std::size_t from = r.audio.size();
      r.period(480);
      for (std::size_t k = from; k < r.audio.size(); ++k) peak = std::max(peak, std::fabs(r.audio[k]));
      reduction = std::max(reduction, static_cast<float>(1 - r.state().limiter_gain));
    }
    EXPECT_GT(peak, 0.5f) << c.what << " is heard over the drone";
    // A reduction of 0.25 is a gain of 0.75, about 2.5 dB.
    EXPECT_LT(reduction, 0.25f) << c.what << " ducks everything else by " << -20 * std::log10(1 - reduction) << " dB";
  }
}

TEST(MasterStage, NonFiniteSourceOutputNeverReachesTheDevice) {
  OfflineRenderer r(48000, 2);
  ConstSynth* syn = nullptr;
  (void)r.push(EngineCommand::set_gm_bank(
      const_bank(std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), &syn)));
  r.period(64);
  // Back to ordinary values: a limiter that had taken in NaN or infinity would still spoil this
  // period.
  syn->l_ = syn->r_ = 0.01f;
  r.period(64);
  for (float v : r.audio) EXPECT_TRUE(std::isfinite(v));
  EXPECT_NEAR(r.audio.back(), 0.01f * kMasterGain, 1e-5) << "the limiter is not poisoned";
}

TEST(RenderPeriod, LongPeriodsAreCutIntoSlicesOfTheBusLength) {
  OfflineRenderer r(48000, 2);
  ConstSynth* syn = nullptr;
  (void)r.push(EngineCommand::set_gm_bank(const_bank(0.01f, 0.01f, &syn)));
  auto sampler = std::make_unique<testing::FakeSampler>(48000);
  testing::FakeSampler* sm = sampler.get();
  (void)r.push(EngineCommand::set_sampler(std::move(sampler)));
  r.period(10000);
  // The sampler is called once per slice, the synthesizer once per block of at most 1024: the last
  // 1808 frames make blocks of 1024 and 784.
  EXPECT_EQ(sm->slices, 3);
  EXPECT_EQ(syn->renders, 4 + 4 + 2);  // slices of 4096, 4096 and 1808 frames, in synth blocks of 1024
  EXPECT_EQ(syn->sizes_max, 1024u);
  EXPECT_EQ(r.state().frame_counter, 10000u);
  EXPECT_EQ(r.audio.size(), 20000u);
}

// One script of commands (each sent at a frame every period length below divides) under
// several period lengths: notes, onsets, jumps and audio must not depend on how the device
// cuts the stream.
struct ScriptOutcome {
  std::vector<float> audio;
  std::vector<std::pair<std::uint64_t, int>> notes;        // frame, key
  std::vector<std::tuple<std::uint64_t, int, int>> marks;  // frame, beat, bar of jumps, onsets and ends
};

ScriptOutcome render_script(std::size_t period) {
  Rig rig;
  LoadRequest q = request({{0, 100}, {7680, 140}}, {}, 0);
  // A note every 320 ticks, 94 in all, going round channels 0 to 2 and keys 60 to 71.
  for (std::uint64_t t = 0; t < 30000; t += 320) {
    const auto ch = static_cast<std::uint8_t>(t / 320 % 3), key = static_cast<std::uint8_t>(60 + t / 320 % 12);
    q.events.push_back(testing::note_on(t, ch, key));
    q.events.push_back(testing::note_off(t + 300, ch, key));
  }
  for (std::uint64_t t = 0; t < 30000; t += 960) q.clicks.push_back({t, t % 3840 == 0});
  for (std::uint64_t t = 0; t < 30000; t += 3840) q.passes.push_back(t);
  rig.load(q);
  MetronomeSettings ramped;
  ramped.bpm = 97;
  ramped.has_ramp = true;
  ramped.ramp = {97, 130, 7, 1};
  ramped.countIn = 1;
  ramped.subdivision = 2;
  ramped.skipPercent = 35;
  ramped.accents = 0b101;
  ramped.beats = 5;
  MetronomeSettings triplet_beat;
  triplet_beat.bpm = 150;
  triplet_beat.sound = {1, 4};
  MetronomeSettings swing_beat;
  swing_beat.bpm = 88;
  swing_beat.sound = {1, 6};
  // The lambdas capture nothing, so they convert to plain function pointers and take the settings
  // as an argument. Every frame listed is a multiple of 24000, which all the period lengths used
  // divide, so each command arrives at the same frame in every run.
  const std::vector<std::pair<std::uint64_t, EngineCommand (*)(const MetronomeSettings*)>> script = {
      {0, [](const MetronomeSettings*) { return EngineCommand::set_click(1); }},
      {0, [](const MetronomeSettings*) { return EngineCommand::set_click_subdivision(2); }},
      {0, [](const MetronomeSettings*) { return EngineCommand::play_with_count_in(3, 1920, 450, 300); }},
      {96000, [](const MetronomeSettings*) { return EngineCommand::set_speed(1.3); }},
      {144000, [](const MetronomeSettings*) { return EngineCommand::set_loop(5000, 9000); }},
      {240000, [](const MetronomeSettings*) { return EngineCommand::set_speed(0.6); }},
      {312000, [](const MetronomeSettings*) { return EngineCommand::seek(2000); }},
      {360000, [](const MetronomeSettings*) { return EngineCommand::clear_loop(); }},
      {384000, [](const MetronomeSettings*) { return EngineCommand::pause(); }},
      {408000, [](const MetronomeSettings*) { return EngineCommand::play(); }},
      {480000, [](const MetronomeSettings* m) { return EngineCommand::metronome_start(12345, m[0]); }},
      {720000, [](const MetronomeSettings* m) { return EngineCommand::metronome_update(m[1]); }},
      {960000, [](const MetronomeSettings* m) { return EngineCommand::metronome_update(m[2]); }},
      {1200000, [](const MetronomeSettings*) { return EngineCommand::metronome_stop(); }},
      {1224000, [](const MetronomeSettings*) { return EngineCommand::play(); }},
  };
  const MetronomeSettings settings[] = {ramped, triplet_beat, swing_beat};
  std::size_t next = 0;
  // 1488000 is a multiple of every period length used, so all runs give the same number of
  // samples.
  while (rig.r.frames_rendered() < 1488000) {
    while (next < script.size() && script[next].first <= rig.r.frames_rendered())
      (void)rig.r.push(script[next++].second(settings));
    rig.r.period(period);
  }
  ScriptOutcome out;
  out.audio = std::move(rig.r.audio);
  for (const PositionAnchor& a : rig.r.anchors)
    if (a.jump || a.onset || a.ended) out.marks.emplace_back(a.frame, a.beat, static_cast<int>(a.bar));
  // Grouped by synthesizer, not merged by time; 0x90 is note-on and 0x80 note-off.
  for (const FakeSynth* synth : rig.bank.synths)
    for (const testing::Message& m : synth->log())
      if (m.status == 0x90 || m.status == 0x80) out.notes.emplace_back(m.frame, m.data1);
  return out;
}

TEST(RenderPeriod, TheSameScriptSoundsTheSameWhateverThePeriodLength) {
  const ScriptOutcome ref = render_script(480);
  // Guards against empty outcomes, which would compare equal.
  ASSERT_GT(ref.notes.size(), 100u);
  ASSERT_GT(ref.marks.size(), 30u);
  for (std::size_t period : {96u, 1000u, 8000u, 24000u}) {
    const ScriptOutcome got = render_script(period);
    EXPECT_EQ(got.notes, ref.notes) << period;
    EXPECT_EQ(got.marks, ref.marks) << period;
    // Fatal on a mismatch because the loop below indexes both buffers with one counter.
    ASSERT_EQ(got.audio.size(), ref.audio.size()) << period;
    std::size_t differing = 0;
    // Counts the samples that differ instead of failing on each, and allows 1e-5 for rounding.
    for (std::size_t i = 0; i < got.audio.size(); ++i) differing += std::fabs(got.audio[i] - ref.audio[i]) > 1e-5f;
    EXPECT_EQ(differing, 0u) << period;
  }
}

TEST(RenderPeriod, AGapOfASecondPausesWhatPlaysAndReportsTheGap) {
  Rig rig;
  rig.load(request({{0, 120}}, {}, 960 * 100));
  (void)rig.r.push(EngineCommand::play());
  rig.r.period(480, 0);
  rig.r.period(480, 10'000'000);
  rig.r.period(480, 1'210'000'000);  // 1.2 s after the last
  EXPECT_FALSE(rig.r.state().playing);
  const PositionAnchor& a = rig.r.anchors.back();
  EXPECT_TRUE(a.jump);
  // The stamps are 1200 ms apart and the period before accounts for 10 ms of that, which leaves
  // 1190.
  EXPECT_NEAR(a.gapMs, 1200 - 10, 1e-6);
  EXPECT_EQ(rig.r.state().gap, 0);

  OfflineRenderer idle;
  idle.period(480, 0);
  // With nothing playing, the same gap is neither reported nor counted as late.
  idle.period(480, 1'200'000'000);
  for (const auto& an : idle.anchors) EXPECT_EQ(an.gapMs, 0);
  EXPECT_EQ(idle.engine().stats->late.load(), 0u);
  idle.period(480, 1'220'000'000);  // twice the period length: only counted
  EXPECT_EQ(idle.engine().stats->late.load(), 1u);
}

TEST(RenderPeriod, AHeldEngineLockGivesSilenceAndChangesNothing) {
  OfflineRenderer r(48000, 2);
  (void)r.push(EngineCommand::set_gm_bank(const_bank(0.1f, 0.1f)));
  r.period(16);
  r.engine().block->lock();
  (void)r.push(EngineCommand::set_volume(0.5f));
  r.period(16);
  // The volume command stays queued and the frame counter stays at 16, although silent samples are
  // still delivered.
  EXPECT_EQ(r.audio.back(), 0.0f);
  EXPECT_EQ(r.state().frame_counter, 16u);
  r.engine().block->unlock();
  r.period(16);
  EXPECT_FLOAT_EQ(r.state().volume, 0.5f);
}

TEST(RenderPeriod, PublishesTheSharedClockAndTimesAnchors) {
  OfflineRenderer r(48000, 2, nullptr, 5'000'000'000);
  r.period(480, 0, 480);
  r.period(480, 10'000'000, 480);
  auto reading = r.engine().clock->read();
  ASSERT_TRUE(reading.has_value());
  EXPECT_EQ(reading->frame, 480u);
  // For the start of the second period: 5 s of base, 10 ms of stream time, and 480 frames of
  // latency, which are another 10 ms.
  EXPECT_EQ(reading->nanos, 5'020'000'000u);  // wall time plus the 10 ms to the play instant
  EXPECT_EQ(r.state().latency, 480u);
  (void)r.push(EngineCommand::set_speed(1));
}

TEST(Commands, ClampAndIgnoreOutOfRangeValues) {
  OfflineRenderer r;
  EngineState& s = r.state();
  (void)r.push(EngineCommand::set_speed(10));
  r.period(8);
  EXPECT_EQ(s.speed_scale, 4);
  (void)r.push(EngineCommand::set_speed(0.01));
  (void)r.push(EngineCommand::set_speed(std::nan("")));
  r.period(8);
  // 0.01 is raised to the lower limit of 0.05; the NaN after it is ignored and leaves that value.
  EXPECT_EQ(s.speed_scale, 0.05);
  (void)r.push(EngineCommand::set_channel_gain(64, 1.5f));
  (void)r.push(EngineCommand::set_channel_gain(3, 3.0f));
  (void)r.push(EngineCommand::set_volume(std::numeric_limits<float>::infinity()));
  r.period(8);
  // 3.0 is lowered to the limit of 2. Channels run from 0 to 63, so the command for 64 is ignored,
  // as is the infinite volume.
  EXPECT_EQ(s.channel_gains[3], 2.0f);
  EXPECT_EQ(s.volume, 1.0f);
  (void)r.push(EngineCommand::set_drone(1, 0.5f, 81));
  r.period(8);
  // Key 81 is an octave above the A at 440 Hz, hence 880; the increment is in radians per frame.
  EXPECT_NEAR(s.drone.increment, 2 * M_PI * 880 / 48000, 1e-12);
  EXPECT_EQ(s.drone.gain.current, 0.5f);  // set at once while silent
  EXPECT_EQ(s.drone.level.target, 0.0f);  // nothing plays yet
  (void)r.push(EngineCommand::pause());
  const std::size_t before = r.anchors.size();
  r.period(8);
  EXPECT_EQ(r.anchors.size(), before) << "pause with nothing running reports nothing";
  (void)r.push(EngineCommand::set_audible_channels(0));
  r.period(8);
  // An empty mask still leaves bit 63 set.
  EXPECT_EQ(s.audible_mask, std::uint64_t{1} << 63);
}

}  // namespace
}  // namespace quav::engine

namespace quav::engine {
namespace {

TEST(BankMix, AChannelGainRampIsAppliedOncePer64Frames) {
  testing::Rig rig;
  rig.r.period(480);
  // Record what channel 20's synthesizer channel is given, sub-block by sub-block.
  (void)rig.r.push(EngineCommand::set_channel_gain(20, 0.0f));
  std::vector<float> seen;
  for (int i = 0; i < 8; ++i) {
    rig.r.period(64);
    // Each synthesizer serves 16 channels, so channel 20 is channel 4 of the second one.
    seen.push_back(rig.bank.synths[1]->gains[4]);
  }
  // 240 frames of ramp from 1 to 0: four sub-blocks, the last reaching 0.
  EXPECT_NEAR(seen[0], 1.0f - 64.0f / 240, 1e-5);
  // After three sub-blocks 192 of the 240 frames are done, which leaves a gain of 0.2.
  EXPECT_NEAR(seen[2], 1.0f - 192.0f / 240, 1e-5);
  EXPECT_EQ(seen[3], 0.0f);
  EXPECT_EQ(seen[7], 0.0f);
  EXPECT_EQ(rig.bank.synths[0]->gains[4], 1.0f) << "other synthesizers keep their gains";
}

}  // namespace
}  // namespace quav::engine
