// Channels with a tone chain: voices feed their strip, strips follow the channel, stop and
// fade with the sampler, and are rebuilt when the rate changes.
#include <gtest/gtest.h>

#include "engine/sampler/tests/fixtures.hpp"

namespace quav::sampler {
namespace {

using namespace testing;

// A chain with no amp, cabinet or equalisation passes the signal unchanged.
StripEntries flat_strip(std::uint8_t strip, std::uint32_t rate = 48000) {
  auto chain = tone::build_tone(std::make_shared<const tone::PreparedTone>(), rate);
  if (!chain.ok()) ADD_FAILURE() << chain.error();
  StripEntries e;
  // The entry ties a chain to the channel of the same number. The chain is built for one rate, so
  // rate must match that of the rig it goes into.
  e.emplace_back(strip, std::move(*chain));
  return e;
}

TEST(Strips, AChannelWithAToneFeedsItsStripAndSoundsThroughIt) {
  Rig rig({instrument({region()}, {constant_sample(96000)})}, 48000, flat_strip(2));
  rig.sampler->message(2, 0x90, 60, 79);
  // The note message itself wakes the strip, before any frame is rendered.
  EXPECT_EQ(rig.sampler->strips().states[2].kind, tone::StripState::Sounding) << "woken by the voice";
  for (int k = 0; k < 3; ++k) {
    rig.slice(512);
    // The mask has one bit for each strip that was fed during the slice, here 1 << 2 = 4 for
    // channel 2.
    EXPECT_EQ(rig.sampler->strips().strip_input_mask, std::uint64_t{1} << 2);
    // Inputs are cleared between slices, so the level stays that of the one voice.
    EXPECT_FLOAT_EQ(rig.left[0], 0.5f) << k;
    EXPECT_FLOAT_EQ(rig.left[511], 0.5f) << k;
    EXPECT_EQ(rig.right[100], 0.0f);
  }
  EXPECT_EQ(rig.sampler->render_end(), 0u) << "the strips close the slice";
  rig.sampler->message(0, 0x90, 60, 79);
  rig.slice(512);
  EXPECT_EQ(rig.sampler->strips().strip_input_mask, std::uint64_t{1} << 2) << "channel 0 has no tone: mixed directly";
  // 0.5 through the strip plus 0.5 mixed directly. The mask stays the same because channel 0 has
  // no chain to feed.
  EXPECT_FLOAT_EQ(rig.left[10], 1.0f);
}

TEST(Strips, FollowTheChannelGainRamp) {
  Rig rig({instrument({region()}, {constant_sample(96000)})}, 48000, flat_strip(0));
  rig.sampler->message(0, 0x90, 60, 79);
  // One slice at full gain first, so the ramp starts on a strip that is already sounding.
  rig.slice(256);
  rig.sampler->move_channel_gain(0, 0.0f, 400);
  rig.slice(256);
  // Index 99 is the ramp's 100th frame: 1 - 100/400 = 0.75. The next slice carries on at 256 + 100
  // = 356, and its index 200 lies past frame 400, where the gain has reached 0.
  EXPECT_NEAR(rig.left[99], 0.5f * (1 - 100 / 400.0f), 1e-6f);
  rig.slice(256);
  EXPECT_NEAR(rig.left[99], 0.5f * (1 - 356 / 400.0f), 1e-6f);
  EXPECT_EQ(rig.left[200], 0.0f);
}

TEST(Strips, AStopInsideASliceFadesFromThatPoint) {
  Rig rig({instrument({region()}, {constant_sample(96000)})}, 48000, flat_strip(0));
  rig.sampler->message(0, 0x90, 60, 79);
  rig.slice(512);
  std::vector<float> l(512), r(512);
  Sampler& s = *rig.sampler;
  // The slice is driven by hand so that the stop can fall inside it: open the slice, render voices
  // in parts with a start and a frame count, then run the strips once over the full 512 frames.
  s.begin_slice();
  s.render(l.data(), r.data(), 0, 100, {});
  // The return value is the frame the slice has been rendered to. The strip keeps it as the start
  // of its fade, because its own processing comes later, in render_strips.
  EXPECT_EQ(s.stop_sampler(), 100u);
  EXPECT_EQ(s.strips().states[0].kind, tone::StripState::Fading);
  EXPECT_EQ(s.strips().states[0].fade_start, 100u);
  s.render(l.data(), r.data(), 100, 412, {});
  s.render_strips(l.data(), r.data(), 512);
  EXPECT_FLOAT_EQ(l[99], 0.5f);
  // 50 of the 192 fade frames have passed. One linear fade would stand near 0.74, and two
  // multiplied stand near 0.54, so the bound of 0.6 holds only if both act.
  EXPECT_LT(l[150], 0.5f * 0.6f) << "voice and strip fade together over 4 ms";
  EXPECT_LT(l[250], l[150]);
  // The fade ends at 100 + 192 = 292.
  EXPECT_EQ(l[300], 0.0f);
  EXPECT_EQ(s.active_voices(), 0u);
  EXPECT_EQ(s.strips().states[0].kind, tone::StripState::Faded);
  // A note after the stop sounds again from a clean chain.
  s.message(0, 0x90, 60, 79);
  rig.slice(512);
  EXPECT_FLOAT_EQ(rig.left[10], 0.5f);
}

TEST(Strips, ARateChangeStopsVoicesAndRebuildsTheTonesAtTheNewRate) {
  Rig rig({instrument({region()}, {constant_sample(96000)})}, 48000, flat_strip(4));
  rig.sampler->message(4, 0x90, 60, 79);
  rig.sampler->move_channel_gain(4, 0.5f, 1000);
  set_sampler_rate(*rig.sampler, 48000);
  EXPECT_EQ(rig.active(), 1u) << "the same rate changes nothing";
  set_sampler_rate(*rig.sampler, 44100);
  EXPECT_EQ(rig.sampler->rate(), 44100u);
  EXPECT_EQ(rig.active(), 0u);
  const tone::StripSet& strips = rig.sampler->strips();
  ASSERT_NE(strips.chains[4], nullptr);
  EXPECT_EQ(strips.chains[4]->rate(), 44100u);
  EXPECT_EQ(strips.inputs[4].size(), tone::kStripBlock);
  EXPECT_EQ(strips.rate, 44100u);
  const SamplerChannel& ch = rig.sampler->channels()[4];
  // The unfinished ramp jumps to its target of 0.5. Its remaining length was counted in frames of
  // the old rate.
  EXPECT_EQ(ch.gain.current, 0.5f);
  EXPECT_EQ(ch.gain.left, 0u);
  rig.sampler->message(4, 0x90, 60, 79);
  rig.slice(256);
  EXPECT_GT(rig.left[100], 0.0f);
  set_sampler_rate(*rig.sampler, 0);
  EXPECT_EQ(rig.sampler->rate(), 1u) << "a rate of 0 is taken as 1";
}

TEST(Strips, ASamplerMadeAtRateZeroRunsAtOne) {
  auto s = new_sampler({}, {}, 0);
  EXPECT_EQ(s->rate(), 1u);
  EXPECT_EQ(s->instrument_count(), 0u);
  std::vector<float> l(64), r(64);
  s->begin_slice();
  s->message(0, 0x90, 60, 100);  // no instrument: nothing
  s->render(l.data(), r.data(), 0, 64, {});
  s->render_strips(l.data(), r.data(), 64);
  // Time moves on by the rendered frames even when there is no instrument and nothing sounds.
  EXPECT_EQ(s->frame_counter(), 64u);
}

}  // namespace
}  // namespace quav::sampler
