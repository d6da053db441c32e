// What the engine asks of its sound sources: plucks and their chokes on the sampler, the
// controller state a newly installed sampler receives, auditions and the kit.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/control.hpp"
#include "engine/engine_state.hpp"
#include "engine/tests/support.hpp"

namespace quav::engine {
namespace {

using testing::cc;
using testing::FakeSampler;
using testing::program;
using testing::request;
using testing::Rig;

// The ticks, string and channel are what the tests vary. The vibrato of -1 is expected to reach
// the sampler as a depth of 0.
Pluck pluck(std::uint64_t tick, std::uint64_t end, std::uint8_t string, std::uint8_t channel = 5) {
  Pluck p;
  p.tick = tick;
  p.endTick = end;
  p.channel = channel;
  p.string = string;
  p.key = 52;
  p.velocity = 100;
  p.gain = 0.8f;
  p.vibrato = -1;
  return p;
}

TEST(Plucks, StartOnTheirFrameChokeTheirStringAndEndOnTheSampler) {
  Rig rig;
  auto sampler = std::make_unique<FakeSampler>(48000, 2);
  // The push below moves the sampler into the engine, so the test keeps a plain pointer to read
  // the records. It is valid as long as the engine holds the sampler.
  FakeSampler* sm = sampler.get();
  (void)rig.r.push(EngineCommand::set_sampler(std::move(sampler)));
  LoadRequest q = request({{0, 120}}, {}, 3840);
  // At 120 bpm 960 ticks last half a second, so a tick is 25 frames at 48 kHz and the starts at
  // ticks 0, 480 and 960 fall on frames 0, 12000 and 24000. The last pluck starts and ends on tick
  // 1000, on the channel that is muted below.
  q.plucks = {pluck(0, 960, 3), pluck(480, 1440, 2), pluck(960, 1920, 3), pluck(1000, 1000, 0, 6)};
  // A curve point pairs a tick with a pitch offset in cents. 1200 cents is an octave, hence the
  // expected factor of 2.0, and 480 ticks become 0.25 s.
  q.plucks[0].curve = {{0, 1200}, {480, 0}};
  q.sampled = {{5, 1}, {6, 0}};
  rig.load(q);
  (void)rig.r.push(EngineCommand::set_audible_channels(~(std::uint64_t{1} << 6)));
  (void)rig.r.push(EngineCommand::play());
  rig.r.render(48000 * 2, 480);
  ASSERT_EQ(sm->notes.size(), 3u);  // channel 6 is muted
  EXPECT_EQ(sm->notes[0].first, 0u);
  EXPECT_EQ(sm->notes[1].first, 12000u);
  EXPECT_EQ(sm->notes[2].first, 24000u);
  const SamplerNote& first = sm->notes[0].second;
  EXPECT_EQ(first.curve_points, 2u);
  EXPECT_DOUBLE_EQ(first.curve[1].seconds, 0.25);
  EXPECT_DOUBLE_EQ(first.pitch_factor, 2.0);
  EXPECT_EQ(first.vibrato_depth, 0.0f);
  EXPECT_EQ(first.note_id, 0u);
  // Each pluck that starts chokes its own channel and string, so string 3 appears twice. The muted
  // pluck must not choke anything, or a fourth pair would follow.
  const std::vector<std::pair<std::uint8_t, std::uint8_t>> chokes = {{5, 3}, {5, 2}, {5, 3}};
  EXPECT_EQ(sm->chokes, chokes);
  // Every pluck ends, the muted one included; the zero-length one a tick later.
  ASSERT_EQ(sm->ended.size(), 4u);
  // Ends arrive in time order and carry the pluck's index in the request. Pluck 0 ends at tick
  // 960, frame 24000. Pluck 3 comes next although it is listed last: its end moves from tick 1000
  // to 1001, and 1001 * 25 is 25025.
  EXPECT_EQ(sm->ended[0], (std::pair<std::uint64_t, std::uint32_t>{24000, 0}));
  EXPECT_EQ(sm->ended[1].second, 3u);
  EXPECT_EQ(sm->ended[1].first, 25025u);
}

TEST(Sampler, ANewSamplerGetsTheControllerStateOfTheStoppedPosition) {
  Rig rig;
  LoadRequest q = request({{0, 120}}, {program(0, 2, 10), cc(0, 2, 7, 20)}, 3840 * 12);
  // Each change sits 10 ticks before its bar line, so a seek to bar 10 has just passed the values
  // of bar 10 and not yet those of bar 11. Program 10 + 10 and volume 20 + 10 give the 20 and 30
  // expected below.
  for (int bar = 1; bar <= 11; ++bar) {
    q.events.push_back(program(bar * 3840 - 10, 2, static_cast<std::uint8_t>(10 + bar)));
    q.events.push_back(cc(bar * 3840 - 10, 2, 7, static_cast<std::uint8_t>(20 + bar)));
    q.passes.push_back(bar * 3840);
  }
  q.sampled = {{2, 0}};
  rig.load(q);
  (void)rig.r.push(EngineCommand::seek(10 * 3840));
  // The seek is carried out before the sampler is pushed, so the controller state has to come from
  // the stopped position and not from events played while the sampler was there.
  rig.r.period(480);
  auto sampler = std::make_unique<FakeSampler>(48000, 1);
  FakeSampler* sm = sampler.get();
  (void)rig.r.push(EngineCommand::set_sampler(std::move(sampler)));
  rig.r.period(480);
  // The last message wins, because the sampler may be sent a value more than once. A -1 left at
  // the end would mean that nothing arrived.
  int prog = -1, vol = -1;
  for (const auto& m : sm->log) {
    if (m.channel != 2) continue;
    if (m.status == 0xC0) prog = m.data1;
    if (m.status == 0xB0 && m.data1 == 7) vol = m.data2;
  }
  EXPECT_EQ(prog, 20);
  EXPECT_EQ(vol, 30);
  EXPECT_TRUE(sm->table[2].plays);
  EXPECT_FALSE(sm->table[3].plays);
  EXPECT_EQ(sm->gains[2], 1.0f);
  EXPECT_TRUE(rig.bank.synths[0]->log().empty()) << "sampled channels do not reach the bank";
}

TEST(Sampler, ASlotTheSamplerLacksLeavesTheChannelUnplayed) {
  Rig rig;
  auto sampler = std::make_unique<FakeSampler>(48000, 1);
  FakeSampler* sm = sampler.get();
  (void)rig.r.push(EngineCommand::set_sampler(std::move(sampler)));
  LoadRequest q = request({{0, 120}}, {}, 960);
  // The pairs are channel and instrument slot. A sampler with one instrument has slot 0 and no
  // slot 3, so channel 5 gets no route while channel 4 still does.
  q.sampled = {{4, 0}, {5, 3}};
  rig.load(q);
  rig.r.period(64);
  EXPECT_TRUE(sm->table[4].plays);
  EXPECT_FALSE(sm->table[5].plays);
}

TEST(Sampler, ASamplerBuiltForAnotherRateIsLeftSilent) {
  Rig rig;
  auto sampler = std::make_unique<FakeSampler>(44100, 1);
  FakeSampler* sm = sampler.get();
  (void)rig.r.push(EngineCommand::set_sampler(std::move(sampler)));
  LoadRequest q = request({{0, 120}}, {testing::note_on(0, 1, 60)}, 960);
  q.sampled = {{1, 0}};
  rig.load(q);
  (void)rig.r.push(EngineCommand::play());
  rig.r.render(4800, 480);
  EXPECT_TRUE(sm->log.empty());
  // The fake advances this counter in render alone, so 0 proves that the sampler was not rendered
  // at all, besides receiving no messages.
  EXPECT_EQ(sm->frame_, 0u);
}

TEST(Audition, PlaysOnTheGeneralMidiChannel63AtItsOffsets) {
  Rig rig;
  auto a = std::make_unique<Audition>();
  a->count = 4;
  // An event with velocity 0 is a note off: the two notes start at 0 ms and both end at 250 ms,
  // which is 12000 frames.
  a->events[0] = {0, 0, 0, 60, 100, 0};
  a->events[1] = {0, 0, 1, 64, 100, 0};
  a->events[2] = {250, 0, 0, 60, 0, 0};
  a->events[3] = {250, 0, 1, 64, 0, 0};
  // A program above the MIDI range is brought down to 127, as the first logged message shows.
  a->slot_or_program = 200;
  // One period passes first so that the audition starts at frame 480. Offsets counted from frame 0
  // instead of from the start would then show up in the log.
  rig.r.period(480);
  (void)rig.r.push(EngineCommand::start_audition(std::move(a)));
  rig.r.render(48000, 480);
  // Each synthesizer covers 16 engine channels, so channel 63 is channel 15 of the fourth one (3 *
  // 16 + 15). Its log holds the program change, two note ons and two note offs.
  const auto& log = rig.bank.synths[3]->log();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0].status, 0xC0);
  EXPECT_EQ(log[0].data1, 127);
  EXPECT_EQ(log[0].channel, 15);
  EXPECT_EQ(log[1].frame, 480u);
  EXPECT_EQ(log[3].frame, 480u + 12000u);
  EXPECT_EQ(log[3].status, 0x80);
  EXPECT_EQ(rig.r.state().audition, nullptr) << "a finished audition is handed back";
}

