/*
 * Runs the render callback first on one thread with allocations and locks counted, then on a
 * thread of its own beside a control thread. The first test splits each period in two: rendering
 * under the audio-thread mark, then collecting retired objects outside it, so just the render side
 * is measured. The second keeps periods coming while commands, anchor forwarding and rate changes
 * act on the same engine. Both advance the callback timestamps by the length of each period.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "base/test_support/realtime_counter.hpp"
#include "engine/control.hpp"
#include "engine/engine_state.hpp"
#include "engine/tests/support.hpp"

namespace quav::engine {
namespace {

using quav::test_support::AudioThreadMark;
using quav::test_support::RealtimeCounts;
using testing::FakeSampler;

// Everything the render thread does, under the allocation and lock counters: a piece with
// notes, plucks, clicks and a loop; seeks, speed changes, pauses; the metronome with a drum
// beat; the drone; auditions; swaps of every owned kind, also while a replaced sampler fades.
TEST(Realtime, TheRenderThreadNeitherAllocatesNorLocks) {
  OfflineRenderer r(48000, 2);
  Engine& e = r.engine();
  // A separate callback over the renderer's engine: commands pushed through r reach it, while the
  // test decides what runs under the mark.
  RenderCallback cb(e.block, e.clock, e.stats, 48000, 2);
  std::vector<float> buf(2 * 4800);
  std::int64_t t = 0;
  quav::test_support::reset_realtime_counts();
  auto period = [&](std::size_t frames) {
    {
      AudioThreadMark audio;
      cb.render(buf.data(), frames * 2, {t, t + 1000000});
    }
    // Time moves by the period's own length, 10 ms for 480 frames; a much larger step would look
    // like a gap in the stream, and a gap of about a second pauses playback.
    t += static_cast<std::int64_t>(frames) * 1000000000 / 48000;
    r.collect();  // the forwarder frees what was retired, off the render thread
  };
  auto run = [&](std::size_t frames, std::size_t per) {
    // Whole periods are run, so the end may overshoot: 96000 frames in periods of 333 take 289
    // periods, or 96237 frames.
    for (std::size_t done = 0; done < frames; done += per) period(per);
  };

  LoadRequest q;
  q.tempos = {{0, 120}, {3840, 150}};
  for (std::uint64_t tick = 0; tick < 38400; tick += 240) {
    q.events.push_back(testing::note_on(tick, tick / 240 % 4, 60));
    // Each note ends after 200 ticks, before the next one starts 240 ticks on.
    q.events.push_back(testing::note_off(tick + 200, tick / 240 % 4, 60));
    q.events.push_back(testing::cc(tick, 1, 7, 100));
  }
  for (std::uint64_t tick = 0; tick < 38400; tick += 960) q.clicks.push_back({tick, tick % 3840 == 0});
  for (std::uint64_t tick = 0; tick < 38400; tick += 3840) q.passes.push_back(tick);
  for (std::uint64_t tick = 0; tick < 38400; tick += 480) {
    Pluck p;
    p.tick = tick;
    p.endTick = tick + 400;
    p.channel = 5;
    // Runs through strings 1 to 6: tick 2400 gives 6 and tick 2880 gives 1 again.
    p.string = static_cast<std::uint8_t>(1 + tick / 480 % 6);
    p.key = 50;
    p.velocity = 90;
    p.curve = {{tick, 0}, {tick + 100, 100}};
    q.plucks.push_back(p);
  }
  q.sampled = {{5, 0}};
  auto bank = testing::make_fake_bank(48000);
  (void)r.push(EngineCommand::set_gm_bank(std::move(bank.bank)));
  (void)r.push(EngineCommand::set_sampler(std::make_unique<FakeSampler>(48000, 2)));
  (void)r.push(EngineCommand::set_kit(std::make_unique<FakeSampler>(48000, 1)));
  (void)r.push(EngineCommand::load_piece(testing::built(q)));
  (void)r.push(EngineCommand::set_click(1));
  (void)r.push(EngineCommand::set_click_subdivision(2));
  (void)r.push(EngineCommand::set_drone(1, 0.8f, 45));
  (void)r.push(EngineCommand::set_loop(1920, 9600));
  (void)r.push(EngineCommand::play_with_count_in(4, 0, 500, 250));
  run(48000 * 4, 480);
  (void)r.push(EngineCommand::set_speed(1.5));
  (void)r.push(EngineCommand::set_channel_gain(2, 0.5f));
  run(48000 * 2, 128);
  (void)r.push(EngineCommand::seek(20000));
  (void)r.push(EngineCommand::clear_loop());
  (void)r.push(EngineCommand::set_audible_channels(0b1011));
  run(48000 * 2, 1024);
  // Built outside the mark, so its allocation is not counted; the command then takes over
  // ownership.
  auto audition = std::make_unique<Audition>();
  audition->count = 4;
  audition->events[0] = {0, 0, 0, 60, 100, 1};
  audition->events[1] = {0, 0, 1, 64, 100, 2};
  audition->events[2] = {300, 0, 0, 60, 0, 1};
  audition->events[3] = {300, 200, 1, 64, 0, 2};
  (void)r.push(EngineCommand::start_audition(std::move(audition)));
  (void)r.push(EngineCommand::load_piece(testing::built(q)));
  (void)r.push(EngineCommand::play());
  run(48000, 4800);
  MetronomeSettings m;
  m.bpm = 140;
  m.sound = {1, 4};
  m.countIn = 1;
  (void)r.push(EngineCommand::metronome_start(99, m));
  (void)r.push(EngineCommand::set_click_gain(0.5f));
  run(48000 * 3, 480);
  m.sound = {0, 0};
  m.subdivision = 2;
  m.skipPercent = 30;
  m.accents = 0b101;
  (void)r.push(EngineCommand::metronome_update(m));
  run(48000 * 2, 333);
  (void)r.push(EngineCommand::metronome_stop());
  (void)r.push(EngineCommand::stop(0));
  (void)r.push(EngineCommand::set_gm_bank(testing::make_fake_bank(48000).bank));
  (void)r.push(EngineCommand::set_sampler(std::make_unique<FakeSampler>(48000, 2)));
  (void)r.push(EngineCommand::stop_audition());
  run(48000, 480);
  // Swaps while the replaced sampler and kit still fade: the new ones wait, then take over.
  (void)r.push(EngineCommand::play());
  run(4800, 480);
  (void)r.push(EngineCommand::set_sampler(std::make_unique<FakeSampler>(48000, 2)));
  (void)r.push(EngineCommand::set_kit(std::make_unique<FakeSampler>(48000, 1)));
  // A single period of 64 frames is too short for the fades to end, so the next pair of swaps
  // arrives while the first is under way.
  run(64, 64);
  (void)r.push(EngineCommand::set_sampler(std::make_unique<FakeSampler>(48000, 2)));
  (void)r.push(EngineCommand::set_kit(std::make_unique<FakeSampler>(48000, 1)));
  (void)r.push(EngineCommand::set_channel_gain(5, 0.8f));
  run(48000, 64);
  // A second of rendering lets the waiting swaps finish, so neither outgoing slot still holds a
  // sampler.
  EXPECT_FALSE(r.state().outgoing_sampler.sampler || r.state().outgoing_kit.sampler);
  EXPECT_EQ(quav::test_support::realtime_counts(), RealtimeCounts{});
  // Shows that the script really played; zero counts from an idle engine would prove little.
  EXPECT_GT(r.anchors.size(), 100u);
}

}  // namespace
}  // namespace quav::engine

namespace quav::engine {
namespace {

// The render thread and a control thread at once: commands, anchor forwarding and a
// reconfiguration under the engine lock, while periods keep coming.
TEST(Threads, TheControlSideAndTheRenderThreadShareTheEngineSafely) {
  Engine e = create_engine(48000, 2, shipped_beats());
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> periods{0};
  std::atomic<bool> finite{true};
  std::thread render([&] {
    RenderCallback cb(e.block, e.clock, e.stats, 48000, 2);
    std::vector<float> buf(2 * 256);
    std::int64_t t = 0;
    while (!stop) {
      cb.render(buf.data(), buf.size(), {t, t});
      for (float v : buf)
        if (!std::isfinite(v)) finite = false;
      // Simulated time: 256 frames add 5333333 ns however fast the loop really runs.
      t += 256 * 1000000000ll / 48000;
      ++periods;
    }
  });
  auto q = testing::request({{0, 120}}, {testing::note_on(0, 0, 60)}, 96000);
  q.clicks = {{0, true}, {960, false}};
  for (int round = 0; round < 50; ++round) {
    (void)send_engine_command(&e.control, EngineCommand::load_piece(testing::built(q)));
    (void)send_engine_command(&e.control, EngineCommand::set_click(1));
    (void)send_engine_command(&e.control, EngineCommand::play());
    (void)forward_engine_anchors(e.control, *e.clock);
    if (round % 10 == 0) {
      // reconfigure changes the state the render thread works on, so it needs the block lock; a
      // period that finds the lock held gives silence and moves on.
      e.block->lock();
      // Rounds 10 and 30 switch to 44100 Hz, rounds 0, 20 and 40 to 48000.
      reconfigure(e.block->state(), round % 20 ? 44100 : 48000, 2);
      e.block->unlock();
    }
    // Two more periods, not one: the counter rises when a period ends, so the first may have begun
    // before this round's commands, but the second begins after them.
    const std::uint64_t seen = periods;
    while (periods < seen + 2) std::this_thread::yield();
  }
  stop = true;
  // The thread refers to locals of this test, so it has to end before they are destroyed.
  render.join();
  (void)forward_engine_anchors(e.control, *e.clock);
  EXPECT_TRUE(finite);
  EXPECT_GT(e.clock->sequence(), 0u);
}

}  // namespace
}  // namespace quav::engine
