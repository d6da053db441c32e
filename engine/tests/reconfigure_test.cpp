/*
 * Changes the output rate or channel count between periods and checks what survives. Score
 * positions, count-in times, gain targets and a rebuildable bank are carried over, while an
 * audition is dropped. The frame counter runs on across the change, so expected values come from
 * keeping times constant while the frames per second differ.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/engine_state.hpp"
#include "engine/tests/support.hpp"

namespace quav::engine {
namespace {

using testing::request;
using testing::Rig;

// Runs `reconfigure` as the output layer will: the engine block locked by the control thread.
void reconfigure_locked(OfflineRenderer& r, std::uint32_t rate, std::uint16_t channels) {
  r.engine().block->lock();
  reconfigure(r.state(), rate, channels);
  r.engine().block->unlock();
}

TEST(Reconfigure, TheSameRateOnlyTouchesTheChannelsAndReportsAJump) {
  OfflineRenderer r(48000, 2);
  r.period(480);
  Mixer* before = &r.state().mixer;
  const float* samples = r.state().mixer.samples[0].data();
  reconfigure_locked(r, 48000, 0);
  // Zero channels are raised to one.
  EXPECT_EQ(r.state().output_channels, 1u);
  EXPECT_EQ(&r.state().mixer, before);
  EXPECT_EQ(r.state().mixer.samples[0].data(), samples);
  const std::size_t n = r.anchors.size();
  r.period(480);
  ASSERT_GT(r.anchors.size(), n);
  // The first anchor after the change carries the jump.
  EXPECT_TRUE(r.anchors[n].jump);
}

TEST(Reconfigure, ARateChangeKeepsTheScorePositionAndTheCountInTimes) {
  Rig rig;
  rig.load(request({{0, 120}}, {testing::note_on(0, 0, 60)}, 96000));
  (void)rig.r.push(EngineCommand::play_with_count_in(4, 0, 500, 500));
  rig.r.render(24000 + 480, 480);  // one click made, mid-way to the second
  reconfigure_locked(rig.r, 96000, 2);
  const auto& ci = *rig.r.state().count_in;
  const double now = 24480;
  // Distances from the current frame are scaled, not the frame itself: the first click lay 24480
  // frames back, which becomes 48960 at 96 kHz and gives frame -24480.
  EXPECT_DOUBLE_EQ(ci.first_click_frame, (0 - now) * 2 + now);
  EXPECT_DOUBLE_EQ(ci.frames_per_beat, 48000);
  EXPECT_EQ(rig.r.state().anchor_interval, 4800u);
  // A click of 40 ms at 96 kHz.
  EXPECT_EQ(rig.r.state().mixer.samples[0].size(), 3840u);

  Rig play;
  play.load(request({{0, 120}}, {}, 96000));
  (void)play.r.push(EngineCommand::play());
  play.r.render(48000, 480);
  reconfigure_locked(play.r, 44100, 2);
  EXPECT_DOUBLE_EQ(play.r.state().anchor_second, 1.0);
  EXPECT_DOUBLE_EQ(play.r.state().anchor_frame, 48000);
  // One second was played by frame 48000; 44100 more frames at the new rate make the second one.
  EXPECT_DOUBLE_EQ(playhead_at(play.r.state(), 48000 + 44100), 2.0);
}

TEST(Reconfigure, TheClickGainGlidesBackAndAnAuditionIsDropped) {
  OfflineRenderer r(48000, 2);
  (void)r.push(EngineCommand::set_click_gain(0.5f));
  auto a = std::make_unique<Audition>();
  a->count = 1;
  a->events[0] = {10000, 0, 0, 60, 100, 0};
  (void)r.push(EngineCommand::start_audition(std::move(a)));
  r.render(4800, 480);
  reconfigure_locked(r, 44100, 2);
  const GainRamp& g = r.state().mixer.click_gain;
  EXPECT_FLOAT_EQ(g.current, 1.0f);
  EXPECT_FLOAT_EQ(g.target, 0.5f);
  // The glide starts over from 1 and takes 5 ms: 220.5 frames at 44100 Hz, rounded up.
  EXPECT_EQ(g.left, 221u);
  EXPECT_EQ(r.state().audition, nullptr);
}

TEST(Reconfigure, ABankThatCannotBeRebuiltStaysSilentUntilReplaced) {
  Rig rig;
  // Tick 960 is half a second in, so the note is still ahead when the rate changes.
  rig.load(request({{0, 120}}, {testing::note_on(960, 0, 60)}, 96000));
  rig.r.period(480);
  reconfigure_locked(rig.r, 44100, 2);  // the test bank has no maker to rebuild from
  (void)rig.r.push(EngineCommand::play());
  rig.r.render(44100, 441);
  EXPECT_TRUE(rig.bank.synths[0]->notes().empty());
  auto fresh = testing::make_fake_bank(44100, rig.r.frames_rendered());
  auto* syn = fresh.synths[0];
  (void)rig.r.push(EngineCommand::set_gm_bank(std::move(fresh.bank)));
  (void)rig.r.push(EngineCommand::seek(0));
  // After the seek to 0 the note falls half a second into this render, now with a bank at the
  // right rate.
  rig.r.render(44100, 441);
  EXPECT_EQ(syn->notes().size(), 1u);
}

TEST(Reconfigure, RebuildsAnInstalledBankThroughItsMaker) {
  OfflineRenderer r(48000, 2);
  int made = 0;
  auto maker =
      std::make_shared<const SynthesizerMaker>([&made](std::uint32_t rate) -> Result<std::unique_ptr<GmSynthesizer>> {
        if (rate < 16000) return err("rate out of range");
        ++made;
        return std::unique_ptr<GmSynthesizer>(std::make_unique<testing::FakeSynth>());
      });
  auto bank = create_gm_bank(maker, 48000);
  ASSERT_TRUE(bank.ok());
  (void)r.push(EngineCommand::set_channel_gain(20, 0.25f));
  (void)r.push(EngineCommand::set_gm_bank(std::move(bank.value())));
  r.render(4800, 480);
  reconfigure_locked(r, 96000, 2);
  // A bank holds four synthesizers: four were made at first and four more for 96 kHz.
  EXPECT_EQ(made, 8);
  EXPECT_EQ(r.state().bank->rate, 96000u);
  EXPECT_FLOAT_EQ(r.state().bank->channel_gains[20].current, 0.25f);
  reconfigure_locked(r, 8000, 2);
  EXPECT_EQ(r.state().bank->rate, 96000u) << "a failed rebuild keeps the old bank, unplayed";
  // The kept bank is still at 96000 while the output now runs at 8000, so it does not count as
  // live.
  EXPECT_FALSE(bank_live(r.state()));
}

}  // namespace
}  // namespace quav::engine
