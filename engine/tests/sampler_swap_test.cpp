// Replacing the sampler or the kit: the one that was playing fades out beside the new one
// and is retired afterwards, without breaking the order of commands or the parking rule.
#include <gtest/gtest.h>

#include <atomic>

#include "engine/control.hpp"
#include "engine/engine_state.hpp"
#include "engine/tests/support.hpp"

namespace quav::engine {
namespace {

using testing::FakeSampler;

struct Swapper {
  bool kit;
  OfflineRenderer r;
  std::atomic<int> destroyed{0};

  explicit Swapper(bool is_kit) : kit(is_kit) {}
  FakeSampler* send(std::uint32_t rate = 48000) {
    auto f = std::make_unique<FakeSampler>(rate, 1, &destroyed);
    FakeSampler* raw = f.get();
    (void)r.push(kit ? EngineCommand::set_kit(std::move(f)) : EngineCommand::set_sampler(std::move(f)));
    return raw;
  }
  Sampler* installed() { return kit ? r.state().kit.get() : r.state().sampler.get(); }
  FadingSampler& fading() { return kit ? r.state().outgoing_kit : r.state().outgoing_sampler; }
};

// At 48000 Hz the fade is 192 frames: with 128-frame periods the old one renders two more
// periods and is retired at the end of the second.
TEST(SamplerSwap, TheOldOneFadesBesideTheNewOneThenRetiresAndTheNextSwapWaitsForIt) {
  for (bool kit : {false, true}) {
    SCOPED_TRACE(kit ? "kit" : "sampler");
    Swapper w(kit);
    FakeSampler* a = w.send();
    w.r.period(128);
    FakeSampler* b = w.send();
    FakeSampler* c = w.send();
    (void)w.r.push(EngineCommand::set_volume(0.25f));

    w.r.period(128);
    EXPECT_EQ(a->stops, 1);
    EXPECT_EQ(a->slices, 2) << "it keeps rendering while it fades";
    if (!kit) {
      EXPECT_EQ(a->frame_, 256u);
    }
    EXPECT_EQ(w.installed(), b);
    EXPECT_EQ(w.destroyed.load(), 0);
    EXPECT_FLOAT_EQ(w.r.state().volume, 1.0f) << "the second swap and what follows it wait";

    w.r.period(128);
    EXPECT_EQ(w.destroyed.load(), 1);
    EXPECT_FALSE(w.fading().sampler);
    EXPECT_EQ(w.installed(), b);
    EXPECT_FLOAT_EQ(w.r.state().volume, 1.0f);

    w.r.period(128);
    EXPECT_EQ(w.installed(), c);
    EXPECT_EQ(b->stops, 1);
    EXPECT_FLOAT_EQ(w.r.state().volume, 0.25f);
    EXPECT_EQ(c->stops, 0);
  }
}

// Nothing to fade: a sampler that never rendered, or one built for another rate, which the
// engine does not play.
TEST(SamplerSwap, ASilentPredecessorRetiresAtOnce) {
  struct Case {
    const char* name;
    std::uint32_t first_rate;
    bool render_first;
  };
  for (const Case& k :
       {Case{"replaced in the drain that installed it", 48000, false}, Case{"built for another rate", 44100, true}}) {
    for (bool kit : {false, true}) {
      SCOPED_TRACE(std::string(k.name) + (kit ? ", kit" : ", sampler"));
      Swapper w(kit);
      FakeSampler* a = w.send(k.first_rate);
      if (k.render_first) w.r.period(128);
      EXPECT_EQ(a->stops, 0);
      FakeSampler* b = w.send();
      w.r.period(128);
      EXPECT_EQ(w.destroyed.load(), 1);
      EXPECT_FALSE(w.fading().sampler);
      EXPECT_EQ(w.installed(), b);
    }
  }
}

// The control side drains without periods: a swap held back by a fading sampler must not
// leave it spinning, and a new rate drops the fading one (it could not play any more).
TEST(SamplerSwap, TheControlSideDropsAFadingSamplerItCannotWaitFor) {
  for (bool kit : {false, true}) {
    SCOPED_TRACE(kit ? "kit" : "sampler");
    Swapper w(kit);
    w.send();
    w.r.period(128);
    w.send();
    w.r.period(64);
    ASSERT_TRUE(w.fading().sampler);
    FakeSampler* c = w.send();
    w.r.engine().block->lock();
    drain_commands_to_empty(w.r.state());
    w.r.engine().block->unlock();
    EXPECT_EQ(w.installed(), c);
    EXPECT_TRUE(w.fading().sampler) << "the second one fades now";

    w.r.engine().block->lock();
    reconfigure(w.r.state(), 44100, 2);
    w.r.engine().block->unlock();
    EXPECT_FALSE(w.fading().sampler);
    w.r.collect();
    EXPECT_EQ(w.destroyed.load(), 2);
    EXPECT_EQ(w.r.engine().control.commands.size(), 0u);
  }
}

// A retire ring that is full keeps the faded sampler until there is room: it is never
// destroyed on the render thread, and it parks like any other retired object.
TEST(SamplerSwap, AFadedSamplerWaitsForRoomInTheRetireRing) {
  Swapper w(false);
  w.send();
  w.r.period(128);
  w.send();
  RenderCallback cb(w.r.engine().block, w.r.engine().clock, w.r.engine().stats, 48000, 2);
  std::vector<float> buf(2 * 256);
  // Nine pieces: the last eight retire their predecessors and fill the retire ring, without
  // the forwarder running.
  for (int i = 0; i < 9; ++i)
    (void)w.r.push(EngineCommand::load_piece(testing::built(testing::request({{0, 120}}, {}, 960))));
  cb.render(buf.data(), buf.size(), {10'000'000, 10'000'000});
  EngineState& s = w.r.state();
  EXPECT_EQ(w.r.engine().control.retired.size(), 8u);
  EXPECT_FALSE(s.outgoing_sampler.sampler) << "faded, then parked";
  EXPECT_TRUE(static_cast<bool>(s.parked));
  EXPECT_EQ(w.destroyed.load(), 0);
  w.r.collect();
  cb.render(buf.data(), buf.size(), {20'000'000, 20'000'000});
  w.r.collect();
  EXPECT_FALSE(static_cast<bool>(s.parked));
  EXPECT_EQ(w.destroyed.load(), 1);
}

}  // namespace
}  // namespace quav::engine
