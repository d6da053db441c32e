// Instruments that would read outside their samples, voice starts, loops, releases, the
// voice pool, pitch and the direct mix.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/sampler/tests/fixtures.hpp"

namespace quav::sampler {
namespace {

using namespace testing;

// Checks that an instrument refuses regions that point outside their samples, then follows single
// voices from start to end. Notes start through message, or through choose_region when they need
// an id, a cue, a pitch curve or vibrato that a channel message cannot carry. Rendering then moves
// the voice, and the tests compare the output or the voice's position, step and release fields
// with values worked out by hand. Ramp samples make the output show which frame was read, and
// constant samples make it show the gain. The last tests check pan, volume and gain ramps in the
// direct mix.
TEST(Instrument, RefusesRegionsThatWouldReadOutsideTheirSample) {
  struct Case {
    const char* name;
    SamplerRegion r;
    std::uint32_t rate;
    // The full text is compared, so a change of wording in make_instrument needs a change here.
    const char* error;  // null: accepted
  };
  // Each case starts from a valid region and changes one thing, so the expected error can have no
  // other cause.
  auto with = [](auto change) {
    SamplerRegion r = region();
    change(r);
    return r;
  };
  // The loop end is exclusive: with 100 frames, 100 is accepted and 101 refused. Loop points are
  // checked only when loop_on is 1, so the case with 2 passes in spite of its loop end of 9999. An
  // offset past the end is accepted here because the start of a voice deals with it.
  const Case cases[] = {
      {"plain", region(), 48000, nullptr},
      {"sample index", with([](SamplerRegion& r) { r.sample = 1; }), 48000,
       "region 0: sample 1 is not one of the instrument's 1 samples"},
      {"loop end past the sample", with([](SamplerRegion& r) { r.loop_on = 1, r.loop_start = 0, r.loop_end = 101; }),
       48000, "region 0: loop end 101 lies beyond the sample's 100 frames"},
      {"loop end at the sample's end",
       with([](SamplerRegion& r) { r.loop_on = 1, r.loop_start = 10, r.loop_end = 100; }), 48000, nullptr},
      {"empty loop", with([](SamplerRegion& r) { r.loop_on = 1, r.loop_start = 50, r.loop_end = 50; }), 48000,
       "region 0: loop start 50 is not before loop end 50"},
      {"reversed loop", with([](SamplerRegion& r) { r.loop_on = 1, r.loop_start = 60, r.loop_end = 20; }), 48000,
       "region 0: loop start 60 is not before loop end 20"},
      {"loop points of a region that does not loop", with([](SamplerRegion& r) { r.loop_on = 2, r.loop_end = 9999; }),
       48000, nullptr},
      {"offset past the end plays nothing but is kept", with([](SamplerRegion& r) { r.offset = 5000; }), 48000,
       nullptr},
      {"sample without a rate", region(), 0, "sample 0 has no sample rate"},
      {"infinite gain", with([](SamplerRegion& r) { r.gain = INFINITY; }), 48000,
       "region 0: gain is not a finite number"},
      {"NaN gain", with([](SamplerRegion& r) { r.gain = NAN; }), 48000, "region 0: gain is not a finite number"},
      {"NaN release", with([](SamplerRegion& r) { r.release = NAN; }), 48000, "region 0: release is not a number"},
  };
  for (const Case& c : cases) {
    auto i = make_instrument({c.r}, {ramp_sample(100, c.rate)});
    if (c.error) {
      ASSERT_FALSE(i.ok()) << c.name;
      EXPECT_EQ(i.error(), c.error) << c.name;
    } else {
      EXPECT_TRUE(i.ok()) << c.name << ": " << (i.ok() ? "" : i.error());
    }
  }
}

TEST(Voice, StartsAtTheRegionOffsetWithAShortFadeIn) {
  SamplerRegion r = region();
  r.offset = 1000;
  Rig rig({instrument({r}, {ramp_sample(3000, 44100)})}, 44100);
  rig.sampler->message(0, 0x90, 60, 79);
  const auto& out = rig.slice(300);
  // 128/44100 s of fade-in at 44100 Hz is 128 frames, starting from silence.
  for (std::size_t i = 0; i < 300; ++i) {
    // Frame 0 has all 128 steps still to go and is silent, frame 64 is at one half, and from frame
    // 128 on the level is full. Starting in the middle of a sample without this would click.
    const float fade = i < 128 ? 1.0f - static_cast<float>(128 - i) / 128.0f : 1.0f;
    // The ramp sample holds its own frame number, so the output divided by the fade gives the
    // position that was read.
    ASSERT_FLOAT_EQ(out[i], (1000.0f + i) / 32768.0f * fade) << i;
  }
}

TEST(Voice, WithoutAnOffsetStartsAtFrameZeroWithNoFade) {
  Rig rig({instrument({region()}, {ramp_sample(3000)})});
  rig.sampler->message(0, 0x90, 60, 79);
  const auto& out = rig.slice(10);
  // The fade-in belongs to starts inside a sample. Here even frame 1 must come out at its full
  // value of 1/32768.
  for (std::size_t i = 0; i < 10; ++i) EXPECT_FLOAT_EQ(out[i], i / 32768.0f);
}

TEST(Voice, AnOffsetAtOrBeyondTheSampleEndStartsNothing) {
  // 100 is the first position past the last frame, 99, so it already counts as beyond the end.
  for (std::uint32_t offset : {100u, 101u, 100000u}) {
    SamplerRegion r = region();
    r.offset = offset;
    Rig rig({instrument({r}, {ramp_sample(100)})});
    rig.sampler->message(0, 0x90, 60, 79);
    EXPECT_EQ(rig.active(), 0u) << offset;
    // The serial stays at 0: the refused start takes neither a pool slot nor a number.
    EXPECT_EQ(rig.sampler->serial(), 0u) << offset;
  }
}

TEST(Voice, AOneShotEndsAtItsLastFrameEvenWhileHeld) {
  Rig rig({instrument({region()}, {ramp_sample(1000)})});
  rig.sampler->message(0, 0x90, 60, 79);
  const auto out = rig.run(1500);
  EXPECT_FLOAT_EQ(out[999], 999 / 32768.0f);
  // No note off was sent. A voice without a loop ends with its sample and leaves silence for the
  // rest of the run.
  for (std::size_t i = 1000; i < 1500; ++i) ASSERT_EQ(out[i], 0.0f) << i;
  EXPECT_EQ(rig.active(), 0u);
}

// Largest |x[i+1] - 2x[i] + x[i-1]|: a jump in the waveform shows as a spike here.
float roughness(const std::vector<float>& x, std::size_t from, std::size_t to) {
  float worst = 0;
  // Both neighbours of i are read, so i starts at 1 or later and stops one short of the end. A
  // straight line scores 0, while a jump of height d scores about d.
  for (std::size_t i = std::max<std::size_t>(from, 1); i + 1 < to; ++i)
    worst = std::max(worst, std::fabs(x[i + 1] - 2 * x[i] + x[i - 1]));
  return worst;
}

TEST(Voice, ALoopPlaysUntilReleasedAndWrapsWithoutAClick) {
  // A sine of period 100 whose loop holds five whole periods, recorded on past the loop end as
  // a real sample is.
  SamplerRegion r = region();
  r.loop_on = 1;
  r.loop_start = 200;
  // The read position goes back to 200 on reaching 700. That is 500 frames, or five periods of
  // 100, so the phase fits at the wrap.
  r.loop_end = 700;
  const double amp = 16000;
  {
    Rig rig({instrument({r}, {sine_sample(1000, 100, amp)})});
    rig.sampler->message(0, 0x90, 60, 79);
    const auto out = rig.run(48000);
    for (std::size_t i = 0; i < out.size(); ++i) {
      // Rounded to whole sample values before scaling, as the 16-bit sample is. At step 1 the
      // output must match this almost exactly, and i % 100 is the right phase for as long as the
      // wrap loses no frame.
      const double want = std::round(amp * std::sin(2 * std::numbers::pi * (i % 100) / 100.0)) / 32768.0;
      ASSERT_NEAR(out[i], want, 1e-6) << i;
    }
    EXPECT_EQ(rig.active(), 1u) << "a held looping voice never ends by itself";
    rig.sampler->message(0, 0x80, 60, 0);
    const auto tail = rig.run(2000);
    EXPECT_EQ(rig.active(), 0u);
    EXPECT_EQ(tail[1440], 0.0f) << "the default release is 30 ms";
  }
  {
    // Seven semitones up the read position is fractional and crosses the wrap at every phase.
    Rig rig({instrument({r}, {sine_sample(1000, 100, amp)})});
    rig.sampler->message(0, 0x90, 67, 79);
    const auto out = rig.run(20000);
    // w is the phase step per output frame: 2 * pi / 100 at the original pitch, times about 1.498
    // for seven semitones.
    const double w = 2 * std::numbers::pi / 100 * std::pow(2.0, 7 / 12.0);
    const double smooth = amp / 32768.0 * 4 * std::pow(std::sin(w / 2), 2);  // a pure sine's bound
    // The second difference of a sine never exceeds amp * 4 * sin(w/2)^2. Interpolation may add a
    // little, hence the 10 percent, while a bad wrap would go far over it.
    EXPECT_LT(roughness(out, 0, out.size()), smooth * 1.1);
    float peak = 0;
    // By frame 1000 the read position has gone about 1498 frames and is inside the loop, so this
    // peak comes from looped sound alone.
    for (std::size_t i = 1000; i < out.size(); ++i) peak = std::max(peak, std::fabs(out[i]));
    EXPECT_NEAR(peak, amp / 32768.0, 0.01);
  }
}

TEST(Voice, ANoteOffReleasesOverTheRegionsReleaseTime) {
  struct Case {
    float release;
    std::uint32_t frames;  // at 48 kHz
  } cases[] = {{0.0f, 1440}, {-1.0f, 1440}, {0.1f, 4800}, {0.25f, 12000}};
  for (const Case& c : cases) {
    SamplerRegion r = region();
    r.release = c.release;
    Rig rig({instrument({r}, {constant_sample(48000)})});
    rig.sampler->message(0, 0x90, 60, 79);
    rig.run(100);
    rig.sampler->message(0, 0x80, 60, 0);
    const auto out = rig.run(c.frames + 100);
    const float L = static_cast<float>(c.frames);
    // The fade takes its first step before the first frame is output: with 1440 frames, out[0] is
    // at 1439/1440 of the level. For the same reason the last frame, index frames - 1, is exactly
    // 0 and the one before it is not.
    EXPECT_FLOAT_EQ(out[0], 0.5f * (L - 1) / L) << c.release;
    EXPECT_NEAR(out[c.frames / 2], 0.25f, 0.001f) << c.release;
    EXPECT_GT(out[c.frames - 2], 0.0f) << c.release;
    EXPECT_EQ(out[c.frames - 1], 0.0f) << c.release;
    EXPECT_EQ(rig.active(), 0u) << c.release;
  }
}

TEST(Voice, The257thVoiceReplacesTheOneStartedLongestAgo) {
  Rig rig({instrument({region()}, {constant_sample(100000)})});
  // Started directly with separate ids, because note messages on one key would choke each other.
  // All 256 start at the same frame, so their age can be told only by start order.
  for (std::uint32_t id = 0; id < 256; ++id) rig.sampler->choose_region(note(0, 60, id), 79, 0);
  EXPECT_EQ(rig.active(), 256u);
  rig.run(64);
  for (std::uint32_t id = 256; id < 258; ++id) rig.sampler->choose_region(note(0, 60, id), 79, 0);
  EXPECT_EQ(rig.active(), 256u);
  std::vector<std::uint32_t> ids;
  for (const SamplerVoice& v : rig.sampler->voices()) ids.push_back(v.note_id);
  // Two more notes push out the two oldest: id 256 takes the place of id 0, and id 257 that of id
  // 1. Id 2 must survive.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 0u), 0);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 1u), 0);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 2u), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 256u), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 257u), 1);
  EXPECT_EQ(ids[0], 256u) << "the oldest voice's slot is reused";
}

TEST(Voice, ANewReleaseOnlyShortensARunningOneAndKeepsItsLevel) {
  struct Case {
    std::uint32_t left, length, fade, want_left, want_length;
  } cases[] = {
      {0, 0, 100, 100, 100},                    // not releasing: a fresh fade
      {0, 0, 0, 1, 1},                          // never shorter than a frame
      {5, 5, 10, 5, 5},                         // a longer fade leaves the running one alone
      {5, 5, 2, 2, 2},       {5, 10, 2, 2, 4},  // level 5/10 kept as 2/4
      {3, 7, 2, 2, 5},                          // ceil(2 * 7 / 3)
  };
  for (const Case& c : cases) {
    SamplerVoice v;
    v.release_left = c.left;
    v.release_length = c.length;
    // A delay still waiting is dropped by each call, so the voice starts to fade at once even when
    // the fade itself is left alone.
    v.release_delay = 9;
    // The level of a release is left / length. When the new fade is shorter than what is left, the
    // length is scaled along with it, so that the voice goes on from the same level. Rounding the
    // length up means the level can dip slightly but not jump up: 3/7 is 0.43 and becomes 2/5 =
    // 0.40.
    release_voice(v, c.fade);
    EXPECT_EQ(v.release_left, c.want_left) << c.left << "/" << c.length << " fade " << c.fade;
    EXPECT_EQ(v.release_length, c.want_length) << c.left << "/" << c.length << " fade " << c.fade;
    EXPECT_EQ(v.release_delay, 0u);
  }
}

TEST(Voice, PitchFollowsKeyAndTuneExceptForUnpitchedSounds) {
  struct Case {
    const char* name;
    std::uint8_t region_technique, note_technique, key;
    bool kit;
    double step;
  } cases[] = {
      {"key an octave up", 0, 0, 72, false, 2.0 * std::pow(2.0, 0.5 / 12)},
      {"a native dead note ignores key and tune", 2, 2, 72, false, 1.0},
      {"a dead note played on sustain keeps key tracking", 0, 2, 72, false, 2.0 * std::pow(2.0, 0.5 / 12)},
      {"a kit follows tune but not key", 0, 0, 72, true, std::pow(2.0, 0.5 / 12)},
  };
  for (const Case& c : cases) {
    SamplerRegion r = region();
    // 50 cents is half a semitone, a factor of 2^(0.5/12). Key 72 is an octave above the region's
    // center and adds a factor of 2.
    r.tune = 50;
    // Key and tune are ignored when the region itself has the dead technique. A dead note that
    // falls back to a sustain region is still a pitched sound and follows both.
    r.technique_lo = r.technique_hi = c.region_technique;
    std::optional<KitKeyMap> kit;
    if (c.kit) kit = identity_kit();
    Rig rig({instrument({r}, {constant_sample(1000, 1000, 24000)}, kit)});
    SamplerNote n = note(0, c.key);
    n.technique = c.note_technique;
    rig.sampler->choose_region(n, 79, 0);
    const SamplerVoice* v = rig.voice_of(c.key);
    ASSERT_NE(v, nullptr) << c.name;
    // The step is the sample's rate over the output rate, 24000 / 48000 = 0.5, times the pitch
    // factor.
    EXPECT_NEAR(v->step, 0.5 * c.step, 1e-12) << c.name << " (sample at half the output rate)";
  }
}

TEST(Voice, FullBendWithRangeTwoRaisesAlmostTwoSemitones) {
  Rig rig({instrument({region()}, {constant_sample(100000)})});
  struct Bend {
    std::uint8_t d1, d2;
    std::int32_t value;
  } bends[] = {{0, 64, 0}, {127, 127, 8191}, {0, 0, -8192}, {1, 64, 1}};
  for (const Bend& b : bends) {
    rig.sampler->message(3, 0xE0, b.d1, b.d2);
    // The two data bytes form a 14-bit number with the low byte first, centered on 8192: 127 * 128
    // + 127 = 16383, and 16383 - 8192 = 8191.
    EXPECT_EQ(rig.sampler->channels()[3].pitch_bend, b.value);
  }
  rig.sampler->message(0, 0xE0, 127, 127);
  rig.sampler->message(0, 0x90, 60, 79);
  rig.run(1000);
  const SamplerVoice* v = rig.voice_of(60);
  ASSERT_NE(v, nullptr);
  // The wheel's top is 8191 of 8192, so the bend stops just short of two semitones. Over 1000
  // frames the position sums up the step and shows even a small error.
  EXPECT_NEAR(v->position, 1000 * std::pow(2.0, (8191.0 / 8192.0) * 2 / 12), 1e-6);
}

TEST(Voice, APitchCurveIsReadEvery16FramesWhileThePieceplays) {
  // Each call has its own rig and returns the position by value, since the rig and its voices are
  // gone afterwards.
  auto run = [](SamplerNote n, engine::RenderTiming timing, std::size_t frames) {
    Rig rig({instrument({region()}, {constant_sample(100000)})});
    rig.sampler->choose_region(n, 79, 0);
    rig.slice(frames, timing);
    return rig.sampler->voices()[0].position;
  };
  SamplerNote up = note(0, 60, 0);
  up.curve_points = 1;
  up.curve[0] = {0.0, 1200.0f};
  // The fields are whether the piece plays, the time at the first frame and the time per frame.
  // The curve is read against that clock.
  engine::RenderTiming playing{true, 0.0, 1.0 / 48000};
  // 1200 cents double the step, so 32 frames move the position by 64. Had the first reading come
  // only after 16 frames, it would be 16 + 32 = 48.
  EXPECT_DOUBLE_EQ(run(up, playing, 32), 64.0) << "an octave from the first frame";
  EXPECT_DOUBLE_EQ(run(up, engine::RenderTiming{}, 32), 32.0) << "stopped: the curve waits";

  // Half way between 0 and 1200 cents; the factor is held for 16 frames after each reading.
  SamplerNote glide = note(0, 60, 0);
  glide.curve_points = 2;
  glide.curve[0] = {1.0, 0.0f};
  glide.curve[1] = {2.0, 1200.0f};
  // A time per frame of 0 holds the clock at 1.5, half way between the points. That gives 600
  // cents, a factor of sqrt(2). Before the first point and after the last the nearest point's
  // value holds.
  EXPECT_NEAR(run(glide, engine::RenderTiming{true, 1.5, 0.0}, 16), 16 * std::sqrt(2.0), 1e-9);
  EXPECT_NEAR(run(glide, engine::RenderTiming{true, 0.5, 0.0}, 16), 16.0, 1e-9) << "before the first point";
  EXPECT_NEAR(run(glide, engine::RenderTiming{true, 9.0, 0.0}, 16), 32.0, 1e-9) << "after the last point";
}

TEST(Voice, AnExtremePitchEndsTheVoiceInsteadOfReadingPastItsSample) {
  // As a plain power of two, 3e38 cents overflows to infinity and -3e38 falls to zero, while 1e6
  // gives a factor that is finite but far larger than any sample.
  for (float cents : {3e38f, -3e38f, 1e6f}) {
    Rig rig({instrument({region()}, {ramp_sample(1000)})});
    SamplerNote n = note(0, 60, 0);
    n.curve_points = 1;
    n.curve[0] = {0.0, cents};
    rig.sampler->choose_region(n, 79, 0);
    const auto out = rig.run(2000, engine::RenderTiming{true, 0.0, 1.0 / 48000});
    for (float x : out) ASSERT_TRUE(std::isfinite(x)) << cents;
    // Upward the position leaves the sample at once and the voice must end. Downward it hardly
    // moves, so the test asks just for finite output.
    if (cents > 0) {
      EXPECT_EQ(rig.active(), 0u) << cents;
    }
  }
}

TEST(Voice, VibratoOnlyRaisesThePitch) {
  Rig rig({instrument({region()}, {constant_sample(100000)})});
  SamplerNote n = note(0, 60, 0);
  n.vibrato_depth = 1;
  n.vibrato_start = 0;
  // The window runs from 0 to 2, so its middle, where the vibrato is deepest, is at time 1, which
  // is where the readings below begin.
  n.vibrato_end = 2;
  rig.sampler->choose_region(n, 79, 0);
  // Both start outside the possible range of about 1 to 1.06, so the first reading replaces them.
  double lowest = 10, highest = 0;
  for (int k = 0; k < 200; ++k) {
    // Each slice starts 0.1 ms later than the one before, which gives 200 closely spaced readings
    // near the middle of the window.
    rig.slice(480, engine::RenderTiming{true, 1.0 + k * 0.0001, 1.0 / 48000});
    const double f = rig.sampler->voices()[0].pitch_factor;
    lowest = std::min(lowest, f);
    highest = std::max(highest, f);
  }
  // A factor below 1 would mean a pitch under the note's own. The upper bound is the full depth of
  // one semitone, 2^(1/12), or about 1.0595.
  EXPECT_GE(lowest, 1.0);
  EXPECT_GT(highest, std::pow(2.0, 0.9 / 12)) << "a semitone at the window's middle";
  EXPECT_LE(highest, std::pow(2.0, 1.0 / 12) + 1e-12);
}

TEST(Voice, CuesMoveTheStartPoint) {
  SamplerSample s = constant_sample(10000, 100);
  // Three peaks over a floor of 100. The window is 0.05 * 48000 = 2400 frames, so the loudest one,
  // at 2500, must not be found. Loudness is taken without sign, which makes frames 300 and 500
  // equal.
  s.frames[300] = 30000;
  s.frames[500] = -30000;  // as loud, later: the later one wins
  s.frames[2500] = 32000;  // outside the 50 ms window
  struct Case {
    const char* name;
    std::uint8_t cue, technique_lo;
    double position;
    std::uint32_t fade_in, release;
  } cases[] = {
      {"start", kCueStart, 0, 0, 0, 1440},
      {"slide step", kCueSlideStep, 0, 1114, 557, 557},
      {"after the attack", kCueAfterAttack, 0, 500 + 720, 139, 1440},
      {"after the attack of a hammer-on", kCueAfterAttack, kHammerOn, 0, 0, 1440},
      {"after the attack of a pull-off", kCueAfterAttack, kPullOff, 0, 0, 1440},
  };
  // The cue after the attack starts 720 frames, or 15 ms, past the peak at 500. Its fade-in is
  // 128/44100 s, which is 139.3 frames at 48 kHz and is cut to 139. Hammer-ons and pull-offs with
  // that cue start at frame 0 without a fade. The slide step is the one cue here that also
  // replaces the release time.
  for (const Case& c : cases) {
    SamplerRegion r = region();
    r.technique_lo = r.technique_hi = c.technique_lo;
    Rig rig({instrument({r}, {s})});
    SamplerNote n = note(0, 60, 1);
    n.cue = c.cue;
    n.technique = c.technique_lo;
    rig.sampler->choose_region(n, 79, 0);
    const SamplerVoice* v = rig.voice_of(60);
    ASSERT_NE(v, nullptr) << c.name;
    EXPECT_EQ(v->position, c.position) << c.name;
    EXPECT_EQ(v->fade_in_length, c.fade_in) << c.name;
    EXPECT_EQ(v->release_frames, c.release) << c.name;
  }
}

TEST(Voice, ImitatedTechniquesFilterAndDieAway) {
  SamplerRegion r = region();
  // The loop keeps the voice from running out of sample, so if it ends without a note off, the
  // decay must have ended it.
  r.loop_on = 1;
  r.loop_start = 0;
  r.loop_end = 48000;
  Rig rig({instrument({r}, {sine_sample(48000, 40)})});  // 1200 Hz
  SamplerNote n = note(0, 40, 0);
  n.technique = kDead;
  rig.sampler->choose_region(n, 79, 0);
  const SamplerVoice* v = rig.voice_of(40);
  ASSERT_NE(v, nullptr);
  // Wet 1 and dry 0: just the filtered signal is heard, as the region is a sustain one and the
  // dead note is imitated.
  EXPECT_EQ(v->wet, 1.0f);
  EXPECT_EQ(v->dry, 0.0f);
  const auto out = rig.run(48000);
  EXPECT_EQ(rig.active(), 0u) << "a dead note's 12 ms decay ends the looping voice";
  EXPECT_EQ(out.back(), 0.0f);
}

TEST(Mix, ADirectChannelAtPan64SitsSlightlyRightOfCentre) {
  Rig rig({instrument({region()}, {constant_sample(10000)})});
  rig.sampler->message(0, 0xB0, 10, 64);
  rig.sampler->message(0, 0xB0, 7, 100);
  rig.sampler->message(0, 0x90, 60, 79);
  rig.slice(64);
  // Volume 100 with the expression at its full 127 gives 100/127 = 0.787. The gain is the square
  // of that, about 0.62, which is why g appears twice below.
  const float g = (127.0f * 100.0f / 127.0f) / 127.0f;
  // Pan 0 to 127 covers a quarter turn, with cosine on the left and sine on the right. The exact
  // middle would be 63.5, so 64 lies just past 45 degrees.
  const float angle = 64.0f / 127.0f * std::numbers::pi_v<float> / 2;
  EXPECT_FLOAT_EQ(rig.left[10], std::cos(angle) * g * g * 0.5f);
  EXPECT_FLOAT_EQ(rig.right[10], std::sin(angle) * g * g * 0.5f);
  EXPECT_GT(rig.right[10], rig.left[10]);
}

TEST(Mix, ChannelGainRampsMoveFrameByFrameAcrossChunks) {
  Rig rig({instrument({region()}, {constant_sample(10000)})});
  rig.sampler->message(0, 0x90, 60, 79);
  rig.sampler->move_channel_gain(0, 0.0f, 2000);
  const auto out = rig.run(2100, 4096);  // two render chunks of 1024 and one of 52
  // The indices sit on both sides of the chunk edge at 1024, where a ramp that restarted or
  // skipped a frame would show. The gain moves before each frame is output, hence i + 1: frame 0
  // is already at 1999/2000.
  for (std::size_t i : {0u, 999u, 1023u, 1024u, 1500u, 1998u})
    EXPECT_NEAR(out[i], 0.5f * (1.0f - (i + 1) / 2000.0f), 1e-5f) << i;
  EXPECT_EQ(out[2050], 0.0f);
  EXPECT_EQ(rig.sampler->channels()[0].gain.left, 0u);
}

}  // namespace
}  // namespace quav::sampler
