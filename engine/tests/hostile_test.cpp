// Values from pieces, files and commands at the edges of their ranges: nothing hangs,
// nothing is undefined, and the output stays finite.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/beat.hpp"
#include "engine/engine_state.hpp"
#include "engine/smf.hpp"
#include "engine/tests/support.hpp"

namespace quav::engine {
namespace {

using testing::note_on;
using testing::request;
using testing::Rig;

// One more tick would wrap to 0, so code that adds to a tick is tested at its limit.
constexpr std::uint64_t kMaxTick = std::numeric_limits<std::uint64_t>::max();

// Drives play, seek, loop, count-in, stop and speed changes over pieces with extreme tempos and
// ticks, and requires the full number of frames with finite audio and finite score times.
TEST(Hostile, ExtremeTemposAndTicksPlayWithoutHangingOrNonFiniteOutput) {
  struct Case {
    const char* what;
    std::vector<TempoEntry> tempos;
    std::vector<PieceEvent> events;
    std::uint64_t end;
  };
  // 5e-324 is the smallest positive double, so a plain 60 / bpm overflows to infinity; 1e300 goes
  // the other way and makes a tick almost no time at all.
  const Case cases[] = {
      {"subnormal bpm", {{0, 5e-324}}, {note_on(0, 0, 60), note_on(1, 0, 61)}, 10},
      {"huge bpm", {{0, 1e300}}, {note_on(0, 0, 60), note_on(kMaxTick, 0, 61)}, kMaxTick},
      {"last tick", {{0, 120}}, {note_on(kMaxTick, 0, 60)}, kMaxTick},
      {"tempo change at the last tick", {{0, 120}, {kMaxTick, 5e-324}}, {note_on(5, 0, 60)}, kMaxTick},
  };
  for (const Case& c : cases) {
    // A fresh rig per case keeps the speed, loop and position of one case out of the next.
    Rig rig;
    LoadRequest q = request(c.tempos, c.events, c.end);
    q.clicks = {{0, true}, {kMaxTick, false}};
    // The passes are deliberately out of order, with the last tick first.
    q.passes = {kMaxTick, 0};
    Pluck p;
    p.tick = kMaxTick;
    p.endTick = kMaxTick;  // its end cannot move a tick further
    q.plucks = {p};
    rig.load(q);
    (void)rig.r.push(EngineCommand::set_click(1));
    (void)rig.r.push(EngineCommand::set_click_subdivision(2));
    (void)rig.r.push(EngineCommand::set_loop(0, kMaxTick));
    (void)rig.r.push(EngineCommand::play());
    rig.r.render(9600, 480);
    (void)rig.r.push(EngineCommand::set_speed(4));
    (void)rig.r.push(EngineCommand::seek(kMaxTick));
    (void)rig.r.push(EngineCommand::play_with_count_in(8, kMaxTick, 1e-300, 60000));
    rig.r.render(9600, 480);
    (void)rig.r.push(EngineCommand::stop(kMaxTick / 2));
    (void)rig.r.push(EngineCommand::play());
    (void)rig.r.push(EngineCommand::set_speed(0.05));
    rig.r.render(9600, 1024);
    // Three renders of 9600 frames make 28800. The last one uses 1024, which does not divide 9600,
    // and must still deliver the exact total.
    EXPECT_EQ(rig.r.frames_rendered(), 28800u) << c.what;
    for (float v : rig.r.audio) ASSERT_TRUE(std::isfinite(v)) << c.what;
    for (const auto& a : rig.r.anchors) ASSERT_TRUE(std::isfinite(a.scoreMs)) << c.what;
  }
}

TEST(Hostile, CommandsWithNonFiniteOrHugeValuesAreIgnoredOrClamped) {
  Rig rig;
  rig.load(request({{0, 120}}, {note_on(0, 0, 60)}, 96000));
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  // One period is rendered after each batch, so a bad value meets the audio path before the next
  // one replaces it.
  for (double v : {nan, inf, -inf, 0.0, -1.0, 1e308}) {
    (void)rig.r.push(EngineCommand::play_with_count_in(std::numeric_limits<std::uint32_t>::max(), kMaxTick, v, v));
    (void)rig.r.push(EngineCommand::set_speed(v));
    (void)rig.r.push(EngineCommand::set_volume(static_cast<float>(v)));
    (void)rig.r.push(EngineCommand::set_click_gain(static_cast<float>(v)));
    (void)rig.r.push(EngineCommand::set_drone(1, static_cast<float>(v), 200));
    (void)rig.r.push(EngineCommand::set_drone(1, static_cast<float>(v), 127));
    (void)rig.r.push(EngineCommand::set_channel_gain(255, static_cast<float>(v)));
    rig.r.period(480);
  }
  MetronomeSettings m;
  m.bpm = 0;
  m.beats = 0;
  m.sound = {1, 200};  // no such beat: plays clicks
  m.has_ramp = true;
  m.ramp = {0, 65535, 65535, 0};
  m.subdivision = 9;
  m.skipPercent = 255;
  m.startBar = std::numeric_limits<std::uint32_t>::max();
  (void)rig.r.push(EngineCommand::metronome_start(0, m));
  rig.r.render(48000 * 2, 480);
  for (float v : rig.r.audio) ASSERT_TRUE(std::isfinite(v));
  // The impossible settings must still leave a running metronome, so refusing the command outright
  // would fail here.
  EXPECT_TRUE(rig.r.state().metronome.running);
  const EngineState& s = rig.r.state();
  // Checked apart from the audio, because a non-finite value could sit in the state without having
  // reached the output yet.
  EXPECT_TRUE(std::isfinite(s.speed_scale));
  EXPECT_TRUE(std::isfinite(s.volume));
}

TEST(Hostile, MutatedMidiFilesNeverCrashTheReaders) {
  // A fixed seed lets the same build repeat a failure. It must not be zero, since the xorshift
  // steps below would then return zero forever.
  std::uint32_t seed = 12345;
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
  };
  for (std::size_t b = 0; b < 8; ++b) {
    const std::string& orig = shipped_beat_file(b);
    for (int round = 0; round < 300; ++round) {
      // Every round starts from the intact file, so damage stays at one to eight edits. With 8
      // beats and 300 rounds that makes 2400 inputs.
      std::string m = orig;
      const int edits = 1 + next() % 8;
      for (int e = 0; e < edits; ++e) {
        const std::size_t at = next() % m.size();
        switch (next() % 3) {
          case 0: m[at] = static_cast<char>(next()); break;
          // erase cuts its count off at the end of the string, and at is always below the size, so
          // this cannot throw.
          case 1: m.erase(at, 1 + next() % 16); break;
          default: m.insert(at, std::string(1 + next() % 4, static_cast<char>(next()))); break;
        }
        // An erase can remove everything, and the next edit would then take a remainder by zero.
        if (m.empty()) m = "M";
      }
      auto r = read_beat(m);
      // Some mutated files remain valid, so acceptance is no failure; an accepted beat must just
      // hold a hit and at least one bar.
      if (r.ok()) {
        EXPECT_FALSE(r->hits.empty());
        EXPECT_GE(r->bars, 1u);
      }
    }
  }
}

}  // namespace
}  // namespace quav::engine
