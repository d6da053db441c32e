/*
 * Renders the engine offline and checks what a metronome, a count-in and a piece's own click make
 * audible and report. A test pushes commands, renders periods, and then reads the mixer's voices,
 * the position anchors or the raw audio. Click voices show up just while they sound, so they are
 * scanned after each period, whereas anchors and audio pile up in the renderer. Expected frames
 * assume 48 kHz unless a rate is given: 120 bpm is 24000 frames a beat.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/engine_state.hpp"
#include "engine/tests/support.hpp"

namespace quav::engine {
namespace {

using testing::request;
using testing::Rig;

MetronomeSettings clicks(std::uint16_t bpm, std::uint8_t beats = 4) {
  MetronomeSettings s;
  s.bpm = bpm;
  s.beats = beats;
  // One bit per beat, lowest first: just beat 0 of the bar takes the accent.
  s.accents = 0b0001;
  return s;
}

// The pointers refer into the renderer's own anchor list, so collect them after the last render: a
// further period may add anchors and move the list.
std::vector<const PositionAnchor*> onsets(const OfflineRenderer& r) {
  std::vector<const PositionAnchor*> out;
  for (const auto& a : r.anchors)
    if (a.onset) out.push_back(&a);
  return out;
}

// Which built-in sample each click voice started with, by start frame.
struct ClickLog {
  std::vector<std::pair<std::uint64_t, int>> starts;
  void scan(const EngineState& s) {
    // A start is logged if it lies after the last one logged, so a voice still ringing from an
    // earlier scan adds nothing. If one scan finds two new starts, the earlier is kept just if it
    // comes first in the voice array.
    for (const ClickVoice& v : s.mixer.voices)
      if (v.active && (starts.empty() || v.start_frame > starts.back().first)) {
        bool seen = false;
        for (auto& st : starts) seen |= st.first == v.start_frame;
        if (!seen) starts.push_back({v.start_frame, v.sample});
      }
  }
};

// Keep the period shorter than a click, since a voice that starts and ends inside one period is
// gone before the scan. A click lasts 40 ms, 1920 frames at 48 kHz. Whole periods are rendered, so
// the end is rounded up.
ClickLog render_scanning(OfflineRenderer& r, std::uint64_t frames, std::size_t period) {
  ClickLog log;
  while (r.frames_rendered() < frames) {
    r.period(period);
    log.scan(r.state());
  }
  return log;
}

TEST(Metronome, ClicksFallOnTheBeatGridWithTheAccentEveryBar) {
  // A beat is 187.5 periods of 128, so with that length every other beat falls inside a period.
  // All three lengths divide 192000, so rendering stops just before a ninth click.
  for (std::size_t period : {128u, 480u, 1000u}) {
    OfflineRenderer r;
    (void)r.push(EngineCommand::metronome_start(7, clicks(120)));
    ClickLog log = render_scanning(r, 48000 * 4, period);
    ASSERT_EQ(log.starts.size(), 8u) << period;
    for (std::size_t i = 0; i < log.starts.size(); ++i) {
      EXPECT_EQ(log.starts[i].first, i * 24000);
      // Sample 0 is the accented click, sample 1 the plain one.
      EXPECT_EQ(log.starts[i].second, i % 4 == 0 ? 0 : 1);
    }
    auto on = onsets(r);
    ASSERT_EQ(on.size(), 8u);
    EXPECT_DOUBLE_EQ(on[0]->scoreMs, 0);
    EXPECT_EQ(on[1]->beat, 1);
    EXPECT_EQ(on[4]->bar, 1u);
    EXPECT_EQ(on[4]->source, AnchorSource::Metronome);
  }
}

TEST(Metronome, ItsOwnCountInClicksFourTimesBeforeTheFirstBar) {
  OfflineRenderer r;
  MetronomeSettings s = clicks(120);
  s.countIn = 1;
  (void)r.push(EngineCommand::metronome_start(1, s));
  // The extra frame adds a whole period, up to 144480, so the click at 144000 (index 6) is
  // included.
  ClickLog log = render_scanning(r, 48000 * 3 + 1, 480);
  ASSERT_GE(log.starts.size(), 7u);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(log.starts[i].first, static_cast<std::uint64_t>(i) * 24000);
  EXPECT_EQ(log.starts[0].second, 0);
  EXPECT_EQ(log.starts[1].second, 1);
  EXPECT_EQ(log.starts[4].second, 0);  // the first bar
  auto on = onsets(r);
  // Four count-in beats of 500 ms put the first click 2000 ms before the score's start.
  EXPECT_DOUBLE_EQ(on[0]->scoreMs, -2000);
  EXPECT_DOUBLE_EQ(on[4]->scoreMs, 0);
}

TEST(Metronome, RampRaisesTheTempoEveryFewBars) {
  OfflineRenderer r;
  MetronomeSettings s = clicks(80);
  s.has_ramp = true;
  s.ramp = {80, 120, 4, 4};
  (void)r.push(EngineCommand::metronome_start(1, s));
  r.render(48000 * 60, 4096);
  std::vector<std::pair<std::uint32_t, double>> bar_bpm;
  for (const auto* a : onsets(r)) bar_bpm.push_back({a->bar, a->bpm});
  for (auto [bar, bpm] : bar_bpm) {
    // Integer division makes steps: bars 0 to 3 give 80, bars 4 to 7 give 84, bar 8 gives 88.
    const double want = std::min(120.0, 80.0 + (bar / 4) * 4.0);
    EXPECT_DOUBLE_EQ(bpm, want) << "bar " << bar;
  }
  EXPECT_GE(bar_bpm.back().first, 8u);
}

TEST(Metronome, SkippedBeatsDependOnlyOnTheSeed) {
  auto run = [](std::uint64_t seed, std::uint8_t skip) {
    OfflineRenderer r;
    MetronomeSettings s = clicks(240);
    s.skipPercent = skip;
    (void)r.push(EngineCommand::metronome_start(seed, s));
    ClickLog log = render_scanning(r, 48000 * 10, 480);
    std::vector<std::uint64_t> frames;
    for (auto& st : log.starts) frames.push_back(st.first);
    return frames;
  };
  // 240 bpm is 12000 frames a beat, so 10 s hold 40 beats.
  EXPECT_EQ(run(42, 0).size(), 40u);
  const auto a = run(42, 50), b = run(42, 50), c = run(43, 50);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_LT(a.size(), 40u);
  // Every fourth beat opens a bar and must be there: skipping spares the first beat of a bar.
  for (std::size_t i = 0; i < 40; i += 4) EXPECT_NE(std::find(a.begin(), a.end(), i * 12000), a.end());
}

TEST(Metronome, EighthsAddAnUnaccentedClickBetweenBeats) {
  OfflineRenderer r;
  MetronomeSettings s = clicks(60);
  s.subdivision = 1;
  (void)r.push(EngineCommand::metronome_start(1, s));
  ClickLog log = render_scanning(r, 48000 * 2, 480);
  // One extra click per beat: at 60 bpm a beat is 48000 frames, so the clicks fall at 0, 24000,
  // 48000 and 72000.
  ASSERT_EQ(log.starts.size(), 4u);
  EXPECT_EQ(log.starts[1].first, 24000u);
  EXPECT_EQ(log.starts[1].second, 1);
  EXPECT_EQ(log.starts[2].first, 48000u);
}

// Peak and RMS of the device's first channel over the 40 ms of one click.
struct Level {
  double peak = 0;
  double rms = 0;
};

Level click_level(const OfflineRenderer& r, std::uint64_t start) {
  const std::size_t ch = r.channels();
  const std::uint64_t n = r.rate() / 25;
  Level l;
  double sum = 0;
  // The audio is interleaved, so frame f of the first channel sits at f * ch; the second condition
  // stops at the end of what was rendered.
  for (std::uint64_t f = start; f < start + n && (f + 1) * ch <= r.audio.size(); ++f) {
    const double v = r.audio[f * ch];
    l.peak = std::max(l.peak, std::fabs(v));
    sum += v * v;
  }
  // Divides by the full window even if the audio ended early, so frames that are not there count
  // as silence.
  l.rms = std::sqrt(sum / static_cast<double>(n));
  return l;
}

// Positive if the first level is higher; 5 dB is an amplitude ratio of about 1.78.
double db(double louder, double softer) { return 20 * std::log10(louder / softer); }

TEST(Metronome, TheAccentedClickIsLouderThanThePlainOneAndNeitherMeetsTheLimiter) {
  for (std::uint32_t rate : {48000u, 44100u}) {
    OfflineRenderer r(rate, 2);
    (void)r.push(EngineCommand::metronome_start(1, clicks(120)));
    r.render(rate * 2, 480);  // one bar: the accent, then three plain beats
    const std::uint64_t beat = rate / 2;
    const Level accented = click_level(r, 0);
    for (std::uint64_t k = 1; k < 4; ++k) {
      const Level plain = click_level(r, k * beat);
      // Comes before the ratio is taken, because a silent beat would make db divide by zero.
      ASSERT_GT(plain.peak, 0.1) << rate << " beat " << k << " is heard";
      EXPECT_NEAR(db(accented.peak, plain.peak), 5.0, 1.0) << rate << " beat " << k;
      EXPECT_NEAR(db(accented.rms, plain.rms), 5.0, 1.5) << rate << " beat " << k;
    }
    EXPECT_GT(accented.peak, 0.3) << rate;
    EXPECT_LT(accented.peak, 0.8) << rate;
    EXPECT_EQ(r.state().limiter_gain, 1.0) << rate;
  }
}

TEST(Metronome, MutedStillReportsBeats) {
  OfflineRenderer r;
  MetronomeSettings s = clicks(120);
  s.muted = 1;
  (void)r.push(EngineCommand::metronome_start(1, s));
  ClickLog log = render_scanning(r, 48000 * 2, 480);
  EXPECT_TRUE(log.starts.empty());
  // Muting removes the voices, not the beats: two seconds at 120 bpm still report four onsets.
  EXPECT_EQ(onsets(r).size(), 4u);
}

TEST(Metronome, ADrumBeatPlaysItsHitsAtThePatternGrid) {
  OfflineRenderer r;
  MetronomeSettings s = clicks(120);
  // Kind 1 is a drum beat; the second number is its index in the beat list.
  s.sound = {1, 0};
  (void)r.push(EngineCommand::metronome_start(1, s));
  r.render(48000 * 4, 480);
  auto on = onsets(r);
  ASSERT_EQ(on.size(), 8u);
  for (std::size_t i = 0; i < on.size(); ++i) EXPECT_EQ(on[i]->frame, i * 24000);
  // 4/4 at 480 ticks per quarter: hit ticks map to frames at 50 frames per tick.
  EXPECT_GT(r.state().metronome.next_hit, 0u);
}

TEST(Metronome, ChangingFromClicksToABeatMidBarStartsANewPatternBar) {
  OfflineRenderer r;
  (void)r.push(EngineCommand::metronome_start(1, clicks(120)));
  // Ten frames past 48000, so the beats at 0, 24000 and 48000 have played as clicks and the change
  // takes hold at 72000.
  r.render(24000 * 2 + 10, 480);  // two beats in
  MetronomeSettings beat = clicks(120);
  beat.sound = {1, 3};
  (void)r.push(EngineCommand::metronome_update(beat));
  r.render(24000 * 2, 480);
  EXPECT_EQ(r.state().metronome.current.sound.kind, 1);
  auto on = onsets(r);
  ASSERT_GE(on.size(), 4u);
  // The bar number runs on (the old bar had not reached its end); the pattern starts over.
  EXPECT_EQ(on[3]->beat, 0);
  EXPECT_EQ(on[3]->bar, 0u);
  EXPECT_EQ(r.state().metronome.bars_played, 0u);
  EXPECT_EQ(on[3]->frame, 72000u);
}

TEST(CountIn, ClicksThenStartsThePieceOnTheGrid) {
  struct Case {
    std::uint32_t beats;
    int clicks;
  };
  // Requested beats are clamped to the range 1 to 8: 0 gives one click and 12 gives eight.
  for (Case c : {Case{0, 1}, Case{4, 4}, Case{12, 8}}) {
    Rig rig;
    rig.load(request({{0, 120}}, {testing::note_on(0, 0, 60)}, 96000));
    (void)rig.r.push(EngineCommand::play_with_count_in(c.beats, 0, 500, 500));
    rig.r.render(48000 * 6, 480);
    int clicks = 0;
    for (const auto& a : rig.r.anchors)
      if (a.onset) {
        EXPECT_EQ(a.frame, static_cast<std::uint64_t>(clicks) * 24000);
        EXPECT_EQ(a.countInBeat, static_cast<std::uint32_t>(clicks + 1));
        ++clicks;
      }
    EXPECT_EQ(clicks, c.clicks);
    const auto notes = rig.bank.synths[0]->notes();
    ASSERT_FALSE(notes.empty());
    // The piece starts one beat after the last click: with four clicks that is frame 96000.
    EXPECT_EQ(notes[0].frame, static_cast<std::uint64_t>(c.clicks) * 24000);
  }
  Rig rig;
  rig.load(request({{0, 120}}, {}, 960));
  (void)rig.r.push(EngineCommand::play_with_count_in(4, 0, 500, 0));
  rig.r.period(480);
  // With the last argument zero, no count-in is left running after the first period.
  EXPECT_FALSE(rig.r.state().count_in.has_value());
}

TEST(PieceClick, BarStartsAccentAndEighthsSplitTheSpan) {
  Rig rig;
  LoadRequest q = request({{0, 120}}, {}, 3840);
  for (std::uint64_t t = 0; t < 3840; t += 960) q.clicks.push_back({t, t % 3840 == 0});
  rig.load(q);
  (void)rig.r.push(EngineCommand::set_click(1));
  (void)rig.r.push(EngineCommand::set_click_subdivision(1));
  (void)rig.r.push(EngineCommand::play());
  ClickLog log = render_scanning(rig.r, 48000 * 2, 480);
  // Each span of 24000 frames between piece clicks is halved, so clicks come every 12000 frames
  // and the added ones are plain.
  ASSERT_EQ(log.starts.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(log.starts[i].first, i * 12000);
    EXPECT_EQ(log.starts[i].second, i == 0 ? 0 : 1);
  }
}

}  // namespace
}  // namespace quav::engine

namespace quav::engine {
namespace {

TEST(DrumBeat, HitsLandOnTheirTicksAtTheMetronomeTempo) {
  OfflineRenderer r;
  auto kit = std::make_unique<testing::FakeSampler>(48000, 1);
  // Ownership moves to the engine with the command, so this raw pointer holds just while the kit
  // stays installed.
  testing::FakeSampler* k = kit.get();
  (void)r.push(EngineCommand::set_kit(std::move(kit)));
  MetronomeSettings m;
  m.bpm = 120;
  m.sound = {1, 0};
  (void)r.push(EngineCommand::metronome_start(1, m));
  r.render(48000 * 4, 480);  // two bars
  const ShippedBeat& beat = shipped_beats()[0];
  std::vector<std::pair<std::uint64_t, int>> want, got;
  // Two bars are 8 quarters of 480 ticks; a hit at tick 3840 would start at frame 192000, past the
  // end of the render.
  for (const BeatHit& h : beat.hits)
    if (h.tick < 3840) want.push_back({h.tick * 50, h.key});  // 24000 frames per 480 ticks
  for (const auto& msg : k->log) got.push_back({msg.frame, msg.data1});
  EXPECT_EQ(got, want);
}

TEST(DrumBeat, ASixEightPatternBeatsEveryEighthAndWaitsForAQuarterToChange) {
  std::vector<ShippedBeat> beats(1);
  beats[0].ppq = 480;
  beats[0].beats = 6;
  beats[0].unit = 8;
  beats[0].bars = 1;
  // Six eighths of 240 ticks fill a bar of 1440 ticks.
  for (std::uint64_t t = 0; t < 1440; t += 240) beats[0].hits.push_back({t, 36, 100});
  OfflineRenderer r(48000, 2, &beats);
  MetronomeSettings m;
  m.bpm = 120;
  m.sound = {1, 0};
  (void)r.push(EngineCommand::metronome_start(1, m));
  r.render(480, 480);  // the first pattern beat (index 0) has played
  MetronomeSettings clicks = m;
  clicks.sound = {0, 0};
  (void)r.push(EngineCommand::metronome_update(clicks));
  r.render(48000 * 2, 480);
  std::vector<std::uint64_t> frames;
  std::vector<std::int32_t> beat_index;
  for (const auto& a : r.anchors)
    if (a.onset) {
      frames.push_back(a.frame);
      beat_index.push_back(a.beat);
    }
  ASSERT_GE(frames.size(), 4u);
  // Pattern beats are eighths (12000 frames); index 1 is off the quarter grid, so the change
  // waits for index 2, which starts a click bar at 24000 frames a beat.
  const std::vector<std::uint64_t> want_frames = {0, 12000, 24000, 48000};
  const std::vector<std::int32_t> want_beats = {0, 1, 0, 1};
  EXPECT_EQ(std::vector<std::uint64_t>(frames.begin(), frames.begin() + 4), want_frames);
  EXPECT_EQ(std::vector<std::int32_t>(beat_index.begin(), beat_index.begin() + 4), want_beats);
  EXPECT_EQ(r.state().metronome.current.sound.kind, 0);
}

}  // namespace
}  // namespace quav::engine
