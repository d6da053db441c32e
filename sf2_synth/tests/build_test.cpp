/*
 * Checks how raw bank records become playable regions, one stage at a time. Bag records and a flat
 * generator list are cut into zones, zones and headers are joined into instruments or presets, and
 * the offsets of the finished regions are then checked against the sample data. Small helpers
 * build the input by hand, so most tests can feed one stage without running the one before it.
 * Refusals are compared through their printed text, which also pins the ids an error carries. The
 * last test sends a whole bank through the reader to show that the bounds check takes part in a
 * real read.
 */
#include <gtest/gtest.h>

#include "sf2_synth/tests/test_support.hpp"

namespace quav::sf2_synth::testing {
namespace {

// Each inner list becomes one zone with its generators in the given order, which matters because
// the builders let a later duplicate win.
std::vector<Zone> zones_of(std::vector<GenList> lists) {
  std::vector<Zone> out;
  for (const GenList& l : lists) {
    Zone z;
    for (auto [t, a] : l) z.generators.push_back({t, a});
    out.push_back(z);
  }
  return out;
}

// Values are spread by index so a region shows which sample it took: sample 1 starts at 100, ends
// at 150 and has pitch 41.
std::vector<SampleHeader> samples(std::size_t n) {
  std::vector<SampleHeader> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i].start = static_cast<std::uint32_t>(i * 100);
    out[i].end = out[i].start + 50;
    out[i].sample_rate = 22050;
    out[i].original_pitch = static_cast<std::uint8_t>(40 + i);
    out[i].pitch_correction = -3;
  }
  return out;
}

// Each header ends one zone before the next one starts, so {0, 3} gives the first header zones 0
// to 2. The last entry only closes the list and yields no instrument. A repeated index such as {0,
// 0} gives a last zone of -1, meaning no zones at all.
std::vector<InstrumentHeader> headers(std::vector<int> first_bags) {
  std::vector<InstrumentHeader> out;
  for (std::size_t i = 0; i < first_bags.size(); ++i) {
    InstrumentHeader h;
    h.first_zone = first_bags[i];
    h.last_zone = i + 1 < first_bags.size() ? first_bags[i + 1] - 1 : 0;
    out.push_back(h);
  }
  return out;
}

// The third bag record only ends the list, so three records give two zones: generators 0 and 1,
// then generator 2 with its amount of 5.
TEST(Sf2Build, ZonesTakeTheirBagsGeneratorsAndRefuseRangesPastTheList) {
  std::vector<Generator> gens = {{43, 1}, {53, 0}, {17, 5}};
  std::vector<BagRecord> bags = {{0, 0, 2, 0}, {2, 0, 1, 0}, {3, 0, 0, 0}};
  auto z = sf2_build_zones(bags, gens);
  ASSERT_TRUE(z.ok());
  ASSERT_EQ(z->size(), 2u);
  EXPECT_EQ((*z)[0].generators.size(), 2u);
  EXPECT_EQ((*z)[1].generators[0].amount, 5);

  // A single record is just the closing one, so no zone is left to build.
  EXPECT_EQ(to_string(sf2_build_zones({bags[0]}, gens).error()), "ZoneNotFound");
  // Starting at generator 2 and taking 5 would reach index 6, but the list holds only 3.
  bags[1].generator_count = 5;
  EXPECT_EQ(to_string(sf2_build_zones(bags, gens).error()), "InvalidZoneList");
  bags[1].generator_count = -1;  // a falling index gives an empty zone
  EXPECT_TRUE(sf2_build_zones(bags, gens).value()[1].generators.empty());
}

