// Channel messages: chokes, stroke alternation, the sustain pedal and the controllers.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/sampler/tests/fixtures.hpp"
#include "engine/score.hpp"

namespace quav::sampler {
namespace {

using namespace testing;

// Sends raw channel messages to a rig's sampler and reads back the voice pool and the channel
// states. A test starts notes, sends the message under study and then looks at the release fields,
// which show that a voice has been told to end and how fast, often before a frame is rendered.
// Rendering matters where a fade must run out, a delay must count down or one group of notes must
// be parted from the next. Voices of one key are compared in start order, so index 0 is the
// earliest stroke still active.
constexpr std::uint32_t k30ms = 1440;  // at 48 kHz
// 48000 * 0.05 = 2400, as 48000 * 0.03 = 1440 above. Both hold only for a rig running at 48 kHz.
constexpr std::uint32_t k50ms = 2400;

// The key map is the whole difference from melodic(): with it the instrument follows the drum
// choke rules and the map decides which keys play. The sample is far longer than the runs in these
// tests, so a voice that vanishes was ended by a message and not by its sample running out.
std::shared_ptr<const SamplerInstrument> kit(std::optional<KitKeyMap> map = identity_kit()) {
  return instrument({region()}, {constant_sample(96000)}, map);
}
std::shared_ptr<const SamplerInstrument> melodic() { return instrument({region()}, {constant_sample(96000)}); }

// The voices of one key, oldest first.
std::vector<const SamplerVoice*> voices_of(const Rig& rig, std::uint8_t key) {
  // The pointers lead into the live pool. Later messages and rendering change what they show, so
  // fetch the list again whenever the set of active voices may have changed.
  std::vector<const SamplerVoice*> out;
  for (const SamplerVoice& v : rig.sampler->voices())
    if (v.active && v.key == key) out.push_back(&v);
  // Pool slots are reused, so their order says nothing about age. The serial grows with each
  // started voice and gives the true start order.
  std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->serial < b->serial; });
  return out;
}

TEST(Chokes, ARepeatedKitKeyCutsTheEarlierStrokeWithin30Ms) {
  Rig rig({kit()});
  rig.sampler->message(0, 0x90, 36, 100);
  rig.run(100);
  rig.sampler->message(0, 0x90, 38, 100);
  rig.sampler->message(0, 0x90, 36, 100);
  auto kicks = voices_of(rig, 36);
  ASSERT_EQ(kicks.size(), 2u);
  // A release length above zero with no delay means the fade starts at once.
  EXPECT_EQ(kicks[0]->release_length, k30ms);
  EXPECT_EQ(kicks[0]->release_delay, 0u);
  EXPECT_FALSE(kicks[1]->releasing());
  ASSERT_EQ(voices_of(rig, 38).size(), 1u);
  EXPECT_FALSE(voices_of(rig, 38)[0]->releasing()) << "another drum rings on";
  // The 1440 frames use up the whole fade, which frees the first kick's slot and leaves the second
  // stroke alone on key 36.
  rig.run(k30ms);
  EXPECT_EQ(voices_of(rig, 36).size(), 1u);
}

TEST(Chokes, AnyHiHatCutsAnyOtherHiHat) {
  Rig rig({kit()});
  rig.sampler->message(0, 0x90, 46, 100);  // open
  rig.sampler->message(0, 0x90, 22, 100);
  rig.sampler->message(0, 0x90, 49, 100);  // a crash is no hi-hat
  rig.run(10);
  rig.sampler->message(0, 0x90, 42, 100);  // closed
  // release_length is the full length of the fade, not what is left of it. It therefore reads 1440
  // whether the fade began with the stroke on 22 or, ten frames later, with the one on 42.
  EXPECT_EQ(voices_of(rig, 46)[0]->release_length, k30ms);
  EXPECT_EQ(voices_of(rig, 22)[0]->release_length, k30ms);
  EXPECT_FALSE(voices_of(rig, 49)[0]->releasing());
  EXPECT_FALSE(voices_of(rig, 42)[0]->releasing());
}

