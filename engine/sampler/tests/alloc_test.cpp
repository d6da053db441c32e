// The render-thread side of the sampler neither touches the heap nor locks.
#include <gtest/gtest.h>

#include "base/test_support/realtime_counter.hpp"
#include "engine/engine_state.hpp"
#include "engine/offline.hpp"
#include "engine/sampler/tests/fixtures.hpp"
#include "engine/score.hpp"

namespace quav::sampler {
namespace {

using namespace testing;
using quav::test_support::AudioThreadMark;
using quav::test_support::realtime_counts;
using quav::test_support::RealtimeCounts;
using quav::test_support::reset_realtime_counts;

// A one-tap linear amp model that passes its input through.
const char* kIdentityModel =
    R"({"version":"0.5.0","architecture":"Linear","config":{"receptive_field":1,"bias":false},)"
    R"("weights":[1.0],"sample_rate":48000})";

// Builds tones, instruments and routes first, then drives 40 slices under an AudioThreadMark and
// compares the counters with a zero RealtimeCounts. The slices mix note messages, plucks, chokes,
// fades, a tone swap and a full stop, so the counters cover these paths together.
TEST(RenderThread, NeitherAllocatesNorLocks) {
  tone::PreparedTone t;
  t.amp_model_json = kIdentityModel;
  t.reverb_mix = 0.3f;
  auto chain = tone::build_tone(std::make_shared<const tone::PreparedTone>(t), 48000);
  ASSERT_TRUE(chain.ok()) << chain.error();
  // Built here, ahead of the measured part, because the swap inside the loop may only move a
  // finished chain.
  auto next = tone::build_tone(std::make_shared<const tone::PreparedTone>(t), 48000);
  ASSERT_TRUE(next.ok()) << next.error();
  StripEntries strips;
  strips.emplace_back(1, std::move(*chain));

  // The loop bounds lie inside the 5000-frame sample, so a held voice can go on past the sample's
  // end.
  SamplerRegion sustain = region();
  sustain.loop_on = 1;
  sustain.loop_start = 100;
  sustain.loop_end = 4000;
  // Two regions alike but for their round-robin position, so the choice between them has to go
  // through the counters.
  SamplerRegion robin = region(1, 64);
  robin.round_robin_size = 2;
  SamplerRegion robin2 = robin;
  robin2.round_robin_position = 2;
  SamplerRegion tail = region(1, 60);
  tail.release_trigger = 1;
  auto guitar = instrument({sustain, robin, robin2, tail}, {sine_sample(5000, 90), constant_sample(3000, 900)});
  auto drums = instrument({region()}, {constant_sample(2000)}, identity_kit());
  Rig rig({guitar, drums}, 48000, std::move(strips));
  std::array<engine::SamplerRoute, 64> table{};
  for (auto& r : table) r = {true, 0};
  // Channel 9 alone plays the drums; their identity kit map lets keys 42, 46 and 49 through
  // unchanged.
  table[9] = {true, 1};
  rig.sampler->set_channel_table(table);
  Sampler& s = *rig.sampler;
  std::vector<float> l(4096), r(4096);
  engine::Pluck p;
  p.channel = 1;
  p.string = 2;
  p.key = 64;

  reset_realtime_counts();
  // The mark lives only as long as this lambda. Returning the retired chain lets it be destroyed
  // at the end of the test, outside the mark.
  auto retired = [&] {
    AudioThreadMark audio;
    for (int k = 0; k < 40; ++k) {
      // Half of 4096 is 2048 frames, more than one 1024-frame chunk, while half of 700 fits in a
      // single chunk.
      const std::size_t n = k % 4 == 0 ? 4096 : 700;
      s.begin_slice();
      // With the two drum notes and the pluck this asks for 15 notes a slice, 600 over the run,
      // against a pool of 256 voices.
      for (std::uint8_t key = 40; key < 40 + 12; ++key) s.message(static_cast<std::uint8_t>(k % 3), 0x90, key, 90);
      s.message(9, 0x90, static_cast<std::uint8_t>(k % 2 ? 42 : 46), 100);
      s.message(9, 0x90, 49, 100);
      SamplerNote pl = note(1, 64, static_cast<std::uint32_t>(k));
      pl.string = 2;
      pl.technique = static_cast<std::uint8_t>(k % 5);
      pl.cue = static_cast<std::uint8_t>(k % 3);
      pl.curve_points = 2;
      pl.curve[0] = {0.0, 0.0f};
      pl.curve[1] = {1.0, 200.0f};
      pl.vibrato_depth = 0.5f;
      pl.vibrato_end = 2;
      // The choke comes before the new note, so it is aimed at what already sounds on string 2.
      s.choke_string(1, 2, 384);
      s.choose_region(pl, 100, static_cast<std::uint8_t>(k % 2));
      // The clock passed in climbs from 0 to 1.95, past the curve's last point at 1.0 but still
      // before the vibrato's end at 2.
      s.render(l.data(), r.data(), 0, n / 2, engine::RenderTiming{true, k * 0.05, 1.0 / 48000});
      if (k > 0) s.end_note(static_cast<std::uint32_t>(k - 1), p);
      // The pedal is down on odd slices and up on even ones. At k = 3 channel 0 gets its note offs
      // with the pedal down, and at k = 4 the pedal rises.
      s.message(0, 0xB0, 64, k % 2 ? 127 : 0);
      // The high bend byte runs from 0 to 117, so the bend goes from its lowest value through the
      // centre at 64 to well above it.
      s.message(1, 0xE0, 0, static_cast<std::uint8_t>(k * 3 % 128));
      for (std::uint8_t key = 40; key < 40 + 12; ++key) s.message(static_cast<std::uint8_t>(k % 3), 0x80, key, 0);
      s.release_note(1, static_cast<std::uint32_t>(k), 100);
      // Whatever the swap hands back is kept in next, which outlives the mark, so no chain is
      // freed inside the loop.
      if (k == 10) next = s.swap_tone(1, std::move(*next));
      if (k % 7 == 3) s.fade_channel(1);
      // Channel 63 gets no notes here, so sparing it leaves every sounding channel to be released.
      if (k % 11 == 5) s.release_voices_except(63, 192);
      if (k == 30) s.stop_sampler();
      // The second half starts at offset n / 2, so the note ends above fall in the middle of a
      // slice. The strips come last because they process what both halves wrote.
      s.render(l.data(), r.data(), n / 2, n - n / 2, engine::RenderTiming{});
      s.render_strips(l.data(), r.data(), n);
    }
    return s.take_retired_tone();
  }();
  // Read after the mark is gone. The two checks below keep the test from passing on a run that did
  // too little work.
  EXPECT_EQ(realtime_counts(), RealtimeCounts{});
  EXPECT_GT(s.serial(), 256u) << "the pool was full and voices were taken over";
  EXPECT_NE(retired, nullptr) << "the swap ran to its end";
}

// Runs the same check through the engine's own render callback, with a piece and an audition
// playing on one sampler.
TEST(RenderThread, TheEngineDrivingASamplerNeitherAllocatesNorLocks) {
  engine::OfflineRenderer r(48000, 2);
  r.keep_audio(false);
  SamplerRegion tail = region();
  tail.release_trigger = 1;
  auto s = new_sampler({instrument({region(), tail}, {constant_sample(20000)})}, {}, 48000);
  // The engine takes ownership below; this plain pointer is kept only to read the serial at the
  // end.
  const Sampler* sampler = s.get();
  (void)r.push(engine::EngineCommand::set_sampler(std::move(s)));
  engine::LoadRequest q;
  q.tempos = {{0, 120}};
  q.endTick = 7680;
  q.sampled = {{2, 0}, {3, 0}};
  // Makes 64 plucks on channel 2 and 64 short notes on channel 3. A pluck lasts 400 ticks and a
  // new one comes every 120, so up to four overlap, while a string is reused only after 720.
  for (std::uint64_t t = 0; t < 7680; t += 120) {
    engine::Pluck p;
    p.tick = t;
    p.endTick = t + 400;
    p.channel = 2;
    p.string = static_cast<std::uint8_t>(1 + t / 120 % 6);
    p.key = static_cast<std::uint8_t>(40 + t / 120 % 24);
    p.velocity = 90;
    p.curve = {{t, 0}, {t + 200, 100}};
    q.plucks.push_back(p);
    q.events.push_back(engine::PieceEvent{engine::EventKind::NoteOn, 3, p.key, 80, 0, t});
    q.events.push_back(engine::PieceEvent{engine::EventKind::NoteOff, 3, p.key, 0, 0, t + 60});
  }
  auto piece = engine::build_piece(std::move(q));
  ASSERT_TRUE(piece.ok());
  (void)r.push(engine::EngineCommand::load_piece(std::make_unique<engine::Piece>(std::move(*piece))));
  (void)r.push(engine::EngineCommand::play());
  auto a = std::make_unique<engine::Audition>();
  // Must equal the number of events filled in. One note ends without a release time and the other
  // with 200 ms, so both kinds of ending occur.
  a->count = 4;
  a->events[0] = {0, 0, 0, 60, 100, 1};
  a->events[1] = {50, 0, 1, 62, 100, 1};
  a->events[2] = {100, 0, 0, 60, 0, 1};
  a->events[3] = {150, 200, 1, 62, 0, 1};
  a->on_sampler = 1;
  // Lets the engine work through the queued commands before the audition is pushed; the second
  // period does the same for the audition, ahead of the counter reset.
  r.period(480);
  (void)r.push(engine::EngineCommand::start_audition(std::move(a)));
  r.period(480);

  // The render callback alone, as the device's render thread runs it; the renderer's own
  // collection of anchors and audio belongs to the control side.
  engine::Engine& e = r.engine();
  engine::RenderCallback render(e.block, e.clock, e.stats, 48000, 2);
  std::vector<float> out(2 * 8192);
  std::int64_t at = 0;
  reset_realtime_counts();
  for (int k = 0; k < 400; ++k) {
    // 4196 frames is more than one slice of 4096 can hold, and the buffer of 8192 stereo frames
    // has room for it.
    const std::size_t frames = k % 2 ? 480 : 4096 + 100;
    {
      AudioThreadMark audio;
      render.render(out.data(), 2 * frames, engine::StreamTiming{at, at});
    }
    // Stream time advances in nanoseconds: 480 frames add 10,000,000.
    at += static_cast<std::int64_t>(frames * 1e9 / 48000);
  }
  EXPECT_EQ(realtime_counts(), RealtimeCounts{});
  EXPECT_GT(sampler->serial(), 100u) << "plucks, notes, release sounds and the audition played";
  r.collect();
}

}  // namespace
}  // namespace quav::sampler
