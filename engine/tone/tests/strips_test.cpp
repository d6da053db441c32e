/*
 * Drives a strip set through wake, render, fade and tone swap, and checks both the audio and the
 * state left behind. The rendering tests build a set from tone chains, wake a strip, then run
 * slices whose input is a constant level, so a gain, ramp or fade can be read straight off the
 * output samples. The set carries tails, fades and reverb memory from one slice to the next, so
 * the order of the calls within a test is part of what it checks.
 */
#include "engine/tone/strips.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/tone/tests/tone_fixtures.hpp"

namespace quav::tone {
namespace {

using testing::chain;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kFade = 192;  // 4 ms at 48 kHz

// The other fields keep their defaults, which pass audio through unchanged: a level of 1.0 fed in
// comes out of the chain as 1.0.
PreparedTone dry(float reverb_mix = 0, float reverb_size = 0) {
  PreparedTone t;
  t.reverb_mix = reverb_mix;
  t.reverb_size = reverb_size;
  return t;
}

std::unique_ptr<StripSet> one_strip(std::size_t strip, PreparedTone t) {
  std::vector<std::pair<std::uint8_t, std::unique_ptr<ToneChain>>> e;
  e.emplace_back(static_cast<std::uint8_t>(strip), chain(std::move(t), kRate));
  return build_strip_set(std::move(e), kRate);
}

// Volume and expression at 127 give unity gain and pan 0 puts everything on the left, so with the
// default argument the left output is the strip's own signal.
std::array<StripChannel, kStripCount> channels(float pan = 0) {
  std::array<StripChannel, kStripCount> c;
  for (auto& ch : c) ch = {127, 127, pan};
  return c;
}

// One slice: what a voice would write (a constant level) into the strip, then the strips.
struct Out {
  std::vector<float> left, right;
};
// Level 0 leaves the strip's bit out of the mask, which is a slice with no voice: the strip then
// lives on its tail. A non-zero level needs a strip that has a chain, because the input buffer of
// any other strip is empty, and n must fit in its kStripBlock frames.
Out slice(StripSet& s, std::size_t strip, std::size_t n, float level, const std::array<StripChannel, kStripCount>& ch) {
  std::fill(s.inputs[strip].begin(), s.inputs[strip].end(), 0.0f);
  s.strip_input_mask = 0;
  if (level != 0) {
    std::fill_n(s.inputs[strip].begin(), n, level);
    s.strip_input_mask = std::uint64_t{1} << strip;
  }
  Out o{std::vector<float>(n), std::vector<float>(n)};
  render_strips(s, ch, o.left.data(), o.right.data(), n);
  return o;
}

TEST(StripSet, BuildKeepsTheLastEntryPerStripAndSizesTheReverb) {
  std::vector<std::pair<std::uint8_t, std::unique_ptr<ToneChain>>> e;
  e.emplace_back(5, chain(dry(0, 0.2f)));
  e.emplace_back(5, chain(dry(0.3f, 0.0f)));
  e.emplace_back(64, chain(dry(0, 1.0f)));  // dropped, but its size still counts
  auto s = build_strip_set(std::move(e), kRate);
  ASSERT_TRUE(s->chains[5]);
  EXPECT_EQ(s->chains[5]->settings()->reverb_mix, 0.3f);
  for (std::size_t j = 0; j < kStripCount; ++j) {
    EXPECT_EQ(s->chains[j] != nullptr, j == 5);
    EXPECT_EQ(s->inputs[j].size(), j == 5 ? kStripBlock : 0u);
    EXPECT_EQ(s->states[j].kind, StripState::Idle);
  }
  EXPECT_FLOAT_EQ(s->comb_feedback, 0.98f);
}

TEST(StripSet, ReverbUnitsAndTailAt48k) {
  auto s = build_strip_set({}, kRate);
  const std::size_t combs[] = {1215, 1293, 1390, 1476, 1548, 1623, 1695, 1760};
  const std::size_t allpasses[] = {605, 480, 371, 245};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(s->left_unit.combs[i].buffer.size(), combs[i]);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s->left_unit.allpasses[i].buffer.size(), allpasses[i]);
  EXPECT_EQ(s->right_unit.combs[7].buffer.size(), 1785u);
  EXPECT_FLOAT_EQ(s->comb_feedback, 0.7f);
  // The right unit's last comb, 1785 frames, is the longest checked here. At feedback 0.7 it takes
  // ln(0.001) / ln(0.7) = 19.367 passes to fall by 60 dB, and 19.367 x 1785 = 34570.3, which
  // rounds up to 34571.
  EXPECT_EQ(s->tail_length, 34571u);
  EXPECT_EQ(build_reverb_unit(1, 0).allpasses[3].buffer.size(), 1u);  // never below one frame
}

// The slice of 2048 frames is longer than the combs checked above, so their first echoes fall
// inside it and the comparison is not just zeros against zeros.
TEST(StripSet, PanZeroMixesLeftAndSendsLeftGainToTheReverb) {
  auto s = one_strip(3, dry(0.5f));
  wake_strip(*s, 3);
  auto o = slice(*s, 3, 2048, 0.25f, channels(0));
  // The strip is all left; the right side is the reverb alone, fed with left gain x mix x 0.5.
  ReverbUnit right = build_reverb_unit(kRate, kRightSpread);
  for (std::size_t i = 0; i < o.left.size(); ++i) {
    // A separate unit with the same delays and feedback serves as the reference, ticked once per
    // frame in step with the strip set's own right unit.
    const float want_right = reverb_tick(right, 0.25f * 0.5f * 0.5f * kReverbInputGain, s->comb_feedback);
    ASSERT_FLOAT_EQ(o.right[i], want_right) << i;
  }
  EXPECT_FLOAT_EQ(o.left[0], 0.25f);
  EXPECT_EQ(s->reverb_send_mask, std::uint64_t{1} << 3);

  auto silent = one_strip(3, dry(0.0f));
  wake_strip(*silent, 3);
  auto q = slice(*silent, 3, 512, 0.25f, channels(0));
  for (float v : q.right) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(silent->reverb_send_mask, 0u);
}

TEST(StripSet, GainAndPanFollowTheChannel) {
  auto s = one_strip(0, dry());
  wake_strip(*s, 0);
  auto ch = channels(127);
  ch[0].volume = 64;
  ch[0].expression = 100;
  // The step is added before the gain is used: the first frame plays at 0.5 + 0.25 = 0.75, the
  // second reaches 1.0 and later frames stay there.
  s->gains[0] = {0.5f, 1.0f, 0.25f, 2};  // a ramp two frames from its end
  auto o = slice(*s, 0, 4, 1.0f, ch);
  // Expression 100 and volume 64 give g = 0.3968. It is applied squared, so the settled right
  // level is about 0.1574.
  const float g = (100.0f * 64.0f / 127.0f) / 127.0f;
  const float rg = std::sin(std::numbers::pi_v<float> / 2) * g * g;
  EXPECT_FLOAT_EQ(o.right[0], rg * 0.75f);
  EXPECT_FLOAT_EQ(o.right[1], rg * 1.0f);
  EXPECT_FLOAT_EQ(o.right[3], rg * 1.0f);
  EXPECT_NEAR(o.left[0], 0.0f, 1e-7);
}

// A slice with input sets the tail to its full length, and silent slices then count it down. The
// cap of 100 slices keeps a strip that never stops from hanging the test.
TEST(StripSet, RunsForItsTailAfterTheLastVoiceThenStops) {
  auto s = one_strip(1, dry());
  const std::uint64_t tail = s->chains[1]->tail_frames();
  ASSERT_EQ(tail, 4800u + 512);
  wake_strip(*s, 1);
  slice(*s, 1, 512, 1.0f, channels());
  EXPECT_EQ(s->states[1].tail_left, tail);
  int slices = 0;
  while (s->states[1].kind == StripState::Sounding && slices < 100) {
    slice(*s, 1, 512, 0.0f, channels());
    ++slices;
  }
  // Rounded up, since the strip stops only at the end of a slice: 5312 / 512 = 10.4, so 11 slices.
  EXPECT_EQ(slices, static_cast<int>((tail + 511) / 512));
  EXPECT_EQ(s->states[1].kind, StripState::Idle);
}

TEST(StripSet, StopFadesFromItsFrameAndClearsTheChain) {
  PreparedTone t = dry();
  t.cabinet = ImpulseResponse{{1.0f, 0.5f, 0.25f}, kRate};
  auto s = one_strip(2, t);
  wake_strip(*s, 2);
  slice(*s, 2, 512, 1.0f, channels());
  fade_strips(*s, 100);
  EXPECT_EQ(s->states[2].kind, StripState::Fading);
  auto o = slice(*s, 2, 512, 1.0f, channels());
  for (std::size_t i = 0; i < 512; ++i) {
    // Frame 100 is still at full level, frame 196 is at half (96 / 192) and frame 292 is the first
    // at zero, well inside the slice, so the strip ends it as Faded.
    const float want = i < 100 ? 1.75f : 1.75f * std::max<float>(kFade - float(i - 100), 0.0f) / kFade;
    ASSERT_NEAR(o.left[i], want, 1e-5) << i;
  }
  EXPECT_EQ(s->states[2].kind, StripState::Faded);
  // Cleared: the next note starts without the cabinet's memory of the last one.
  wake_strip(*s, 2);
  auto next = slice(*s, 2, 4, 1.0f, channels());
  EXPECT_FLOAT_EQ(next.left[0], 1.0f);
  // An empty history builds up as 1, then 1 + 0.5. Leftover input would have given 1.75 from the
  // first frame.
  EXPECT_FLOAT_EQ(next.left[1], 1.5f);
}

TEST(StripSet, ANoteDuringTheFadeEndsIt) {
  auto s = one_strip(2, dry());
  wake_strip(*s, 2);
  slice(*s, 2, 64, 1.0f, channels());
  fade_strips(*s, 60);
  slice(*s, 2, 64, 1.0f, channels());  // fade runs 4 of its 192 frames
  ASSERT_EQ(s->states[2].kind, StripState::Fading);
  EXPECT_EQ(s->states[2].fade_left, kFade - 4);
  fade_strips(*s, 0);  // a second stop never lengthens a fade
  EXPECT_EQ(s->states[2].fade_left, kFade - 4);
  wake_strip(*s, 2);
  auto o = slice(*s, 2, 64, 1.0f, channels());
  // Full level from the first frame: waking drops the rest of the fade instead of ramping back up.
  for (float v : o.left) ASSERT_FLOAT_EQ(v, 1.0f);
}

TEST(StripSet, ReverbRingsOutThenClears) {
  auto s = one_strip(0, dry(1.0f));
  wake_strip(*s, 0);
  slice(*s, 0, 1024, 1.0f, channels(64));
  // The tail restarts at the beginning of a slice that feeds the reverb, and that slice's own 1024
  // frames already count against it.
  EXPECT_EQ(s->tail_left, s->tail_length - 1024);
  std::uint64_t frames = 0;
  while (s->tail_left > 0 && frames < 10 * s->tail_length) {
    slice(*s, 0, 4096, 0.0f, channels(64));
    frames += 4096;
  }
  EXPECT_EQ(s->tail_left, 0u);
  EXPECT_EQ(s->reverb_send_mask, 0u);
  // Exactly zero, not merely quiet: decay alone would leave small values in the combs, so this
  // shows that the buffers were wiped.
  for (const auto& c : s->left_unit.combs)
    for (float v : c.buffer) ASSERT_EQ(v, 0.0f);
}

TEST(StripSet, OneChannelFadesTheReverbOnlyWhenItAloneFeedsIt) {
  std::vector<std::pair<std::uint8_t, std::unique_ptr<ToneChain>>> e;
  e.emplace_back(0, chain(dry(1.0f)));
  e.emplace_back(1, chain(dry(1.0f)));
  auto s = build_strip_set(std::move(e), kRate);
  wake_strip(*s, 0);
  wake_strip(*s, 1);
  // Filled by hand because slice() drives one strip at a time and both must feed the reverb here.
  std::fill_n(s->inputs[0].begin(), 256, 1.0f);
  std::fill_n(s->inputs[1].begin(), 256, 1.0f);
  s->strip_input_mask = 3;
  std::vector<float> l(256), r(256);
  render_strips(*s, channels(64), l.data(), r.data(), 256);
  ASSERT_EQ(s->reverb_send_mask, 3u);
  fade_strip(*s, 0, 0);
  EXPECT_FALSE(s->fade.set());
  // Makes strip 1 the only sender. While both bits were set, fading the reverb for strip 0 would
  // also have cut off strip 1's share.
  s->reverb_send_mask = 2;
  fade_strip(*s, 1, 10);
  EXPECT_TRUE(s->fade.set());
  EXPECT_EQ(s->fade.delay, 10u);
  EXPECT_EQ(s->fade.length, kFade);
}

TEST(StripSet, ToneSwapCrossfadesWithoutAJump) {
  PreparedTone loud = dry(), soft = dry();
  soft.output_db = -6.0206f;
  auto s = one_strip(4, loud);
  wake_strip(*s, 4);
  slice(*s, 4, 256, 1.0f, channels());
  ToneChain* old = s->chains[4].get();
  // Null means the chain was taken. A refused chain comes back to the caller, who still owns it.
  EXPECT_EQ(swap_tone(*s, 4, chain(soft)), nullptr);
  // A second swap while this one runs is handed back, as is one for a strip with no chain.
  EXPECT_NE(swap_tone(*s, 4, chain(soft)), nullptr);
  EXPECT_NE(swap_tone(*s, 9, chain(soft)), nullptr);
  EXPECT_EQ(take_retired_tone(*s), nullptr);
  auto o = slice(*s, 4, 1024, 1.0f, channels());
  const std::size_t len = 480;  // 10 ms
  // A straight fade moves by 0.5 / 480, about 0.00104, per frame; a larger step would be heard as
  // a click.
  for (std::size_t i = 1; i < o.left.size(); ++i)
    ASSERT_LE(std::fabs(o.left[i] - o.left[i - 1]), 0.5f / len + 1e-5f) << i;
  EXPECT_NEAR(o.left[0], 1.0f, 0.01f);
  EXPECT_NEAR(o.left[len - 1], 0.5f, 1e-4f);
  EXPECT_NEAR(o.left[1023], 0.5f, 1e-4f);
  auto back = take_retired_tone(*s);
  // The old chain is handed out once, and only after the crossfade that still plays it has ended;
  // from then on the caller owns it.
  EXPECT_EQ(back.get(), old);
  EXPECT_EQ(take_retired_tone(*s), nullptr);
  EXPECT_NE(swap_tone(*s, 4, chain(soft, 44100)), nullptr) << "a chain for another rate is refused";
}

}  // namespace
}  // namespace quav::tone