TEST(Chokes, ASecondCrashLetsTheFirstRing50MsThenFades50Ms) {
  Rig rig({kit()});
  rig.sampler->message(0, 0x90, 49, 100);
  rig.run(100);
  rig.sampler->message(0, 0x90, 49, 100);
  auto crashes = voices_of(rig, 49);
  ASSERT_EQ(crashes.size(), 2u);
  // The delay counts down first, at full level, and the fade starts once it reaches zero. The old
  // crash thus lasts 2400 + 2400 frames after the second stroke.
  EXPECT_EQ(crashes[0]->release_delay, k50ms);
  EXPECT_EQ(crashes[0]->release_length, k50ms);
  rig.run(1000);
  rig.sampler->message(0, 0x90, 49, 100);  // a third within those 50 ms
  crashes = voices_of(rig, 49);
  ASSERT_EQ(crashes.size(), 3u);
  // 2400 - 1000 = 1400 frames are left. Restarting the delay would let fast crash strokes keep the
  // old voices alive without end.
  EXPECT_EQ(crashes[0]->release_delay, k50ms - 1000) << "the first one's fade is not restarted";
  EXPECT_EQ(crashes[1]->release_delay, k50ms);
  // The first rings through its 1400 frames of delay left, then fades over 2400.
  rig.run(4000);
  crashes = voices_of(rig, 49);
  // The first crash needed 1400 + 2400 = 3800 frames, fewer than the 4000 rendered, so it is gone.
  ASSERT_EQ(crashes.size(), 2u);
  EXPECT_EQ(crashes[0]->release_delay, 0u);
  // The second crash spent 2400 of the 4000 frames waiting and 1600 fading, so 2400 - 1600 = 800
  // remain.
  EXPECT_EQ(crashes[0]->release_left, k50ms - (4000 - k50ms));
}

TEST(Chokes, AMelodicRepeatedKeyCutsOnlyThatKey) {
  Rig rig({melodic()});
  rig.sampler->message(0, 0x90, 60, 100);
  rig.sampler->message(0, 0x90, 64, 100);
  rig.sampler->message(1, 0x90, 60, 100);  // another channel
  rig.sampler->message(0, 0x90, 60, 100);
  auto c = voices_of(rig, 60);
  // No frame has been rendered, so the choked voice is still active and counts among the three.
  // Matching by key alone, without the channel, would also have choked c[1].
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0]->release_length, k30ms);
  EXPECT_FALSE(c[1]->releasing()) << "channel 1's voice";
  EXPECT_FALSE(c[2]->releasing());
  EXPECT_FALSE(voices_of(rig, 64)[0]->releasing());
}

TEST(Chokes, APlucksVoiceIsNeitherChokedNorReleasedByNoteMessages) {
  Rig rig({melodic()});
  // This voice is started directly with note id 7, while note messages give their voices the id
  // kMidiNote. Chokes and note offs look for that id, so the note on and the note off below must
  // both pass over voice 7.
  rig.sampler->choose_region(note(0, 60, 7), 100, 0);
  rig.sampler->message(0, 0x90, 60, 100);
  rig.sampler->message(0, 0x80, 60, 0);
  for (const SamplerVoice* v : voices_of(rig, 60)) EXPECT_EQ(v->releasing(), v->note_id == kMidiNote) << v->note_id;
}

