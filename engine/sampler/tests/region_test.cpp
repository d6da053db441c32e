// Which region sounds for a note: technique, key, string, layer, stroke and round robin.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/sampler/tests/fixtures.hpp"

namespace quav::sampler {
namespace {

using namespace testing;

// One sample per region, so a voice's sample index names the region it plays.
std::vector<SamplerSample> samples_for(std::size_t n) {
  std::vector<SamplerSample> s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(constant_sample(48000));
  return s;
}

// Overwrites whatever sample index the regions came with. The instrument must be given as many
// samples as regions, or the last indices would be refused when it is built.
std::vector<SamplerRegion> numbered(std::vector<SamplerRegion> regions) {
  for (std::size_t i = 0; i < regions.size(); ++i) regions[i].sample = i;
  return regions;
}

// The sample index of the voice a note starts, or -1 when none starts.
struct Chooser {
  Rig rig;
  // kit adds an identity key map, which turns key ranges from a preference into a condition.
  Chooser(std::vector<SamplerRegion> regions, bool kit = false)
      : rig({instrument(numbered(regions), samples_for(regions.size()),
                        kit ? std::optional<KitKeyMap>(identity_kit()) : std::nullopt)}) {}
  // A start raises the sampler's serial, so an unchanged serial means the note was dropped.
  // Otherwise the voice that carries the new serial is the one just started, even when older
  // voices are still sounding. The default velocity 79 is the reference of a layer that holds it,
  // so velocity leaves the gain alone.
  int play(SamplerNote n, std::uint8_t velocity = 79, std::uint8_t stroke = 0) {
    const std::uint64_t before = rig.sampler->serial();
    rig.sampler->choose_region(n, velocity, stroke);
    if (rig.sampler->serial() == before) return -1;
    for (const SamplerVoice& v : rig.sampler->voices())
      if (v.active && v.serial == rig.sampler->serial()) return static_cast<int>(v.sample);
    return -1;
  }
  // Goes by serial alone, so after a dropped note it still gives the voice of the note before. The
  // reference leads into the pool and changes with rendering and slot reuse.
  const SamplerVoice& last() const {
    for (const SamplerVoice& v : rig.sampler->voices())
      if (v.serial == rig.sampler->serial()) return v;
    return rig.sampler->voices()[0];
  }
};

SamplerRegion keys(std::uint8_t lo, std::uint8_t hi, std::uint8_t center) {
  SamplerRegion r = region(0, center);
  r.key_lo = lo;
  r.key_hi = hi;
  return r;
}

TEST(RegionChoice, AChannelWithoutAnInstrumentIgnoresNotes) {
  Chooser c({region()});
  // Channel 0 is routed to the one instrument, channel 1 to a slot that does not exist and channel
  // 2 to nothing. The last two must both drop the note without touching the instrument list.
  std::array<engine::SamplerRoute, 64> table{};
  table[0] = {true, 0};
  table[1] = {true, 5};  // a slot the sampler lacks
  c.rig.sampler->set_channel_table(table);
  EXPECT_EQ(c.play(note(0, 60)), 0);
  EXPECT_EQ(c.play(note(1, 60)), -1);
  EXPECT_EQ(c.play(note(2, 60)), -1);
  // Note messages take the same route as direct notes. The single active voice is the one from
  // channel 0.
  c.rig.sampler->message(2, 0x90, 60, 100);
  EXPECT_EQ(c.rig.active(), 1u);
}

// A kit plays a key only if a range holds it. A melodic instrument takes the region whose pitch
// center is nearest: key 100 is 15 from 85 and 35 from 65, so it plays sample 2, while the same
// key in a kit is silent.
TEST(RegionChoice, KeyRangesBindAKitButOnlyGuideAMelodicInstrument) {
  const std::vector<SamplerRegion> regions{keys(40, 50, 45), keys(60, 70, 65), keys(80, 90, 85)};
  struct Case {
    bool kit;
    std::uint8_t key;
    int sample;
  } cases[] = {
      {false, 62, 1}, {false, 100, 2},
      {false, 0, 0},  {false, 55, 0},  // 10 from 45 and from 65: the lower pitch center
      {true, 62, 1},  {true, 100, -1},
      {true, 55, -1}, {true, 90, 2},
  };
  for (const Case& k : cases) {
    // A new rig for each case, so no voice or other sampler state carries over from the last one.
    Chooser c(regions, k.kit);
    EXPECT_EQ(c.play(note(0, k.key)), k.sample) << (k.kit ? "kit " : "melodic ") << int{k.key};
  }
}

// The lookup tries the note's own technique first and then sustain. A non-zero wet level on the
// voice shows that a filter imitates the technique that was not found.
TEST(RegionChoice, AMissingTechniqueFallsBackToSustainAndIsImitated) {
  SamplerRegion sustain = region();
  SamplerRegion harmonic = region();
  harmonic.technique_lo = harmonic.technique_hi = kNaturalHarmonic;
  struct Case {
    const char* name;
    std::uint8_t technique;
    int sample;
    bool substituted;
  } cases[] = {
      {"sustain never substitutes", kSustain, 0, false},
      {"palm mute plays sustain, filtered", kPalmMute, 0, true},
      {"a harmonic found in the pack", kNaturalHarmonic, 1, false},
      {"pinch harmonic has no region of its own", kPinchHarmonic, 0, true},
  };
  for (const Case& k : cases) {
    Chooser c({sustain, harmonic});
    SamplerNote n = note(0, 60);
    n.technique = k.technique;
    EXPECT_EQ(c.play(n), k.sample) << k.name;
    EXPECT_EQ(c.last().wet != 0, k.substituted) << k.name;
  }
  // The fallback runs one way: a sustain note does not borrow a palm mute region, so nothing
  // starts.
  SamplerRegion muted = region();
  muted.technique_lo = muted.technique_hi = kPalmMute;
  Chooser only_muted({muted});
  EXPECT_EQ(only_muted.play(note(0, 60)), -1) << "no sustain region to fall back on";
}

// A range that holds the string beats a region without a range, which in turn beats a range that
// misses. String 3 is one away from the range 1 to 2 and goes to the region without one. String 0
// is not measured that way: it plays the first region.
TEST(RegionChoice, StringScoresPreferTheRangeThatHoldsTheString) {
  SamplerRegion low = region();
  low.has_string_range = 1;
  low.string_lo = 1;
  low.string_hi = 2;
  SamplerRegion any = region();
  SamplerRegion far = region();
  far.has_string_range = 1;
  far.string_lo = far.string_hi = 6;
  struct Case {
    std::uint8_t string;
    int sample;
  } cases[] = {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {6, 2}};
  for (const Case& k : cases) {
    Chooser c({low, any, far});
    SamplerNote n = note(0, 60);
    n.string = k.string;
    EXPECT_EQ(c.play(n), k.sample) << "string " << int{k.string};
  }
  // With no region free of a range, the distance to the nearest end of each range decides. String
  // 5 is 1 from 6 and 3 from 2, so the second region wins.
  Chooser ranged({low, far});
  SamplerNote n = note(0, 60);
  n.string = 4;  // 2 from 6, 2 from 2: equal scores, the earlier region
  EXPECT_EQ(ranged.play(n), 0);
  n.string = 5;
  EXPECT_EQ(ranged.play(n), 1);
}

// The reference is the one of 79, 47 and 95 that the layer holds, and gain changes by a factor of
// 2.15 for each 16 steps away from it. Velocity 100 is 21 above the hard layer's 79. The 0.5 is
// what remains when region gain, note gain and velocity factor are all 1.
TEST(RegionChoice, VelocityPicksTheNearestLayerAndScalesAroundItsReference) {
  SamplerRegion soft = region();
  soft.velocity_lo = 0;
  soft.velocity_hi = 63;
  soft.gain = 1;
  SamplerRegion hard = region();
  hard.velocity_lo = 64;
  hard.velocity_hi = 127;
  hard.gain = 1;
  Chooser c({soft, hard});
  EXPECT_EQ(c.play(note(0, 60, 1), 100), 1);
  EXPECT_NEAR(c.last().gain, 0.5 * std::pow(2.15, 21.0 / 16), 1e-5) << "about 2.73 before the 0.5";
  EXPECT_EQ(c.play(note(0, 60, 2), 47), 0);
  EXPECT_FLOAT_EQ(c.last().gain, 0.5f) << "47 is the soft layer's reference";

  SamplerRegion top = region();
  top.velocity_lo = 100;
  top.velocity_hi = 120;  // holds none of 79, 47, 95: the middle, 110
  top.gain = 1;
  Chooser t({top});
  EXPECT_EQ(t.play(note(0, 60, 1), 20), 0) << "the nearest layer plays even outside its span";
  // 20 - 110 = -90, so the exponent is -90 / 16 = -5.625 and the gain comes to about 0.0067.
  EXPECT_NEAR(t.last().gain, 0.5 * std::pow(2.15, -90.0 / 16), 1e-6);

  SamplerNote quiet = note(0, 60, 3);
  quiet.gain = 0.25f;
  // Velocity 110 equals the reference, so the velocity factor is 1 and 0.5 * 0.25 = 0.125 is left.
  EXPECT_EQ(t.play(quiet, 110), 0);
  EXPECT_FLOAT_EQ(t.last().gain, 0.125f) << "the note's own gain";
}

TEST(RegionChoice, StrokeRangesChooseDownOrUp) {
  SamplerRegion down = region();
  down.has_stroke_range = 1;
  down.stroke_lo = down.stroke_hi = 0;
  SamplerRegion up = region();
  up.has_stroke_range = 1;
  up.stroke_lo = up.stroke_hi = 1;
  // The caller passes the stroke here. Both regions match the note equally well otherwise, so the
  // stroke range alone decides, and the up region wins although it is listed second.
  Chooser c({down, up});
  EXPECT_EQ(c.play(note(0, 60), 79, 0), 0);
  EXPECT_EQ(c.play(note(0, 60), 79, 1), 1);
}

// Positions count from 1. After a region is chosen, its group's turn picks the sibling that holds
// the next position.
TEST(RegionChoice, RoundRobinCyclesThroughItsGroup) {
  auto group = [](std::vector<std::uint8_t> positions, std::uint8_t size) {
    std::vector<SamplerRegion> rs;
    for (std::uint8_t p : positions) {
      SamplerRegion r = region();
      r.round_robin_size = size;
      r.round_robin_position = p;
      rs.push_back(r);
    }
    return rs;
  };
  auto sequence = [](Chooser& c, int n) {
    std::vector<int> got;
    for (int i = 0; i < n; ++i) got.push_back(c.play(note(0, 60, static_cast<std::uint32_t>(i))));
    return got;
  };
  Chooser three(group({1, 2, 3}, 3));
  EXPECT_EQ(sequence(three, 7), (std::vector<int>{0, 1, 2, 0, 1, 2, 0}));
  // The cycle follows the positions and not the list order: position 1 is the region at index 2,
  // so that one sounds first.
  Chooser listed_backwards(group({3, 2, 1}, 3));
  EXPECT_EQ(sequence(listed_backwards, 4), (std::vector<int>{2, 1, 0, 2}));
  // Position 3 has no region. The cycle still has three turns, and on the third the region first
  // chosen, index 0, plays again.
  Chooser missing(group({1, 2}, 3));
  EXPECT_EQ(sequence(missing, 6), (std::vector<int>{0, 1, 0, 0, 1, 0})) << "a missing sibling plays the chosen one";
}

TEST(RegionChoice, ReleaseTriggerRegionsNeverSoundAtANotesStart) {
  SamplerRegion tail = region();
  tail.release_trigger = 1;
  Chooser only_tail({tail});
  EXPECT_EQ(only_tail.play(note(0, 60)), -1);
  // The tail comes first in the list and would win a tie, so the result 1 shows that it is skipped
  // before regions are compared.
  Chooser both({tail, region()});
  EXPECT_EQ(both.play(note(0, 60)), 1);
}

}  // namespace
}  // namespace quav::sampler
