// Note ends with their release sounds, and auditions played by the engine on a real sampler.
#include <gtest/gtest.h>

#include "engine/engine_state.hpp"
#include "engine/offline.hpp"
#include "engine/sampler/tests/fixtures.hpp"
#include "engine/score.hpp"

namespace quav::sampler {
namespace {

using namespace testing;

// A string of -1 leaves the region without a string range; any other value narrows the range to
// that one string.
SamplerRegion release_region(std::uint64_t sample, std::uint8_t center, int string = -1) {
  SamplerRegion r = region(sample, center);
  r.release_trigger = 1;
  r.gain = 0.6f;
  if (string >= 0) {
    r.has_string_range = 1;
    r.string_lo = r.string_hi = static_cast<std::uint8_t>(string);
  }
  return r;
}

// A guitar with one sustain region (sample 0) and three release sounds (samples 1..3).
std::shared_ptr<const SamplerInstrument> guitar() {
  std::vector<SamplerSample> s;
  // The release samples are recorded at 24000, so at an output rate of 48000 their unshifted step
  // is 0.5, which tells them apart from the sustain sample's 1.
  for (int i = 0; i < 4; ++i) s.push_back(constant_sample(96000, 8000, i == 0 ? 48000 : 24000));
  return instrument({region(), release_region(1, 40, 1), release_region(2, 60), release_region(3, 52, 3)}, s);
}

engine::Pluck pluck_of(std::uint8_t string, std::uint8_t key, std::uint8_t channel = 0) {
  engine::Pluck p;
  p.channel = channel;
  p.string = string;
  p.key = key;
  return p;
}

// The voice that a note end started, if any.
const SamplerVoice* release_sound(const Rig& rig) {
  // Relies on the tests giving their own notes other ids: a voice begun by a MIDI-style note on
  // carries kMidiNote as well and would be found here.
  for (const SamplerVoice& v : rig.sampler->voices())
    if (v.active && v.note_id == kMidiNote) return &v;
  return nullptr;
}

// Each case plays one note, ends it, and looks for two voices: the old one in its release and a
// new one on the expected sample.
TEST(EndNote, ReleasesTheNoteAndPlaysTheBestReleaseSound) {
  struct Case {
    std::uint8_t string, key;
    std::uint64_t sample;
  } cases[] = {
      {3, 52, 3},  // holds the string, nearest
      {2, 52, 2},  // only the region without a range holds string 2
      {0, 45, 1},  // no string: nearest pitch centre
      {0, 56, 2},  // 4 from 60 and from 52: the earlier region
  };
  // For string 0 only the distance in keys counts: key 45 is 5 from centre 40, 7 from 52 and 15
  // from 60, so sample 1 wins. With string 2, key 52 matches centre 52 exactly, but that region
  // holds string 3 only.
  for (const Case& c : cases) {
    Rig rig({guitar()});
    SamplerNote n = note(0, c.key, 9);
    n.string = c.string;
    rig.sampler->choose_region(n, 79, 0);
    // Moves the note past its first frame, so it is ended while sounding.
    rig.run(100);
    rig.sampler->end_note(9, pluck_of(c.string, c.key));
    const SamplerVoice* played = nullptr;
    for (const SamplerVoice& v : rig.sampler->voices())
      if (v.active && v.note_id == 9) played = &v;
    ASSERT_NE(played, nullptr);
    // 1440 frames are 30 ms at 48000.
    EXPECT_EQ(played->release_length, 1440u) << "the region's own release";
    const SamplerVoice* r = release_sound(rig);
    ASSERT_NE(r, nullptr) << int{c.string} << "/" << int{c.key};
    EXPECT_EQ(r->sample, c.sample) << int{c.string} << "/" << int{c.key};
    EXPECT_FLOAT_EQ(r->gain, 0.3f) << "half the region's gain, no layer gain";
    EXPECT_DOUBLE_EQ(r->step, 0.5) << "at the recorded pitch whatever the key";
    EXPECT_EQ(r->key, c.key);
  }
}

// The note itself is started as a plain one; technique and cue reach end_note through the pluck,
// which is where the decision is taken.
TEST(EndNote, PlaysNoReleaseSoundForDeadOrSlidNotesOrWhenNothingSounded) {
  struct Case {
    const char* name;
    std::uint8_t technique, cue;
    bool sounding;
  } cases[] = {
      {"dead", kDead, kCueStart, true},
      {"slide step", kSustain, kCueSlideStep, true},
      {"nothing sounding", kSustain, kCueStart, false},
  };
  for (const Case& c : cases) {
    Rig rig({guitar()});
    if (c.sounding) rig.sampler->choose_region(note(0, 52, 4), 79, 0);
    engine::Pluck p = pluck_of(3, 52);
    p.technique = c.technique;
    p.cue = c.cue;
    rig.sampler->end_note(4, p);
    EXPECT_EQ(release_sound(rig), nullptr) << c.name;
    // No frame is rendered after the note end, so the releasing note still counts as active; a
    // release sound would make it two.
    EXPECT_EQ(rig.active(), c.sounding ? 1u : 0u) << c.name;
  }
}

TEST(EndNote, AnInstrumentWithoutReleaseSoundsOnlyReleases) {
  Rig rig({instrument({region()}, {constant_sample(48000)})});
  rig.sampler->choose_region(note(0, 60, 1), 79, 0);
  rig.sampler->end_note(1, pluck_of(0, 60));
  EXPECT_EQ(rig.active(), 1u);
  EXPECT_TRUE(rig.sampler->voices()[0].releasing());
}

// Sets up one voice that must fade and four that must not: one held by the pedal, one on another
// string, one without a string and one started in the same frame as the choke.
TEST(ChokeString, FadesOnlyEarlierPluckVoicesOnThatString) {
  Rig rig({guitar()});
  SamplerNote a = note(0, 52, 1), b = note(0, 55, 2), held = note(0, 57, 3), other = note(0, 59, 4);
  a.string = b.string = held.string = 3;
  other.string = 2;
  for (const SamplerNote& n : {a, held, other}) rig.sampler->choose_region(n, 79, 0);
  rig.sampler->message(0, 0x90, 50, 100);  // a MIDI-style note carries no string
  // Slot 1 is the held note, because a fresh sampler fills its voices in order: a, held, other.
  // Changing the order of the loop above would mark the wrong voice.
  rig.sampler->voices()[1].sustained = 1;
  // Puts 10 frames between the first notes and b. The choke then comes in b's own start frame,
  // which is why b is spared and a is not.
  rig.run(10);
  rig.sampler->choose_region(b, 79, 0);
  rig.sampler->choke_string(0, 3, 384);
  for (const SamplerVoice& v : rig.sampler->voices()) {
    if (!v.active) continue;
    // A release length of 0 means the voice is not releasing at all, so this also proves that the
    // others were left alone.
    EXPECT_EQ(v.release_length, v.note_id == 1 ? 384u : 0u) << v.note_id;
  }
}

// Auditions driven by the engine: its render period calls the sampler as the block mix does.
struct EngineRig {
  // The constructor renders one period after queuing the sampler, so the engine has taken it
  // before a test pushes an audition. The sampler pointer stays valid only while the renderer
  // lives.
  engine::OfflineRenderer r{48000, 2};
  Sampler* sampler = nullptr;