TEST(Kit, DrumHitsGoToTheKitWhenOneIsInstalledAndItsGainFollowsTheClick) {
  OfflineRenderer r;
  auto kit = std::make_unique<FakeSampler>(48000, 1);
  FakeSampler* k = kit.get();
  (void)r.push(EngineCommand::set_click_gain(0.5f));
  (void)r.push(EngineCommand::set_kit(std::move(kit)));
  MetronomeSettings m;
  m.sound = {1, 5};
  (void)r.push(EngineCommand::metronome_start(1, m));
  r.render(24000, 480);
  EXPECT_TRUE(k->table[0].plays);
  // The kit's gain is 0.7 times the click gain: 0.5 gives 0.35 here, and 2.0 gives 1.4 after the
  // later change, which has to reach a kit that is already installed.
  EXPECT_FLOAT_EQ(k->gains[0], 0.35f);
  ASSERT_FALSE(k->log.empty());
  EXPECT_EQ(k->log[0].status, 0x90);
  EXPECT_EQ(k->log[0].channel, 0);
  (void)r.push(EngineCommand::set_click_gain(2.0f));
  r.period(480);
  EXPECT_FLOAT_EQ(k->gains[0], 1.4f);
}

TEST(Kit, WithoutAKitHitsPlayTheBuiltInSoundsThroughTheDrumMap) {
  OfflineRenderer r;
  EngineState& s = r.state();
  struct Case {
    std::uint8_t key;
    int sample;  // -1: silent
  };
  for (Case c : {Case{36, 2}, Case{35, 2}, Case{40, 3}, Case{44, 4}, Case{26, 5}, Case{57, 6}, Case{43, -1}}) {
    // Voices are cleared between cases, or the sound of the previous key could be found again and
    // hide a silent one such as key 43.
    for (ClickVoice& v : s.mixer.voices) v = ClickVoice{};
    play_beat_hit(s, 100, c.key, 120);
    int found = -1;
    for (const ClickVoice& v : s.mixer.voices)
      if (v.active) found = v.sample;
    EXPECT_EQ(found, c.sample) << int(c.key);
  }
  for (ClickVoice& v : s.mixer.voices) v = ClickVoice{};
  // The starts run from frame 1000 to 1064. Once the 65th has taken the place of the oldest, the
  // earliest start left is 1001.
  for (int i = 0; i < 65; ++i) start_click(s.mixer, 1000 + i, kClick, 1.0f);
  std::uint64_t earliest = ~std::uint64_t{0};
  for (const ClickVoice& v : s.mixer.voices) earliest = std::min(earliest, v.start_frame);
  EXPECT_EQ(earliest, 1001u) << "the 65th click replaces the first";
}

}  // namespace
}  // namespace quav::engine