TEST(Sf2Build, InstrumentsSplitGlobalAndLocalZones) {
  struct Case {
    const char* what;
    std::vector<GenList> zones;
    std::size_t regions;
  };
  // Generator 53 names the sample and makes a zone local. A first zone without it is global: it
  // adds no region and only supplies defaults for the others.
  const std::vector<Case> cases = {
      {"three local zones", {{{53, 0}}, {{17, 1}, {53, 1}}, {{53, 2}}}, 3},
      {"a global zone and two more", {{{17, 100}, {48, 30}}, {{53, 0}}, {{17, -20}, {53, 1}}}, 2},
      {"an empty first zone is global", {{}, {{53, 0}}}, 1},
      {"only a global zone", {{{17, 100}}}, 0},
  };
  for (const Case& c : cases) {
    auto inst = sf2_build_instruments(headers({0, static_cast<int>(c.zones.size())}), zones_of(c.zones), samples(3));
    ASSERT_TRUE(inst.ok()) << c.what;
    ASSERT_EQ(inst->size(), 1u) << c.what;
    EXPECT_EQ((*inst)[0].regions.size(), c.regions) << c.what;
  }

  // Reuses the case with a global zone. The first region inherits pan 100, the second replaces it
  // with -20, and both inherit attenuation 30. Generators set by neither zone keep the instrument
  // defaults.
  auto inst = sf2_build_instruments(headers({0, 3}), zones_of(cases[1].zones), samples(3)).value();
  const auto& r0 = inst[0].regions[0].generators;
  const auto& r1 = inst[0].regions[1].generators;
  EXPECT_EQ(r0[gen::kPan], 100);
  EXPECT_EQ(r1[gen::kPan], -20);
  EXPECT_EQ(r0[gen::kInitialAttenuation], 30);
  EXPECT_EQ(r1[gen::kInitialAttenuation], 30);
  EXPECT_EQ(r0[gen::kInitialFilterFc], 13500);
  EXPECT_EQ(r0[gen::kOverridingRootKey], -1);
  EXPECT_EQ(r0[gen::kScaleTuning], 100);
  EXPECT_EQ(r0[gen::kReleaseVolEnv], -12000);
  // The second region names sample 1, so these values come from that sample's header: start 1 *
  // 100 and root key 40 + 1.
  EXPECT_EQ(inst[0].regions[1].sample_start, 100);
  EXPECT_EQ(inst[0].regions[1].root_key, 41);
  EXPECT_EQ(inst[0].regions[1].pitch_correction, -3);
  EXPECT_EQ(inst[0].regions[1].sample_rate, 22050);
}

TEST(Sf2Build, LaterGeneratorsWinAndUnknownOnesChangeNothing) {
  auto inst =
      sf2_build_instruments(headers({0, 1}), zones_of({{{17, 5}, {17, 9}, {61, 1}, {200, 7}, {53, 0}}}), samples(1))
          .value();
  EXPECT_EQ(inst[0].regions[0].generators[gen::kPan], 9);
  // Comparing the whole table, not just pan, would expose a stray write to another slot by the
  // unknown types 61 and 200.
  GeneratorTable expected = instrument_defaults();
  expected[gen::kPan] = 9;
  EXPECT_EQ(inst[0].regions[0].generators, expected);
}

