/*
 * Checks the JSON forms in which exercises, their practice settings, retunings and chord
 * progressions are stored. Most tests parse a literal, hand it to a reader and compare the value,
 * or the text a writer makes of it, with a fixed expectation. Readers turn out to be strict about
 * kinds and integer widths yet tolerant of key order and unknown keys, while musical limits are
 * left to separate checks such as check_retuning and write_blocks_json. Tables of cases sit on
 * both sides of each limit, so a changed bound shows up as a named case.
 */
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "library/exercises.hpp"
#include "library/progressions.hpp"
#include "library/retuning.hpp"

namespace quav::library {
namespace {

// A text that does not parse is reported but does not end the test; the caller goes on with a JSON
// null. In the refusal tests this matters: the reader would refuse that null too, and only the
// report here shows that the literal was at fault.
nlohmann::json parse(const char* text) {
  auto r = parse_json_strict(text);
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? *r : nlohmann::json();
}

// Sends each document through reader and writer and compares the text exactly, so key order and
// the choice between writing null and leaving a key out are both fixed.
TEST(ExerciseContentDocument, ReadsAndWritesBackInTheFixedForm) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {R"({"type":"tab","track":0})", R"({"type":"tab","track":0,"bars":null})"},
      {R"({"track":2,"along":[],"type":"tab","bars":null})", R"({"type":"tab","track":2,"bars":null})"},
      {R"({"type":"tab","track":4294967295,"bars":{"last":9,"first":3},"along":[1,2],"x":[1]})",
       R"({"type":"tab","track":4294967295,"bars":{"first":3,"last":9},"along":[1,2]})"},
      {R"({"type":"custom","name":"ignored","track":"x"})", R"({"type":"custom"})"},
      {R"({"type":"scale","tuning":"standardE","strings":null,"root":255,"pattern":"ionian"})",
       R"({"type":"scale","tuning":"standardE","root":255,"pattern":"ionian"})"},
      {R"({"type":"scale","tuning":"dropD","strings":[38,45],"root":2,"pattern":"s:0-2-4"})",
       R"({"type":"scale","tuning":"dropD","strings":[38,45],"root":2,"pattern":"s:0-2-4"})"},
      {"{\"type\":\"chordChange\",\"chords\":[\"C:major\",\"Gr\xC3\xBC\\u00df \\\"q\\\"\\n\"]}",
       "{\"type\":\"chordChange\",\"chords\":[\"C:major\",\"Gr\xC3\xBC\xC3\x9F \\\"q\\\"\\n\"]}"},
  };
  for (const auto& c : cases) {
    auto content = read_exercise_content(parse(c.in));
    // Has to stop the test on failure, since the next line dereferences the result.
    ASSERT_TRUE(content.ok()) << c.in << ": " << content.error();
    EXPECT_EQ(write_exercise_content_json(*content), c.out) << c.in;
  }
}

TEST(ExerciseContentDocument, RefusesWhatDoesNotRead) {
  // Several cases lie one step past a value accepted above: track 4294967296 after 4294967295,
  // root 256 after 255. Others lack a part, such as bars without last or a scale without pattern.
  const char* cases[] = {
      R"({"track":0})",                        // no type
      R"({"type":"Tab","track":0})",           // tags are exact
      R"({"type":"tab"})",                     // required field
      R"({"type":"tab","track":4294967296})",  // beyond u32
      R"({"type":"tab","track":-1})",
      R"({"type":"tab","track":1.0})",             // no floats
      R"({"type":"tab","track":0,"along":null})",  // along must be an array when present
      R"({"type":"tab","track":0,"bars":{"first":1}})",
      R"({"type":"scale","tuning":"standardE","root":256,"pattern":"ionian"})",
      R"({"type":"scale","tuning":"standardE","root":0})",
      R"({"type":"chordChange","chords":["C:major",1]})",
      R"(["tab",0,null,[]])",
  };
  for (const char* text : cases) EXPECT_FALSE(read_exercise_content(parse(text)).ok()) << text;
}

