/*
 * Checks on which frame the engine places notes, position anchors and clicks while tempo, speed,
 * loops, seeks and pauses change the way from score to audio. A test loads a piece through Rig,
 * pushes commands that take effect in the next rendered period, and then reads the synthesizer
 * log, the anchors or the engine state. Most expected numbers rest on 120 bpm at 48 kHz, where 960
 * ticks are half a second and one tick is 25 frames. The lengths rendered between commands are
 * part of each test, since they decide where the playhead is when a command arrives.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/engine_state.hpp"
#include "engine/tests/support.hpp"

namespace quav::engine {
namespace {

using testing::cc;
using testing::FakeSynth;
using testing::note_off;
using testing::note_on;
using testing::program;
using testing::request;
using testing::Rig;

// Renders in a repeating pattern of period lengths until `until` frames are done.
void render_to(OfflineRenderer& r, std::uint64_t until, const std::vector<std::size_t>& periods) {
  std::size_t k = 0;
  while (r.frames_rendered() < until) {
    // The last period is cut short so that rendering stops exactly at the requested frame.
    // Commands pushed afterwards then meet the same position whatever the pattern.
    const std::size_t n = std::min<std::uint64_t>(periods[k++ % periods.size()], until - r.frames_rendered());
    r.period(n);
  }
}

// Frames come back in the order of arrival, so a note played too early or twice shows up as a
// wrong entry and not just as a wrong count.
std::vector<std::uint64_t> note_on_frames(const FakeSynth& s, std::uint8_t channel = 0) {
  std::vector<std::uint64_t> out;
  for (const auto& m : s.log())
    if (m.status == 0x90 && m.channel == channel) out.push_back(m.frame);
  return out;
}

TEST(Timeline, EventsSoundAtTheTempoMapFrameWhateverThePeriods) {
  const std::vector<std::uint64_t> ticks = {0, 1, 480, 1000, 1919, 1920, 2500, 4321, 7000};
  // The patterns cover a single size, uneven sizes in turn and a period long enough to hold
  // several events, which then have to be placed inside it.
  const std::vector<std::vector<std::size_t>> patterns = {{128}, {480}, {1024}, {333, 1000, 7}, {10000}};
  for (const auto& pattern : patterns) {
    Rig rig;
    std::vector<PieceEvent> evs;
    for (auto t : ticks) evs.push_back(note_on(t, 0, 60));
    auto req = request({{0, 120}, {1920, 90}, {4000, 200}}, evs, 8000);
    // A second copy of the piece, built from the same request, supplies the expected times,
    // because the first one belongs to the engine.
    auto piece = testing::built(req);
    rig.load(req);
    (void)rig.r.push(EngineCommand::play());
    render_to(rig.r, 48000 * 6, pattern);
    std::vector<std::uint64_t> want;
    // The frame is the rounded product of seconds and rate. Tick 2500 is 580 ticks into the 90 bpm
    // part: 1 s + 580 / 960 * 2/3 s is about 1.40278 s, or 67333.33 frames, so the note is due at
    // 67333.
    for (auto t : ticks) want.push_back(static_cast<std::uint64_t>(std::llround(piece->seconds_at_tick(t) * 48000)));
    EXPECT_EQ(note_on_frames(*rig.bank.synths[0]), want) << "period " << pattern[0];
  }
}

TEST(Timeline, ASpeedChangeTakesEffectAtItsBoundaryAndLaterEventsFollowTheNewScale) {
  for (std::size_t period : {128u, 480u}) {
    Rig rig;
    std::vector<PieceEvent> evs;
    for (std::uint64_t t = 0; t <= 5760; t += 240) evs.push_back(note_on(t, 0, 60));
    rig.load(request({{0, 120}}, evs));
    (void)rig.r.push(EngineCommand::play());
    // Both period sizes divide 57600, so the speed command arrives at exactly 1.2 s in either run.
    render_to(rig.r, 57600, {period});  // 1.2 s
    (void)rig.r.push(EngineCommand::set_speed(0.5));
    render_to(rig.r, 48000 * 8, {period});
    // 1.2 s at scale 1: the quarter-second limit (1.45 s) comes before the beat at 1.5 s.
    std::vector<std::uint64_t> want;
    for (std::uint64_t t = 0; t <= 5760; t += 240) {
      const double sec = t / 1920.0;
      // After the boundary at frame 69600 a score second takes 96000 frames. The note at 1.5 s is
      // thus due at 69600 + 0.05 * 96000 = 74400, and the one at 1.375 s still at 66000.
      want.push_back(sec <= 1.45 ? std::llround(sec * 48000) : std::llround(69600 + (sec - 1.45) * 96000));
    }
    EXPECT_EQ(note_on_frames(*rig.bank.synths[0]), want);
    bool reported = false;
    for (const auto& a : rig.r.anchors)
      if (a.frame == 69600 && !a.jump && a.scale == 0.5) reported = true;
    EXPECT_TRUE(reported) << "an anchor marks the change";
  }
}

TEST(Timeline, ALoopWrapsWithoutAGapOrADoubledNote) {
  for (std::size_t period : {100u, 480u, 4096u}) {
    Rig rig;
    std::vector<PieceEvent> evs;
    // Notes lie 240 ticks apart, 6000 frames, and both loop ends fall on this grid. A note sits on
    // tick 2880, the loop end: playing it as well as the one at tick 960 would give a gap of 0,
    // and losing both a gap of 12000.
    for (std::uint64_t t = 0; t < 7680; t += 240) {
      evs.push_back(note_on(t, 0, 60));
      evs.push_back(note_off(t + 120, 0, 60));
    }
    rig.load(request({{0, 120}}, evs));
    (void)rig.r.push(EngineCommand::set_loop(960, 2880));
    (void)rig.r.push(EngineCommand::play());
    render_to(rig.r, 48000 * 5, {period});
    const auto frames = note_on_frames(*rig.bank.synths[0]);
    ASSERT_GT(frames.size(), 30u);
    for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(frames[i] - frames[i - 1], 6000u) << "note " << i;
    int wraps = 0;
    for (const auto& a : rig.r.anchors)
      if (a.jump && a.frame % 48000 == 24000 && a.frame > 0) {
        ++wraps;
        EXPECT_DOUBLE_EQ(a.scoreMs, 500.0);
      }
    EXPECT_GE(wraps, 4);
  }
}

TEST(Timeline, ALoopShorterThanAFrameCannotStallTheAudioThread) {
  Rig rig;
  // At this tempo a tick lasts far less than a frame.
  rig.load(request({{0, 1e12}}, {note_on(1, 0, 60)}, 1000000));
  (void)rig.r.push(EngineCommand::set_loop(0, 1));
  (void)rig.r.push(EngineCommand::play());
  // At 1e12 bpm a tick lasts about 6e-14 s, so a one-tick loop would wrap hundreds of millions of
  // times in a single frame. What is tested is that rendering returns with every frame counted.
  rig.r.render(4800, 480);
  EXPECT_EQ(rig.r.frames_rendered(), 4800u);
}

struct SeekCase {
  std::size_t bars;
};

// Builds a piece of `bars` bars: per bar a program change, volume and pan moves, a pedal,
// and notes; passes at every bar start.
LoadRequest long_piece(std::size_t bars) {
  LoadRequest r;
  r.tempos = {{0, 120}};
  for (std::size_t b = 0; b < bars; ++b) {
    // A bar is four quarters of 960 ticks. The offsets within it are spread out so that a seek can
    // land between two changes, past some and short of others.
    const std::uint64_t t0 = b * 3840;
    r.passes.push_back(t0);
    // Values are derived from the bar number, with a different rule for each controller, so a
    // restored value that comes from a neighbouring bar is noticed.
    r.events.push_back(program(t0, 1, static_cast<std::uint8_t>(b % 128)));
    r.events.push_back(cc(t0 + 100, 1, 7, static_cast<std::uint8_t>(b % 100)));
    r.events.push_back(cc(t0 + 2000, 1, 10, static_cast<std::uint8_t>((b * 7) % 128)));
    r.events.push_back(cc(t0 + 2500, 1, 64, b % 2 ? 127 : 0));
    r.events.push_back(PieceEvent::bend(t0 + 3000, 1, static_cast<std::uint16_t>(b * 13 % 16384)));
    r.events.push_back(note_on(t0, 1, 60));
    r.events.push_back(note_off(t0 + 3000, 1, 60));
  }
  return r;
}

TEST(Timeline, ASeekRestoresTheControllersInForceAtTheTarget) {
  // The sizes run from a handful of bars to 15000, so the restored state is checked after a short
  // history as well as a very long one.
  for (std::size_t bars : {8u, 400u, 15000u}) {
    Rig rig;
    rig.load(long_piece(bars));
    (void)rig.r.push(EngineCommand::play());
    // A tenth of a second is played first, so that the first bar's note is sounding when the seek
    // arrives and there is something to release.
    rig.r.render(4800, 480);
    FakeSynth& syn = *rig.bank.synths[0];
    const std::size_t before = syn.log().size();
    const int fades_before = syn.channel_fades;
    // With 8 bars the target lies in bar 5, at tick 21900. Program 5, volume 5, pan 35 and the
    // pedal at 127 belong to that bar, while the bend is still 4 * 13 = 52 from bar 4.
    const std::size_t bar = bars / 2 + 1;
    const std::uint64_t target = bar * 3840 + 2700;  // after this bar's pan and pedal, before its bend
    (void)rig.r.push(EngineCommand::seek(target));
    rig.r.period(480);
    EXPECT_GT(syn.channel_fades, fades_before) << "sounding piece notes are released";
    int program_seen = -1, volume = -1, pan = -1, pedal = -1, bend = -1;
    // Only messages sent after the seek are read, and the last of each kind counts, since that is
    // the value left in force.
    for (std::size_t i = before; i < syn.log().size(); ++i) {
      const auto& m = syn.log()[i];
      if (m.channel != 1) continue;
      if (m.status == 0xC0) program_seen = m.data1;
      if (m.status == 0xB0 && m.data1 == 7) volume = m.data2;
      if (m.status == 0xB0 && m.data1 == 10) pan = m.data2;
      if (m.status == 0xB0 && m.data1 == 64) pedal = m.data2;
      // A bend is split into two 7-bit halves, the low one in the first data byte, so the high one
      // is shifted by 7 to rebuild the 14-bit value.
      if (m.status == 0xE0) bend = m.data1 | m.data2 << 7;
      // The target lies inside the bar's note, which runs from its first tick to tick 3000. The
      // seek must not start that note in the middle.
      EXPECT_NE(m.status, 0x90) << "no note restarts at the seek";
    }
    EXPECT_EQ(program_seen, static_cast<int>(bar % 128)) << bars;
    EXPECT_EQ(volume, static_cast<int>(bar % 100));
    EXPECT_EQ(pan, static_cast<int>((bar * 7) % 128));
    EXPECT_EQ(pedal, bar % 2 ? 127 : 0);
    EXPECT_EQ(bend, static_cast<int>((bar - 1) * 13 % 16384));
  }
}

TEST(Timeline, SeekBeyondTheEndLandsOnTheEndAndPlayFromTheEndRestarts) {
  Rig rig;
  rig.load(request({{0, 120}}, {note_on(0, 0, 60), note_on(960, 0, 62)}, 1920));
  rig.r.period(64);
  (void)rig.r.push(EngineCommand::seek(100000));
  rig.r.period(64);
  // The piece ends at tick 1920, so a target of 100000 is brought back to 1.0 s.
  EXPECT_DOUBLE_EQ(rig.r.state().stopped_second, 1.0);
  EXPECT_TRUE(rig.r.anchors.back().jump);
  EXPECT_DOUBLE_EQ(rig.r.anchors.back().scoreMs, 1000.0);
  (void)rig.r.push(EngineCommand::play());
  rig.r.render(48000, 480);
  const auto frames = note_on_frames(*rig.bank.synths[0]);
  ASSERT_EQ(frames.size(), 2u);
  // Two periods of 64 frames have passed when play arrives, so the restart from the beginning puts
  // the first note on frame 128.
  EXPECT_EQ(frames[0], 128u);
}

TEST(Timeline, PausePastAnUndispatchedEventStopsAtItAndResumePlaysIt) {
  Rig rig;
  rig.load(request({{0, 120}}, {note_on(960, 0, 60)}, 3840));
  (void)rig.r.push(EngineCommand::play());
  rig.r.render(23990, 10);  // the note is due at 24000
  EngineState& s = rig.r.state();
  // Moving the anchor shifts the playhead, because the position is reckoned from it.
  s.anchor_second -= 0.001;  // a playhead that ran past the note without dispatching it
  (void)rig.r.push(EngineCommand::pause());
  // Together the two edits move the playhead 0.001 s forward, 48 frames. It stood 10 frames short
  // of the note and is now 38 frames past it, with the note still unplayed.
  s.anchor_second += 0.002;
  rig.r.period(10);
  // The pause stops at the note's own time, 0.5 s, and not at the playhead. Stopping past it would
  // lose the note on resume.
  EXPECT_DOUBLE_EQ(s.stopped_second, 0.5);
  (void)rig.r.push(EngineCommand::play());
  rig.r.render(480, 480);
  EXPECT_EQ(note_on_frames(*rig.bank.synths[0]).size(), 1u);
}

TEST(Timeline, TheEndReportsAnEndedAnchorAfterEventsAtTheEndTick) {
  Rig rig;
  rig.load(request({{0, 120}}, {note_on(1920, 0, 60)}, 1920));
  (void)rig.r.push(EngineCommand::play());
  rig.r.render(96000, 480);
  // The note shares its tick with the end of the piece. It has to be sent before playback stops,
  // and once only although rendering goes on for another second.
  ASSERT_EQ(note_on_frames(*rig.bank.synths[0]).size(), 1u);
  const PositionAnchor* end = nullptr;
  for (const auto& a : rig.r.anchors)
    if (a.ended) end = &a;
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end->frame, 48000u);
  EXPECT_TRUE(end->jump);
  EXPECT_FALSE(rig.r.state().playing);
}

TEST(Timeline, AMutedChannelSkipsNoteOnsButNotNoteOffs) {
  Rig rig;
  // Only channel 3 is audible. The note on for channel 2 is held back, but its note off still goes
  // out, so that a note started before a mute can end.
  rig.load(request({{0, 120}}, {note_on(0, 2, 60), note_off(960, 2, 60), note_on(960, 3, 61)}));
  (void)rig.r.push(EngineCommand::set_audible_channels(1u << 3));
  (void)rig.r.push(EngineCommand::play());
  rig.r.render(48000, 480);
  int ons = 0, offs = 0;
  for (const auto& m : rig.bank.synths[0]->log()) {
    if (m.status == 0x90) ++ons;
    if (m.status == 0x80 && m.channel == 2) ++offs;
  }
  EXPECT_EQ(ons, 1);
  EXPECT_EQ(offs, 1);
}

// A note trimmed to end where the next note of its key starts: whatever order the pair arrives
// in, the synthesizer gets the note-off first, so the later note keeps sounding.
TEST(Timeline, ANoteOffAtTheTickOfTheNextNoteOnOfItsKeyComesFirst) {
  for (bool off_first : {true, false}) {
    Rig rig;
    std::vector<PieceEvent> evs = {note_on(0, 0, 40)};
    if (off_first) {
      evs.push_back(note_off(480, 0, 40));
      evs.push_back(note_on(480, 0, 40));
    } else {
      evs.push_back(note_on(480, 0, 40));
      evs.push_back(note_off(480, 0, 40));
    }
    evs.push_back(note_off(1440, 0, 40));
    rig.load(request({{0, 120}}, evs, 1920));
    (void)rig.r.push(EngineCommand::play());
    rig.r.render(48000, 480);
    std::vector<std::pair<std::uint8_t, std::uint64_t>> got;
    for (const auto& m : rig.bank.synths[0]->log())
      if ((m.status == 0x90 || m.status == 0x80) && m.channel == 0) got.push_back({m.status, m.frame});
    // The comparison is by position, so at frame 12000 the note off has to come before the note
    // on. The reverse order would cut the new note at its start instead of at frame 36000.
    const std::vector<std::pair<std::uint8_t, std::uint64_t>> want = {
        {0x90, 0}, {0x80, 12000}, {0x90, 12000}, {0x80, 36000}};
    EXPECT_EQ(got, want) << (off_first ? "off listed first" : "on listed first");
  }
}

TEST(Anchors, APausedPieceReportsItsStoppedPositionAndScale) {
  Rig rig;
  rig.load(request({{0, 120}}, {}, 96000));
  (void)rig.r.push(EngineCommand::set_speed(0.5));
  (void)rig.r.push(EngineCommand::seek(24000));  // 12.5 s
  rig.r.period(480);
  const PositionAnchor& a = rig.r.anchors.back();
  // Tick 24000 is 12.5 s of score time. Half speed changes the reported scale but not the
  // position.
  EXPECT_DOUBLE_EQ(a.scoreMs, 12500);
  // With the piece stopped there is no boundary to wait for, so the new speed is already in force
  // after one period.
  EXPECT_DOUBLE_EQ(a.scale, 0.5);
  EXPECT_EQ(a.playing, 0);
  EXPECT_EQ(a.source, AnchorSource::Piece);
  EXPECT_EQ(a.beat, -1);
  EXPECT_EQ(a.rate, 48000u);
}

TEST(Anchors, PeriodicAnchorsComeAtMostOncePerPeriodAndEvery50Ms) {
  for (std::size_t period : {128u, 480u, 1024u, 4800u}) {
    Rig rig;
    // The piece lasts 50 s and 10 s are rendered, so its end cannot cut the series short.
    rig.load(request({{0, 120}}, {}, 960 * 100));
    (void)rig.r.push(EngineCommand::play());
    rig.r.render(48000 * 10, period);
    std::vector<std::uint64_t> plain;
    for (const auto& a : rig.r.anchors)
      if (!a.jump && !a.onset && !a.ended) plain.push_back(a.frame);
    // One per 50 ms, but never two in one period.
    const std::size_t expected = 480000 / std::max<std::size_t>(period, 2400);
    EXPECT_GE(plain.size(), expected - 1) << period;
    EXPECT_LE(plain.size(), expected + 1) << period;
    for (std::size_t i = 1; i < plain.size(); ++i) EXPECT_GT(plain[i], plain[i - 1]);
    // Heard times move with the frames.
    ASSERT_FALSE(rig.r.entries.empty());
    EXPECT_EQ(rig.r.entries.front().source, "piece");
  }
}

TEST(Anchors, AFullAnchorRingKeepsTheOlderRecords) {
  OfflineRenderer r;
  EngineState& s = r.state();
  // No period is rendered in between and nothing is read back, so the reports pile up. The first
  // 256 stay and the 44 after them are dropped, which leaves frame 255 as the newest.
  for (int i = 0; i < 300; ++i) report_position(s, static_cast<std::uint64_t>(i), false, false, false);
  std::vector<PositionAnchor> got;
  while (auto a = r.engine().control.anchors.pop()) got.push_back(*a);
  ASSERT_EQ(got.size(), 256u);
  EXPECT_EQ(got.back().frame, 255u);
}

}  // namespace
}  // namespace quav::engine

namespace quav::engine {
namespace {

using testing::note_on;
using testing::request;
using testing::Rig;

// Unlike note_on_frames, this one takes note ons from every channel.
std::vector<std::uint64_t> ons(const testing::FakeSynth& s) {
  std::vector<std::uint64_t> out;
  for (const auto& m : s.log())
    if (m.status == 0x90) out.push_back(m.frame);
  return out;
}

TEST(TimelineEdges, ALoopBehindThePlayheadWaitsForAJumpBeforeIt) {
  Rig rig;
  std::vector<PieceEvent> evs;
  for (std::uint64_t t = 0; t < 7680; t += 960) evs.push_back(note_on(t, 0, 60));
  rig.load(request({{0, 120}}, evs));
  (void)rig.r.push(EngineCommand::play());
  rig.r.render(48000 * 2, 480);  // at 2 s, past the loop below
  (void)rig.r.push(EngineCommand::set_loop(960, 1920));
  rig.r.render(48000, 480);
  // The last note before 3 s is the one at 2.5 s, frame 120000. A wrap back into the loop would
  // have put later notes elsewhere.
  EXPECT_EQ(ons(*rig.bank.synths[0]).back(), 48000u * 5 / 2) << "played on without wrapping";
  (void)rig.r.push(EngineCommand::seek(0));
  rig.r.render(48000 * 2, 480);
  const auto f = ons(*rig.bank.synths[0]);
  // After the seek at 3 s: 0, 0.5 s, then the loop 0.5..1 s over and over.
  EXPECT_EQ(f[f.size() - 1] - f[f.size() - 2], 24000u);
  // Six notes sound before the seek, at 0 to 2.5 s. After it come the notes at 0 and 0.5 s and two
  // more passes of the loop, which holds a single note, so the total is ten.
  EXPECT_GE(f.size(), 10u);

  // The same from the engine's very first frame, where the loop end's frame is below 0.
  Rig first;
  first.load(request({{0, 120}}, evs));
  (void)first.r.push(EngineCommand::seek(3840));
  (void)first.r.push(EngineCommand::set_loop(960, 1920));
  (void)first.r.push(EngineCommand::play());
  first.r.render(48000, 480);
  // The piece starts at 2 s on frame 0, so the loop end at 1 s would lie on frame -48000. It must
  // not be taken for a wrap that is due now.
  EXPECT_EQ(ons(*first.bank.synths[0]), (std::vector<std::uint64_t>{0, 24000})) << "played on from 2 s";
}

TEST(TimelineEdges, ASpeedChangeDueAtTheLoopEndIsAppliedBeforeTheWrap) {
  Rig rig;
  rig.load(request({{0, 120}}, {note_on(0, 0, 60), note_on(480, 0, 60)}, 3840));
  (void)rig.r.push(EngineCommand::set_loop(0, 960));  // 0 .. 0.5 s
  (void)rig.r.push(EngineCommand::play());
  rig.r.render(14400, 480);  // 0.3 s: the boundary is min(beat at 0.5 s, 0.55 s) = the loop end
  (void)rig.r.push(EngineCommand::set_speed(2));
  rig.r.render(48000, 480);
  const EngineState& s = rig.r.state();
  // The change and the wrap fall on the same frame. If the wrap went first, the playhead would
  // jump back to 0 and the change would still be waiting for 0.5 s.
  EXPECT_EQ(s.speed_scale, 2);
  EXPECT_FALSE(s.pending_speed.has_value());
  const auto f = ons(*rig.bank.synths[0]);
  ASSERT_GE(f.size(), 4u);
  EXPECT_EQ(f[2], 24000u);        // the wrap, now at double speed
  // At the old speed the gap would be 12000 frames, so this shows that the new speed already holds
  // for the first pass after the wrap.
  EXPECT_EQ(f[3] - f[2], 6000u);  // a quarter second of score in 0.125 s
}

TEST(TimelineEdges, ASecondSpeedChangeKeepsTheEarlierBoundary) {
  Rig rig;
  rig.load(request({{0, 120}}, {}, 96000));
  (void)rig.r.push(EngineCommand::play());
  rig.r.render(57600, 480);  // 1.2 s: boundary 1.45 s
  (void)rig.r.push(EngineCommand::set_speed(0.5));
  rig.r.render(4800, 480);  // 1.3 s: its own boundary would be 1.5 s
  (void)rig.r.push(EngineCommand::set_speed(2));
  // One more period takes the playhead to 1.31 s, short of the boundary, so the change can still
  // be seen waiting.
  rig.r.period(480);
  ASSERT_TRUE(rig.r.state().pending_speed.has_value());
  // From 1.3 s the quarter-second limit would be 1.55 s and the next beat 1.5 s. The first
  // command's 1.45 s is earlier and stays, while the scale is taken from the second command.
  EXPECT_DOUBLE_EQ(rig.r.state().pending_speed->second, 1.45);
  EXPECT_EQ(rig.r.state().pending_speed->scale, 2);
}

TEST(TimelineEdges, TheLastClicksSubdivisionStopsAtTheLoopEnd) {
  Rig rig;
  LoadRequest q = request({{0, 120}}, {}, 3840);
  // With a single click there is no following click to end its span. Without the loop end as a
  // limit, the span could run on towards the end of the piece at 2 s.
  q.clicks = {{0, true}};
  rig.load(q);
  (void)rig.r.push(EngineCommand::set_click(1));
  (void)rig.r.push(EngineCommand::set_click_subdivision(1));
  (void)rig.r.push(EngineCommand::set_loop(0, 960));
  (void)rig.r.push(EngineCommand::play());
  std::vector<std::uint64_t> starts;
  // 40 periods of 480 frames make 0.4 s, which stops short of the first wrap at 0.5 s. The voices
  // are read after each period because a click may finish between two looks, and a start already
  // seen is skipped because a voice can stay active over several periods.
  for (int i = 0; i < 40; ++i) {
    rig.r.period(480);
    for (const ClickVoice& v : rig.r.state().mixer.voices)
      if (v.active && std::find(starts.begin(), starts.end(), v.start_frame) == starts.end())
        starts.push_back(v.start_frame);
  }
  std::sort(starts.begin(), starts.end());
  // The span ends at the loop end (0.5 s), so its half falls at 0.25 s.
  ASSERT_GE(starts.size(), 2u);
  EXPECT_EQ(starts[1], 12000u);
}

TEST(TimelineEdges, ASeekFadesThePieceButSparesTheAuditionChannelAndTheKit) {
  Rig rig;
  auto kit = std::make_unique<testing::FakeSampler>(48000, 1);
  testing::FakeSampler* k = kit.get();
  auto sampler = std::make_unique<testing::FakeSampler>(48000, 1);
  testing::FakeSampler* sm = sampler.get();
  (void)rig.r.push(EngineCommand::set_kit(std::move(kit)));
  (void)rig.r.push(EngineCommand::set_sampler(std::move(sampler)));
  rig.load(request({{0, 120}}, {note_on(0, 0, 60), note_on(0, 63, 60)}, 960 * 8));
  (void)rig.r.push(EngineCommand::play());
  rig.r.render(4800, 480);
  // The counts are taken just before the seek, so that whatever installing the sources or starting
  // the piece has caused is left out of the comparison.
  const int kit_stops = k->stops, sampler_stops = sm->stops, bank_fades = rig.bank.synths[0]->all_fades;
  (void)rig.r.push(EngineCommand::seek(1920));
  rig.r.period(480);
  // All 16 channels are faded on the first three synthesizers. On the last one bit 15 stays clear,
  // which is engine channel 48 + 15 = 63, even though the piece itself has a note there.
  for (int n = 0; n < 3; ++n) EXPECT_EQ(rig.bank.synths[n]->faded_mask, 0xFFFFu) << n;
  EXPECT_EQ(rig.bank.synths[3]->faded_mask, 0x7FFFu) << "engine channel 63 rings on";
  EXPECT_EQ(rig.bank.synths[0]->last_fade_frames, 192u);  // 4 ms
  EXPECT_EQ(rig.bank.synths[0]->all_fades, bank_fades);
  // The sampler is asked to release its voices with an exception, not to stop them all, so its
  // stop count must not move.
  EXPECT_EQ(sm->releases, 1);
  EXPECT_EQ(sm->stops, sampler_stops);
  EXPECT_EQ(k->stops, kit_stops) << "the drum kit is left alone";
}

TEST(Anchors, StartingThePieceStopsARunningMetronomeWithItsOwnAnchorFirst) {
  struct Case {
    const char* what;
    // A function builds the command when its case runs, so the load case makes its piece only at
    // that point and hands it over once.
    EngineCommand (*command)();
    bool piece_playing;
  };
  const Case cases[] = {
      {"load",
       [] {
         return EngineCommand::load_piece(testing::built(request({{0, 120}}, {note_on(0, 0, 60)}, 960)));
       },
       false},
      {"play", [] { return EngineCommand::play(); }, true},
      {"play with count-in", [] { return EngineCommand::play_with_count_in(2, 0, 500, 500); }, false},
  };
  for (const Case& c : cases) {
    OfflineRenderer r;
    (void)r.push(EngineCommand::load_piece(testing::built(request({{0, 120}}, {note_on(0, 0, 60)}, 960 * 4))));
    MetronomeSettings m;
    m.bpm = 120;
    (void)r.push(EngineCommand::metronome_start(3, m));
    r.render(12000, 480);
    // The index of the first anchor that the command causes. The period after it is kept to 16
    // frames, so few others can mix in.
    const std::size_t n = r.anchors.size();
    (void)r.push(c.command());
    r.period(16);
    ASSERT_GE(r.anchors.size(), n + 2) << c.what;
    const PositionAnchor& stop = r.anchors[n];
    EXPECT_EQ(stop.source, AnchorSource::Metronome) << c.what;
    EXPECT_TRUE(stop.jump) << c.what;
    EXPECT_FALSE(stop.playing) << c.what;
    // The metronome has run 12000 frames, so its closing anchor gives the position it reached, 250
    // ms, and not 0.
    EXPECT_DOUBLE_EQ(stop.scoreMs, 250) << c.what;
    const PositionAnchor& start = r.anchors[n + 1];
    EXPECT_EQ(start.source, AnchorSource::Piece) << c.what;
    EXPECT_TRUE(start.jump) << c.what;
    // Only plain play has the piece running at once. A load leaves it stopped, and with a count-in
    // the piece is not yet playing when its first anchor is reported.
    EXPECT_EQ(start.playing != 0, c.piece_playing) << c.what;
    EXPECT_FALSE(r.state().metronome.running) << c.what;
  }
}

}  // namespace
}  // namespace quav::engine
