#include <gtest/gtest.h>

#include "engine/control.hpp"
#include "engine/engine_state.hpp"
#include "engine/tests/support.hpp"

namespace quav::engine {
namespace {

using testing::FakeSampler;

TEST(SpscRing, HoldsExactlyItsCapacityAndHandsBackTheRefusedElement) {
  auto [prod, cons] = make_ring<int>(3);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(prod.push(int{i}).has_value());
  auto back = prod.push(99);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, 99);
  EXPECT_EQ(*cons.peek(), 0);
  EXPECT_EQ(*cons.pop(), 0);
  EXPECT_FALSE(prod.push(3).has_value());
  for (int want = 1; want <= 3; ++want) EXPECT_EQ(*cons.pop(), want);
  EXPECT_FALSE(cons.pop().has_value());
  EXPECT_EQ(cons.peek(), nullptr);
}

TEST(CommandRing, The257thSendFailsAndItsObjectIsDestroyedOnTheSenderSide) {
  OfflineRenderer r;
  std::atomic<int> destroyed{0};
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(r.send(EngineCommand::set_volume(0.5f)).ok());
  auto full = r.send(EngineCommand::set_sampler(std::make_unique<FakeSampler>(48000, 1, &destroyed)));
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error(), "the engine's queue is full");
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_EQ(send_engine_command(nullptr, EngineCommand::play()).error(), "no audio output");
  r.period(64);
  EXPECT_TRUE(r.send(EngineCommand::set_volume(0.5f)).ok());
}

TEST(CommandRing, ASwapWaitsWhileAnObjectIsParkedAndThoseBehindItWaitToo) {
  std::atomic<int> destroyed{0};  // outlives the renderer, whose end destroys the last sampler
  OfflineRenderer r;
  auto& ends = r.engine().control;
  // The first sampler retires nothing, the next eight fill the retire ring, the tenth's
  // predecessor is parked and the eleventh must wait. The forwarder does not run between.
  for (int i = 0; i < 11; ++i)
    (void)r.push(EngineCommand::set_sampler(std::make_unique<FakeSampler>(48000, 1, &destroyed)));
  (void)r.push(EngineCommand::set_volume(0.25f));
  RenderCallback cb(r.engine().block, r.engine().clock, r.engine().stats, 48000, 2);
  std::vector<float> buf(128);
  cb.render(buf.data(), buf.size(), {0, 0});
  EngineState& s = r.state();
  // Eight in the ring, one parked; the eleventh swap and the volume behind it wait.
  EXPECT_EQ(ends.retired.size(), 8u);
  EXPECT_TRUE(static_cast<bool>(s.parked));
  EXPECT_EQ(ends.commands.size(), 2u);
  EXPECT_FLOAT_EQ(s.volume, 1.0f);
  r.collect();  // the forwarder frees the ring
  EXPECT_EQ(destroyed.load(), 8);
  cb.render(buf.data(), buf.size(), {1000000, 1000000});
  EXPECT_FALSE(static_cast<bool>(s.parked));
  EXPECT_EQ(ends.commands.size(), 0u);
  EXPECT_FLOAT_EQ(s.volume, 0.25f);
  r.collect();
  // The tenth had played a period, so it fades out for 4 ms (192 frames) before it retires.
  EXPECT_EQ(destroyed.load(), 9);
  EXPECT_TRUE(static_cast<bool>(s.outgoing_sampler.sampler));
  for (std::int64_t t = 2; t <= 4; ++t) cb.render(buf.data(), buf.size(), {t * 1000000, t * 1000000});
  r.collect();
  EXPECT_FALSE(static_cast<bool>(s.outgoing_sampler.sampler));
  EXPECT_EQ(destroyed.load(), 10);  // the eleventh stays installed
}

TEST(CommandRing, AppliesInPushOrderAcrossPeriods) {
  OfflineRenderer r;
  (void)r.push(EngineCommand::set_volume(0.1f));
  (void)r.push(EngineCommand::set_volume(0.2f));
  r.period(32);
  EXPECT_FLOAT_EQ(r.state().volume, 0.2f);
  (void)r.push(EngineCommand::set_volume(0.7f));
  (void)r.push(EngineCommand::set_volume(0.3f));
  r.period(32);
  EXPECT_FLOAT_EQ(r.state().volume, 0.3f);
}

}  // namespace
}  // namespace quav::engine