TEST(ExerciseContentDocument, FillsScaleStringsFromBuiltInTuningsOnly) {
  // No strings are given, so they are looked up by the tuning's name.
  auto standard = fill_tuning_strings(ScaleContent{"standardE", std::nullopt, 0, "ionian"});
  EXPECT_EQ(std::get<ScaleContent>(standard).strings, (std::vector<std::uint8_t>{40, 45, 50, 55, 59, 64}));
  // An unknown tuning leaves strings unset rather than empty, so the two states remain
  // distinguishable.
  auto custom = fill_tuning_strings(ScaleContent{"custom-0190", std::nullopt, 0, "ionian"});
  EXPECT_FALSE(std::get<ScaleContent>(custom).strings.has_value());
  // Strings that are already there win over the name: 1, 2, 3 stay although standardE has six of
  // its own.
  auto own = fill_tuning_strings(ScaleContent{"standardE", std::vector<std::uint8_t>{1, 2, 3}, 0, "ionian"});
  EXPECT_EQ(std::get<ScaleContent>(own).strings, (std::vector<std::uint8_t>{1, 2, 3}));
  // Content of another kind passes through unchanged.
  auto tab = fill_tuning_strings(TabContent{1, std::nullopt, {}});
  EXPECT_EQ(std::get<TabContent>(tab), (TabContent{1, std::nullopt, {}}));
}

TEST(ExercisePracticeDocument, DefaultsAndTheirText) {
  // The first argument becomes the ramp's target and the second its every: 100 and 2 here. The
  // start is 80, below the target.
  EXPECT_EQ(
      write_exercise_practice_json(default_exercise_practice(100, 2)),
      R"({"countIn":true,"accents":[true,false,false,false],"subdivision":"none","ramp":{"on":false,"start":80,"target":100,"increase":4,"every":2},"round":60,"metronome":{"sound":"click","volume":100},"trackSounds":[],"trackVolumes":[]})");
  // The start does not exceed a slow target: 60 gives 60, not 80. An every of 0 is raised to 1.
  auto slow = default_exercise_practice(60, 0);
  EXPECT_EQ(slow.ramp.start, 60u);
  EXPECT_EQ(slow.ramp.every, 1u);
  // At the other end the start stays at 80 for a target of 200, and 40 is cut to 32.
  auto long_fast = default_exercise_practice(200, 40);
  EXPECT_EQ(long_fast.ramp.start, 80u);
  EXPECT_EQ(long_fast.ramp.every, 32u);
}

// Absent keys are filled one by one, so a document with only round keeps 90 and takes the rest
// from default_exercise_practice(120, 4). The unknown skipPercent has no effect.
TEST(ExercisePracticeDocument, AbsentKeysTakeTheDefaultOf120Over4Bars) {
  auto empty = read_exercise_practice(parse("{}"));
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, default_exercise_practice(120, 4));
  auto round = read_exercise_practice(parse(R"({"round":90,"skipPercent":[1,2]})"));
  ASSERT_TRUE(round.ok());
  auto expected = default_exercise_practice(120, 4);
  expected.round = 90;
  EXPECT_EQ(*round, expected);
}

TEST(ExercisePracticeDocument, TrackSoundsAndVolumesRoundTrip) {
  // A sound that is absent and one that is null both read as nullopt. The writer spells out both
  // as null, so the text changes form while the value stays the same.
  auto p = read_exercise_practice(parse(
      R"({"trackSounds":[{"track":2},{"track":3,"sound":"clean"},{"track":4,"program":127,"sound":null}],"trackVolumes":[[0,110],[1,50]],"subdivision":"odd","accents":[],"round":7})"));
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p->track_sounds, (std::vector<TrackSound>{{2, std::nullopt, std::nullopt},
                                                      {3, SoundName::Clean, std::nullopt},
                                                      {4, std::nullopt, std::uint8_t{127}}}));
  // Readers apply no limits: odd values come back unchanged.
  EXPECT_EQ(p->subdivision, "odd");
  EXPECT_TRUE(p->accents.empty());
  auto text = write_exercise_practice_json(*p);
  EXPECT_NE(
      text.find(
          R"("trackSounds":[{"track":2,"sound":null,"program":null},{"track":3,"sound":"clean","program":null},{"track":4,"sound":null,"program":127}],"trackVolumes":[[0,110],[1,50]])"),
      std::string::npos)
      << text;
  // Reading the written text again must give an equal value, which shows that the spelled-out
  // nulls and the volume pairs lose nothing.
  auto again = read_exercise_practice(parse(text.c_str()));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *p);
}