TEST(Sf2Build, ZonesHoldEveryGeneratorToTheFormatsRange) {
  struct Case {
    std::uint16_t type;
    std::int16_t amount;
    std::int16_t instrument, preset;  // what each kind of region keeps
  };
  // Instrument values are absolute, while preset values are offsets, so a preset's limit is the
  // width of the instrument's range in either direction. Filter cutoff runs from 1500 to 13500 in
  // an instrument, so a preset may shift it by up to 12000: an amount of 100 rises to 1500 in the
  // first but stays 100 in the second.
  const std::vector<Case> cases = {
      {gen::kInitialAttenuation, -32768, 0, -1440},
      {gen::kInitialAttenuation, 2000, 1440, 1440},
      {gen::kInitialFilterQ, -32768, 0, -960},
      {gen::kInitialFilterFc, 100, 1500, 100},
      {gen::kInitialFilterFc, 32767, 13500, 12000},
      {gen::kModLfoToVolume, 32767, 960, 1920},
      {gen::kPan, -700, -500, -700},
      {gen::kAttackVolEnv, -32768, -12000, -20000},
      {gen::kDelayVolEnv, 6000, 5000, 6000},
      {gen::kFreqVibLfo, 32767, 4500, 20500},
      {gen::kSustainVolEnv, 1500, 1440, 1440},
      {gen::kSustainModEnv, -5, 0, -5},
      {gen::kKeynumToVolEnvDecay, 32767, 1200, 2400},
      {gen::kModEnvToPitch, -32768, -12000, -24000},
      {gen::kCoarseTune, 200, 120, 200},
      {gen::kFineTune, -100, -99, -100},
      {gen::kScaleTuning, 32767, 1200, 1200},
      {gen::kScaleTuning, -1, 0, -1},
      {gen::kOverridingRootKey, -2, -1, -2},
      {gen::kExclusiveClass, 300, 127, 127},
      // Offsets are the bank check's to judge.
      {gen::kStartAddrsOffset, -32768, -32768, -32768},
      {gen::kEndloopAddrsCoarseOffset, 32767, 32767, 32767},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "generator " << c.type << " = " << c.amount);
    // The generator under test comes before 53 or 41, the one that links the zone to its sample or
    // instrument.
    auto inst = sf2_build_instruments(headers({0, 1}), zones_of({{{c.type, c.amount}, {53, 0}}}), samples(1));
    ASSERT_TRUE(inst.ok());
    EXPECT_EQ(inst->at(0).regions[0].generators[c.type], c.instrument);
    std::vector<PresetHeader> h(2);
    h[1].first_zone = 1;
    auto preset = sf2_build_presets(h, zones_of({{{c.type, c.amount}, {41, 0}}}), 1);
    ASSERT_TRUE(preset.ok());
    EXPECT_EQ(preset->at(0).regions[0].generators[c.type], c.preset);
  }
  // A preset's offset added to an instrument's value is held to the range again.
  EXPECT_EQ(clamp_generator(gen::kInitialAttenuation, 1440 + 1440), 1440);
  EXPECT_EQ(clamp_generator(gen::kPan, -500 - 1000), -500);
  // The sum is passed wider than 16 bits, and a sample id is an index with no range to hold it to,
  // so 70000 comes back unchanged.
  EXPECT_EQ(clamp_generator(gen::kSampleId, 70000), 70000);
}

TEST(Sf2Build, InstrumentErrorsNameTheInstrumentAndSample) {
  struct Case {
    const char* what;
    std::vector<int> bags;
    std::vector<GenList> zones;
    std::string error;
  };
  // Ids are printed unsigned, so -1 shows up as 2^64 - 1. With two samples the valid ids are 0 and
  // 1, which makes 2 the first one refused.
  const std::vector<Case> cases = {
      {"one header", {0}, {{{53, 0}}}, "InstrumentNotFound"},
      {"sample id -1", {0, 1}, {{{53, -1}}}, "InvalidSampleId { instrument_id: 0, sample_id: 18446744073709551615 }"},
      {"sample id past the list",
       {0, 1, 2},
       {{{53, 0}}, {{53, 2}}},
       "InvalidSampleId { instrument_id: 1, sample_id: 2 }"},
      {"no zones", {0, 0}, {{{53, 0}}}, "InvalidInstrument(0)"},
      {"zones past the list", {0, 5}, {{{53, 0}}}, "InvalidInstrument(0)"},
  };
  for (const Case& c : cases) {
    auto r = sf2_build_instruments(headers(c.bags), zones_of(c.zones), samples(2));
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(to_string(r.error()), c.error) << c.what;
  }
}

