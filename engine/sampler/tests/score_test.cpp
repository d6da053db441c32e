// A piece played by the engine on a real sampler: plucks and sampled notes sound from their
// exact frame and the piece's controller state reaches the sampler's channels.
#include <gtest/gtest.h>

#include "engine/offline.hpp"
#include "engine/sampler/tests/fixtures.hpp"
#include "engine/score.hpp"

namespace quav::sampler {
namespace {

using namespace testing;

struct PieceRig {
  engine::OfflineRenderer r{48000, 2};
  Sampler* sampler = nullptr;

  explicit PieceRig(engine::LoadRequest q) {
    auto s = new_sampler({instrument({region()}, {constant_sample(96000)})}, {}, 48000);
    sampler = s.get();
    (void)r.push(engine::EngineCommand::set_sampler(std::move(s)));
    auto p = engine::build_piece(std::move(q));
    EXPECT_TRUE(p.ok());
    (void)r.push(engine::EngineCommand::load_piece(std::make_unique<engine::Piece>(std::move(*p))));
    r.period(480);
    r.audio.clear();
    (void)r.push(engine::EngineCommand::play());
  }
  // The first frame after the play command (at frame 480) whose output is not silent.
  std::int64_t first_sound() const {
    for (std::size_t i = 0; i < r.audio.size(); i += 2)
      if (r.audio[i] != 0.0f || r.audio[i + 1] != 0.0f) return static_cast<std::int64_t>(i / 2);
    return -1;
  }
};

engine::LoadRequest at_120_bpm() {
  engine::LoadRequest q;
  q.tempos = {{0, 120}};
  q.endTick = 3840;
  q.sampled = {{5, 0}};
  return q;
}

TEST(PieceOnTheSampler, APluckSoundsFromItsExactFrame) {
  engine::LoadRequest q = at_120_bpm();
  engine::Pluck p;
  p.tick = 481;  // 0.25 s and one tick (25 frames): inside a period of 441
  p.endTick = 960;
  p.channel = 5;
  p.string = 2;
  p.key = 60;
  p.velocity = 100;
  q.plucks = {p};
  PieceRig rig(std::move(q));
  rig.r.render(24000, 441);
  EXPECT_EQ(rig.first_sound(), 12025);
  EXPECT_GE(rig.sampler->serial(), 1u);
  rig.r.render(1440 + 480, 480);
  EXPECT_EQ(rig.sampler->active_voices(), 0u) << "the pluck's end released it with the region's 30 ms";
}

TEST(PieceOnTheSampler, SampledChannelNotesAndControllersReachTheSampler) {
  engine::LoadRequest q = at_120_bpm();
  q.events = {engine::PieceEvent{engine::EventKind::ControlChange, 5, 10, 0, 0, 0},
              engine::PieceEvent{engine::EventKind::NoteOn, 5, 60, 100, 0, 960},
              engine::PieceEvent{engine::EventKind::NoteOff, 5, 60, 0, 0, 1920}};
  PieceRig rig(std::move(q));
  rig.r.render(24000 + 100, 480);
  EXPECT_EQ(rig.first_sound(), 24000);
  EXPECT_EQ(rig.sampler->channels()[5].pan, 0);
  EXPECT_GT(std::fabs(rig.r.audio[2 * 24050]), 0.0f);
  EXPECT_EQ(rig.r.audio[2 * 24050 + 1], 0.0f) << "panned hard left by the piece";
}

}  // namespace
}  // namespace quav::sampler