TEST(ExercisePracticeDocument, RefusesWhatDoesNotRead) {
  // Leaving out ramp or metronome is fine, but one that is present must be complete: {"on":true}
  // is refused rather than filled from the defaults. A volume entry is a pair of exactly two
  // numbers, accents are booleans and not 1 or 0, and a sound's name must match in case.
  const char* cases[] = {
      R"({"countIn":null})",
      R"({"ramp":{"on":true}})",
      R"({"metronome":{"sound":"click"}})",
      R"({"round":60.0})",
      R"({"round":-30})",
      R"({"round":4294967296})",
      R"({"trackSounds":[{"track":1,"program":300}]})",
      R"({"trackSounds":[{"track":1,"sound":"Clean"}]})",
      R"({"trackSounds":[{"sound":"clean"}]})",
      R"({"trackVolumes":[[1,2,3]]})",
      R"({"trackVolumes":[[1]]})",
      R"({"accents":[1,0]})",
      R"([])",
  };
  for (const char* text : cases) EXPECT_FALSE(read_exercise_practice(parse(text)).ok()) << text;
}

TEST(RetuningDocument, ReadsInAnyOrderAndWritesTheFixedOrder) {
  // The keys come shuffled and with an unknown extra; the text below must have them in the fixed
  // order without it.
  auto r = read_retuning_value(parse(R"({"shift":-12,"capo":2,"extra":{},"strings":[38,45,50],"track":1})"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(write_retuning_json(*r), R"({"track":1,"strings":[38,45,50],"capo":2,"shift":-12})");
  // No retuning gives no text at all, not the word null.
  EXPECT_EQ(write_retuning_json(std::nullopt), std::nullopt);
  // Stored values outside the setters' rule still read.
  EXPECT_TRUE(read_retuning_value(parse(R"({"track":0,"strings":[1],"capo":200,"shift":40})")).ok());
  // The first lacks capo; the others hold numbers out of range for their fields: shift 128, string
  // 256 and track -1. Contrast shift 40 above, which breaks only the setters' rule.
  for (const char* bad :
       {R"({"track":0,"strings":[40],"shift":0})", R"({"track":0,"strings":[40],"capo":0,"shift":128})",
        R"({"track":0,"strings":[256],"capo":0,"shift":0})", R"({"track":-1,"strings":[],"capo":0,"shift":0})"})
    EXPECT_FALSE(read_retuning_value(parse(bad)).ok()) << bad;
}

// The cases mark out the accepted ranges: 3 to 10 strings, each from 12 to 84, capo 0 to 12 and
// shift -12 to 12. A track of 99 passes, so it is not held to a small limit here.
TEST(RetuningDocument, CheckUsesTheUserTuningLimits) {
  struct Case {
    Retuning r;
    bool ok;
  };
  const std::vector<std::uint8_t> six{40, 45, 50, 55, 59, 64};
  const Case cases[] = {
      {{0, six, 0, 0}, true},
      {{99, six, 12, -12}, true},
      {{0, six, 0, 12}, true},
      {{0, six, 13, 0}, false},
      {{0, six, 0, 13}, false},
      {{0, six, 0, -13}, false},
      {{0, {40, 45, 50}, 0, 0}, true},
      {{0, {40, 45}, 0, 0}, false},
      {{0, std::vector<std::uint8_t>(10, 40), 0, 0}, true},
      {{0, std::vector<std::uint8_t>(11, 40), 0, 0}, false},
      {{0, {12, 84, 50}, 0, 0}, true},
      {{0, {11, 45, 50}, 0, 0}, false},
      {{0, {40, 85, 50}, 0, 0}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_retuning(c.r), c.ok) << *write_retuning_json(c.r);
}

// A block with neither bass nor frets, for cases where only the chord or the timing matters.
Block block(std::uint32_t start, std::uint32_t length, const char* chord = "C:major") {
  return Block{chord, std::nullopt, start, length, std::nullopt};
}

TEST(BlockList, WritesTheCompactForm) {
  // A length of 3840 is exactly one bar, the number of bars passed to the writer below.
  Block b{"C:major", std::nullopt, 0, 3840, std::vector<std::optional<std::uint8_t>>{std::nullopt, 3, 2, 0, 1, 0}};
  auto text = write_blocks_json({b}, 1);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, R"([{"chord":"C:major","bass":null,"start":0,"length":3840,"frets":[null,3,2,0,1,0]}])");
  // The missing frets are left out, whereas the missing bass above is written as null. The chord
  // keeps its surrounding blanks, and its control characters come out escaped.
  auto plain = write_blocks_json({Block{"\x01\t x ", std::uint8_t{11}, 0, 480, std::nullopt}}, 1);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(*plain, R"([{"chord":"\u0001\t x ","bass":11,"start":0,"length":480}])");
}

TEST(BlockList, RangeRules) {
  using Frets = std::vector<std::optional<std::uint8_t>>;
  auto with_frets = [](Frets f) { return Block{"C:major", std::nullopt, 0, 480, std::move(f)}; };
  struct Case {
    const char* what;
    std::vector<Block> blocks;
    std::uint32_t bars;
    bool ok;
  };
  // 128 blocks of 480 end at 61440, which is exactly 16 bars of 3840, so the largest count also
  // fills the longest progression.
  std::vector<Block> many;
  for (std::uint32_t i = 0; i < 128; ++i) many.push_back(block(i * 480, 480));
  // The extra block starts at 61440, so this list breaks the limit on the count and runs past the
  // last bar at once.
  auto too_many = many;
  too_many.push_back(block(128 * 480, 480));
  // Touching blocks are allowed, overlapping or unordered ones not. "past 4 bars" ends at 14880 +
  // 960 = 15840, beyond 15360. The 32-bit case rounds start and length down to multiples of 480,
  // giving 4294966560 and 4294967040; their sum, 8589933600, does not fit in 32 bits. Frets number
  // 3 to 10, each unset or from 0 to 24.
  const Case cases[] = {
      {"empty", {}, 1, false},
      {"128 blocks", many, 16, true},
      {"129 blocks", too_many, 16, false},
      {"blank chord", {block(0, 480, " \t")}, 1, false},
      {"spaced chord", {block(0, 480, " C:major ")}, 1, true},
      {"bass 12", {Block{"C", std::uint8_t{12}, 0, 480, std::nullopt}}, 1, false},
      {"length 0", {block(0, 0)}, 1, false},
      {"start off grid", {block(240, 480)}, 1, false},
      {"touching", {block(0, 480), block(480, 480)}, 1, true},
      {"overlap", {block(0, 960), block(480, 480)}, 1, false},
      {"out of order", {block(960, 480), block(0, 480)}, 1, false},
      {"16 bars full", {block(0, 61440)}, 16, true},
      {"bars 0", {block(0, 480)}, 0, false},
      {"bars 17", {block(0, 480)}, 17, false},
      {"4 bars full", {block(0, 15360)}, 4, true},
      {"past 4 bars", {block(14880, 960)}, 4, false},
      {"sum beyond 32 bits", {block(4294966784u - 4294966784u % 480, 4294967295u - 4294967295u % 480)}, 16, false},
      {"2 frets", {with_frets({1, 2})}, 1, false},
      {"no frets", {with_frets({})}, 1, false},
      {"3 frets", {with_frets({1, 2, std::nullopt})}, 1, true},
      {"10 frets", {with_frets(Frets(10, std::uint8_t{24}))}, 1, true},
      {"11 frets", {with_frets(Frets(11, std::uint8_t{0}))}, 1, false},
      {"fret 25", {with_frets({25, 0, 0})}, 1, false},
  };
  for (const auto& c : cases) {
    auto r = write_blocks_json(c.blocks, c.bars);
    EXPECT_EQ(r.ok(), c.ok) << c.what;
    if (!r.ok()) {
      // Each refusal carries the same text, so the case's own label is what tells a failing row
      // apart.
      EXPECT_EQ(r.error().text(), "a chord progression out of range") << c.what;
    }
  }
}

TEST(BlockList, ReaderTakesAnyKeyOrderAndOptionalKeys) {
  // The first block has its keys in another order, an unknown x and neither bass nor frets; the
  // second has a null bass and a null inside frets.
  auto blocks = read_blocks(parse(
      R"([{"length":480,"start":0,"chord":"A:minor","x":1},{"chord":"B","bass":null,"start":480,"length":480,"frets":[null,2,3]}])"));
  ASSERT_TRUE(blocks.ok()) << blocks.error();
  ASSERT_EQ(blocks->size(), 2u);
  EXPECT_FALSE((*blocks)[0].frets.has_value());
  // A null among the frets keeps its place as nullopt, so the positions of the others do not
  // shift.
  EXPECT_EQ((*blocks)[1].frets, (std::vector<std::optional<std::uint8_t>>{std::nullopt, 2, 3}));
  // In turn: no length, a negative start, a bass of 256, an object where the list should be, and a
  // number as chord.
  for (const char* bad : {R"([{"chord":"C","start":0}])", R"([{"chord":"C","start":-480,"length":480}])",
                          R"([{"chord":"C","start":0,"length":480,"bass":256}])", R"({"chord":"C"})",
                          R"([{"chord":1,"start":0,"length":480}])"})
    EXPECT_FALSE(read_blocks(parse(bad)).ok()) << bad;
}

}  // namespace
}  // namespace quav::library