TEST(Strokes, NotesDispatchedTogetherShareAStrokeAndTheNextGroupTakesTheOther) {
  SamplerRegion down = region();
  down.has_stroke_range = 1;
  down.stroke_lo = down.stroke_hi = 0;
  SamplerRegion up = region(1);
  up.has_stroke_range = 1;
  up.stroke_lo = up.stroke_hi = 1;
  Rig rig({instrument({down, up}, {constant_sample(48000), constant_sample(48000)})});
  // 2 is neither of the stroke values 0 and 1 that regions use. It stands for a channel that has
  // not played yet, whose first group gets stroke 0.
  EXPECT_EQ(rig.sampler->channels()[0].stroke_alternation, 2);
  // Notes sent with no rendering between them form one group, and the run at the end closes it.
  // The sample is read right after the note on. Each call uses keys not played before, because
  // released voices are still fading after 64 frames and voice_of could otherwise find an old one.
  auto chord = [&](std::vector<std::uint8_t> keys) {
    std::vector<std::uint64_t> samples;
    for (std::uint8_t k : keys) {
      rig.sampler->message(0, 0x90, k, 100);
      samples.push_back(rig.voice_of(k)->sample);
      rig.sampler->message(0, 0x80, k, 0);
    }
    rig.run(64);
    return samples;
  };
  EXPECT_EQ(chord({40, 47, 52}), (std::vector<std::uint64_t>{0, 0, 0})) << "the first note on a channel is down";
  EXPECT_EQ(chord({41, 48}), (std::vector<std::uint64_t>{1, 1}));
  EXPECT_EQ(chord({42}), (std::vector<std::uint64_t>{0}));
}

TEST(Pedal, ANoteOffWithThePedalDownHoldsTheVoiceUntilThePedalLifts) {
  Rig rig({melodic()});
  rig.sampler->message(0, 0xB0, 64, 127);
  rig.sampler->message(0, 0x90, 60, 100);
  rig.sampler->message(0, 0x90, 62, 100);
  rig.sampler->message(0, 0x80, 60, 0);
  const SamplerVoice* held = rig.voice_of(60);
  // With the pedal down a note off just marks the voice. Lifting the pedal releases the marked
  // voices, which is why key 62, never let go, carries no mark and sounds on.
  EXPECT_EQ(held->sustained, 1);
  EXPECT_FALSE(held->releasing());
  EXPECT_EQ(rig.voice_of(62)->sustained, 0);
  rig.sampler->message(0, 0xB0, 64, 0);
  EXPECT_EQ(rig.voice_of(60)->release_length, k30ms);
  EXPECT_FALSE(rig.voice_of(62)->releasing()) << "a key still down keeps sounding";
}

TEST(Pedal, AResetLiftsThePedalButLeavesHeldVoicesHeld) {
  Rig rig({melodic()});
  rig.sampler->message(0, 0xB0, 64, 100);
  rig.sampler->message(0, 0x90, 60, 100);
  rig.sampler->message(0, 0x80, 60, 0);
  // Controller 121 clears the pedal state without the release pass that a pedal message of 0
  // makes. The held voice then waits for another message to end it, here controller 123.
  rig.sampler->message(0, 0xB0, 121, 0);
  EXPECT_EQ(rig.sampler->channels()[0].pedal_down, 0);
  EXPECT_FALSE(rig.voice_of(60)->releasing());
  rig.sampler->message(0, 0xB0, 123, 0);  // all notes off ends them
  EXPECT_EQ(rig.voice_of(60)->release_length, k30ms);
}

TEST(KitMap, KeysTheMapDoesNotPlayChangeNothing) {
  KitKeyMap map{};
  map[36] = {1, 36};
  map[35] = {1, 36};  // an alias
  // Two ways for a key to be unplayed: 40 has an entry whose first field is 0, and 41 keeps the
  // zeros of the value-initialised map.
  map[40] = {0, 40};
  Rig rig({kit(map)});
  rig.sampler->message(0, 0x90, 40, 100);
  rig.sampler->message(0, 0x90, 41, 100);
  EXPECT_EQ(rig.active(), 0u);
  rig.sampler->message(0, 0x90, 35, 100);
  // The voice stores the mapped key 36, not the 35 that was sent, so releases must go through the
  // map too.
  ASSERT_NE(rig.voice_of(36), nullptr) << "the map's kit key sounds";
  rig.sampler->message(0, 0x80, 40, 0);
  EXPECT_FALSE(rig.voice_of(36)->releasing());
  rig.sampler->message(0, 0x80, 36, 0);
  EXPECT_TRUE(rig.voice_of(36)->releasing()) << "a note off for either key reaches the kit key";
}