namespace quav::engine {
namespace {

TEST(Audition, RequestsBecomeSortedNoteOnAndOffPairs) {
  // Each valid request gives a note on at its offset and a note off at offset plus length. Key 60
  // sounds from 0 to 300 ms and key 64 from 100 to 150 ms, so the sorted times begin 0, 100, 150,
  // 300.
  std::vector<AuditionNoteRequest> notes = {
      {64, 90, 2, 100, 50, 0},
      {128, 90, 0, 0, 10, 0},           // key out of range
      {60, 0, 0, 0, 10, 0},             // silent
      {60, 90, 0, -1, 10, 0},           // negative offset
      {60, 90, 0, 0, 0, 0},             // no length
      {60, 90, 0, 0, std::nan(""), 0},  // not finite
      {60, 80, 1, 0, 300, 20},
  };
  for (int i = 0; i < 80; ++i) notes.push_back({50, 70, 0, 1000, 10, 0});
  auto a = build_audition(notes, AuditionTarget{true, 3});
  // The 82 valid requests are cut to 64 pairs, 128 events. Rejected requests do not use up places:
  // limiting the list to its first 64 entries before the checks would leave 59 pairs.
  ASSERT_EQ(a->count, 128u);
  EXPECT_EQ(a->events[0].key, 60);
  EXPECT_EQ(a->events[0].index, 1u);
  EXPECT_EQ(a->events[1].key, 64);  // at 100 ms
  EXPECT_EQ(a->events[2].velocity, 0);
  EXPECT_DOUBLE_EQ(a->events[2].time, 150);
  EXPECT_DOUBLE_EQ(a->events[3].time, 300);
  EXPECT_DOUBLE_EQ(a->events[3].release, 20);
  EXPECT_EQ(a->on_sampler, 1);
  EXPECT_EQ(a->slot_or_program, 3);
}

}  // namespace
}  // namespace quav::engine