  explicit EngineRig(std::uint32_t sampler_rate = 48000) {
    auto s = new_sampler({guitar()}, {}, sampler_rate);
    sampler = s.get();
    (void)r.push(engine::EngineCommand::set_sampler(std::move(s)));
    r.period(480);
  }
  void audition(std::vector<engine::AuditionEvent> events) {
    auto a = std::make_unique<engine::Audition>();
    a->count = events.size();
    // The events go into the audition's own array, so a test must not pass more than it holds.
    std::copy(events.begin(), events.end(), a->events.begin());
    a->on_sampler = 1;
    a->slot_or_program = 0;
    (void)r.push(engine::EngineCommand::start_audition(std::move(a)));
  }
  // The pointers lead into the sampler's voice array and show later changes; ask again after
  // rendering, since a slot can end or be reused.
  std::vector<const SamplerVoice*> voices(std::uint32_t id) const {
    std::vector<const SamplerVoice*> out;
    for (const SamplerVoice& v : sampler->voices())
      if (v.active && v.note_id == id) out.push_back(&v);
    return out;
  }
};

TEST(SamplerAudition, ANewChordReleasesEachStringsPreviousNoteOver8Ms) {
  EngineRig e;
  // velocity 0 marks a note off; strings 3, 2 and 1, then a new chord 100 ms later with two
  // notes on string 1 in the same frame.
  e.audition({{0, 0, 0, 40, 100, 3},
              {0, 0, 1, 45, 100, 2},
              {0, 0, 2, 50, 100, 1},
              {100, 0, 3, 41, 100, 3},
              {100, 0, 4, 46, 100, 2},
              {100, 0, 5, 51, 100, 1},
              {100, 0, 6, 53, 100, 1}});
  // The second chord starts at frame 4800, so this stops 240 frames into the 384-frame fade, while
  // the old voices are still active.
  e.r.render(4800 + 240, 480);
  for (std::uint32_t id = 0; id < 3; ++id) {
    auto v = e.voices(id);
    ASSERT_EQ(v.size(), 1u) << id;
    EXPECT_EQ(v[0]->release_length, 384u) << id;
  }
  for (std::uint32_t id = 3; id < 7; ++id) {
    auto v = e.voices(id);
    ASSERT_EQ(v.size(), 1u) << id;
    EXPECT_FALSE(v[0]->releasing()) << id << ": notes of one frame do not choke each other";
  }
  // Brings the fade to 720 frames, beyond its 384.
  e.r.render(480, 480);
  for (std::uint32_t id = 0; id < 3; ++id) EXPECT_TRUE(e.voices(id).empty()) << id;
}

// Both notes end at 10 ms, the first with a release time of 300 ms and the second with none, so
// the two ways of ending run side by side.
TEST(SamplerAudition, ANoteOffWithAReleaseTimeFadesWithoutAReleaseSound) {
  EngineRig e;
  e.audition({{0, 0, 0, 52, 100, 3}, {0, 0, 1, 60, 100, 2}, {10, 300, 0, 52, 0, 3}, {10, 0, 1, 60, 0, 2}});
  // The note offs fall on frame 480, so after 960 frames both releases are still running and can
  // be inspected.
  e.r.render(960, 480);
  auto slow = e.voices(0);
  ASSERT_EQ(slow.size(), 1u);
  EXPECT_EQ(slow[0]->release_length, 14400u) << "300 ms";
  auto own = e.voices(1);
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0]->release_length, 1440u) << "the region's release";
  auto sounds = e.voices(kMidiNote);
  ASSERT_EQ(sounds.size(), 1u) << "only the note ended without a release time plays one";
  EXPECT_EQ(sounds[0]->key, 60);
  EXPECT_EQ(sounds[0]->sample, 2u);
  // One more second outlasts the 14400-frame fade, so the audition has nothing left to wait for.
  e.r.render(48000, 480);
  EXPECT_EQ(e.r.state().audition, nullptr) << "finished and handed back";
}

// The engine runs at 48000 and the sampler at 44100. The frame counter staying at 0 shows that the
// sampler is never rendered, yet the audition must still end instead of staying in the engine.
TEST(SamplerAudition, OnASamplerBuiltForAnotherRateItStillRunsThroughItsEvents) {
  EngineRig e(44100);
  e.audition({{0, 0, 0, 52, 100, 3}, {20, 0, 0, 52, 0, 3}});
  e.r.render(4800, 480);
  EXPECT_EQ(e.sampler->active_voices(), 0u);
  EXPECT_EQ(e.sampler->frame_counter(), 0u);
  EXPECT_EQ(e.r.state().audition, nullptr);
  for (float x : e.r.audio) ASSERT_EQ(x, 0.0f);
}

TEST(SamplerAudition, SoundsInTheEnginesOutput) {
  EngineRig e;
  e.audition({{0, 0, 0, 60, 100, 0}});
  // Drops the period rendered by the constructor, so the peak is taken from the audition alone.
  e.r.audio.clear();
  e.r.render(960, 480);
  float peak = 0;
  for (float x : e.r.audio) peak = std::max(peak, std::fabs(x));
  EXPECT_GT(peak, 0.01f);
}

}  // namespace
}  // namespace quav::sampler