TEST(Controllers, SetTheChannelStateTheirWay) {
  Rig rig({melodic()});
  auto cc = [&](std::uint8_t n, std::uint8_t v) { rig.sampler->message(5, 0xB0, n, v); };
  // A reference to the live state, so each check below sees the effect of the message just before
  // it.
  const SamplerChannel& ch = rig.sampler->channels()[5];
  EXPECT_EQ(ch.volume, 127);  // set by the rig
  cc(7, 90);
  cc(10, 20);
  cc(11, 70);
  EXPECT_EQ(ch.volume, 90);
  EXPECT_EQ(ch.pan, 20);
  EXPECT_EQ(ch.expression, 70);
  cc(6, 12);
  EXPECT_EQ(ch.bend_range, 2) << "data entry needs RPN 0/0";
  // Controllers 101 and 100 select RPN 0/0, the pitch bend range. After that, controller 6 sets
  // the range in semitones.
  cc(101, 0);
  cc(100, 0);
  cc(6, 12);
  EXPECT_EQ(ch.bend_range, 12);
  // Bend, pedal, expression and RPN are all moved off their reset values first, so that the reset
  // has something to undo.
  rig.sampler->message(5, 0xE0, 0, 0);
  cc(64, 127);
  cc(121, 0);
  EXPECT_EQ(ch.pitch_bend, 0);
  // 127/127 is the null RPN: data entry after a reset no longer reaches the bend range.
  EXPECT_EQ(ch.rpn_msb, 127);
  EXPECT_EQ(ch.rpn_lsb, 127);
  EXPECT_EQ(ch.expression, 127);
  EXPECT_EQ(ch.pedal_down, 0);
  EXPECT_EQ(ch.volume, 90) << "volume, pan and bend range survive a reset";
  EXPECT_EQ(ch.pan, 20);
  EXPECT_EQ(ch.bend_range, 12);
  cc(7, 200);
  EXPECT_EQ(ch.volume, 127) << "an out-of-range data byte is held to 127";
}

TEST(Controllers, AllSoundOffFadesOverFourMillisecondsAndAllNotesOffOverThirty) {
  Rig rig({melodic()});
  rig.sampler->message(0, 0x90, 60, 100);
  rig.sampler->message(1, 0x90, 60, 100);
  rig.sampler->message(0, 0xB0, 120, 0);
  rig.sampler->message(1, 0xB0, 123, 0);
  for (const SamplerVoice& v : rig.sampler->voices()) {
    if (!v.active) continue;
    // 0.004 * 48000 = 192 frames. The two messages go to different channels, so both lengths can
    // be read from one pool.
    EXPECT_EQ(v.release_length, v.channel == 0 ? 192u : k30ms) << int{v.channel};
  }
}

TEST(Messages, OtherStatusesChangeNothing) {
  Rig rig({melodic()});
  rig.sampler->message(0, 0x90, 60, 100);
  // Copies, not references, so the later comparison is with the state before the messages.
  const SamplerChannel before = rig.sampler->channels()[0];
  const SamplerVoice voice = *rig.voice_of(60);
  // Program change, both kinds of aftertouch, system messages and two bytes with the top bit
  // clear, which are no status at all.
  for (std::uint8_t status : {0xC5, 0xA0, 0xD0, 0xF0, 0xFF, 0x7F, 0x00}) rig.sampler->message(0, status, 60, 0);
  rig.sampler->message(64, 0x90, 60, 100);  // no such channel
  EXPECT_EQ(rig.active(), 1u);
  EXPECT_FALSE(rig.voice_of(60)->releasing());
  EXPECT_EQ(rig.voice_of(60)->serial, voice.serial);
  EXPECT_EQ(rig.sampler->channels()[0].volume, before.volume);
  EXPECT_EQ(rig.sampler->channels()[0].pitch_bend, before.pitch_bend);
  // The channel comes from the first argument, so the 5 in the low bits is ignored and channel 0's
  // voice is released.
  rig.sampler->message(0, 0x95, 60, 0);  // note on at velocity 0, with channel bits in the status
  EXPECT_TRUE(rig.voice_of(60)->releasing());
}

}  // namespace
}  // namespace quav::sampler