TEST(Sf2Build, PresetsPointAtInstrumentsAndKeepTheirHeaders) {
  std::vector<PresetHeader> h(2);
  // This header covers zones 0 and 1. Zone 0 names no instrument and is therefore global, so its
  // coarse tune of 2 reaches the single region built from zone 1.
  h[0].name = "Organ";
  h[0].patch = 19;
  h[0].bank = 1;
  h[0].last_zone = 1;
  h[0].library = 7;
  h[1].first_zone = 2;
  auto p = sf2_build_presets(h, zones_of({{{51, 2}}, {{43, range(10, 20)}, {41, 1}}}), 2);
  ASSERT_TRUE(p.ok()) << to_string(p.error());
  ASSERT_EQ((*p)[0].regions.size(), 1u);
  EXPECT_EQ((*p)[0].regions[0].instrument, 1u);
  EXPECT_EQ((*p)[0].regions[0].generators[gen::kCoarseTune], 2);
  EXPECT_EQ((*p)[0].regions[0].generators[gen::kInitialFilterFc], 0);  // preset tables start at 0
  EXPECT_EQ((*p)[0].patch, 19);
  EXPECT_EQ((*p)[0].bank, 1);
  EXPECT_EQ((*p)[0].library, 7);
  EXPECT_TRUE((*p)[0].regions[0].contains(15, 1));
  EXPECT_FALSE((*p)[0].regions[0].contains(21, 1));

  EXPECT_EQ(to_string(sf2_build_presets({h[1]}, {}, 2).error()), "PresetNotFound");
  // Two instruments exist, so id 2 is one past the end; the error names the preset that asked for
  // it.
  EXPECT_EQ(to_string(sf2_build_presets(h, zones_of({{{41, 0}}, {{41, 2}}}), 2).error()),
            "InvalidInstrumentId { preset_id: 0, instrument_id: 2 }");
  // A last zone before the first leaves the preset empty, which is refused rather than built
  // without regions.
  h[0].last_zone = -1;
  EXPECT_EQ(to_string(sf2_build_presets(h, zones_of({{{41, 0}}}), 2).error()), "InvalidPreset(0)");
}

TEST(Sf2Build, SampleBoundsCheckGuardsEveryRegion) {
  // 100 samples of data in all; the sample runs 10..60 with its loop at 20..40.
  auto font_with = [](GenList extra) {
    SoundFont f;
    f.sample_data.assign(100, 0);
    InstrumentRegion r;
    r.generators = instrument_defaults();
    r.sample_start = 10;
    r.sample_end = 60;
    r.sample_start_loop = 20;
    r.sample_end_loop = 40;
    // Amounts go straight into the table, with no clamping or zone building in between, so the
    // check sees exactly these offsets.
    for (auto [t, a] : extra) r.generators[t] = a;
    f.instruments.push_back({"i", {r}});
    return f;
  };
  struct Case {
    const char* what;
    GenList gens;
    bool ok;
  };
  // The end must stay below the data size: 60 + 39 = 99 passes and 60 + 40 = 100 does not. An
  // offset of -20 moves the loop end to 20, level with its start; that is refused only in modes 1
  // and 3, which loop. In the last row both loop points land on -1, so their order is fine and
  // only the negative position is at fault.
  const std::vector<Case> cases = {
      {"as it is", {}, true},
      {"end at N - 1", {{1, 39}}, true},
      {"end at N", {{1, 40}}, false},
      {"coarse end far past", {{12, 1}}, false},
      {"start before the data", {{0, -11}}, false},
      {"start at the end", {{0, 50}}, false},
      {"loop start after loop end", {{2, 21}}, false},
      {"empty loop, not looping", {{3, -20}}, true},
      {"empty loop, looping", {{3, -20}, {54, 1}}, false},
      {"empty loop, loop until release", {{3, -20}, {54, 3}}, false},
      {"empty loop, mode 2", {{3, -20}, {54, 2}}, true},
      {"negative end loop", {{3, -41}, {2, -21}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(sf2_check_sample_bounds(font_with(c.gens)).ok(), c.ok) << c.what;
}

// The two recipes differ only in the end offset, so the refusal of 47 comes from the offset and
// not from the rest of the bank.
TEST(Sf2Build, ABankWithBadOffsetsIsRefusedWhenRead) {
  FontRecipe f = simple_font({sine_sample(50, 4)}, {{{1, 47}}});
  EXPECT_EQ(read_outcome(build_sf2(f)), "SanityCheckFailed");
  f = simple_font({sine_sample(50, 4)}, {{{1, 45}}});
  EXPECT_EQ(read_outcome(build_sf2(f)), "ok");
}

}  // namespace
}  // namespace quav::sf2_synth::testing
