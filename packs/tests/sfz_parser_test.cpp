/*
 * Feeds short SFZ texts to the parser and checks the regions, the defaults and the error messages
 * that come back. Parse is the shared harness: it holds a temporary pack folder and the include
 * context, and its helpers narrow the result step by step, from the raw Result in run, to the
 * region list in regions, to a single region in one. Tests that expect an error call run directly,
 * because regions reports a failed parse as a test failure. Where a text has several headers, the
 * order in which they are written decides what each region inherits.
 */
#include "packs/sfz/parser.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "packs/tests/fixtures.hpp"

namespace quav::packs {
namespace {

// The member order matters: root is built from dir's path and context holds a pointer to root, so
// both must be declared before what uses them. A copied Parse would hold a context that still
// points at the first object's root.
struct Parse {
  test_support::TempDir dir;
  PackRoot root{dir.path()};
  SfzIncludeContext context{{}, &root, {}};

  Result<ParsedSfz> run(const std::string& text) { return parse_sfz(text, context); }
  // A failed parse is recorded and an empty list returned, so the calling test keeps running and
  // must not index the list before checking its size.
  std::vector<SfzRegion> regions(const std::string& text) {
    auto r = run(text);
    EXPECT_TRUE(r.ok()) << text << ": " << r.error();
    return r.ok() ? r->regions : std::vector<SfzRegion>{};
  }
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot be
  // used in a function that returns one. With no region to hand back, the caller gets a default
  // one.
  SfzRegion one(const std::string& text) {
    auto r = regions(text);
    EXPECT_EQ(r.size(), 1u) << text;
    return r.empty() ? SfzRegion{} : r[0];
  }
};

TEST(ParseSfzKey, ReadsNumbersAndNoteNames) {
  struct Case {
    const char* text;
    int key;  // -1: none
  };
  // An octave n starts at 12 * (n + 1): c4 is 60, a0 is 9 + 12 = 21 and g9 is 7 + 120 = 127. A
  // sharp adds one and a flat takes one away, so g#9 would be 128 and is refused, while bb1 is 24
  // + 11 - 1 = 34. The octave may carry a sign: e+2 is 36 + 4 = 40.
  const Case cases[] = {{"60", 60},  {"+60", 60}, {"0", 0},     {"127", 127}, {"128", -1}, {"255", -1}, {"300", -1},
                        {"c4", 60},  {"C4", 60},  {"a0", 21},   {"c-1", 0},   {"g9", 127}, {"bb1", 34}, {"Bb1", 34},
                        {"c#4", 61}, {"g#9", -1}, {"c-2", -1},  {"h4", -1},   {"c", -1},   {"c#", -1},  {"", -1},
                        {"-1", -1},  {"6 0", -1}, {"c4.0", -1}, {"e+2", 40}};
  for (const Case& c : cases) {
    auto k = parse_sfz_key(c.text);
    if (c.key < 0) {
      EXPECT_FALSE(k.has_value()) << c.text;
    } else {
      // Comparing whole optionals lets a missing key fail the check without being dereferenced.
      EXPECT_EQ(k, std::optional<std::uint8_t>(static_cast<std::uint8_t>(c.key))) << c.text;
    }
  }
}

TEST(ParseSfz, HeaderLevelsApplyInOrderAndALaterHeaderEmptiesItsLevelAndTheOnesBelow) {
  Parse p;
  // The six samples a to f land in r[0] to r[5], in the order written. The last group is followed
  // by a bare master before region f, so its lovel=20 must reach no region.
  auto r = p.regions(
      "<global> volume=-6 tune=5\n"
      "<region> sample=a.wav\n"
      "<region> sample=b.wav volume=-3\n"
      "<group> lovel=10\n<region> sample=c.wav\n"
      "<group> hivel=90\n<region> sample=d.wav\n"
      "<master> offset=7\n<region> sample=e.wav\n"
      "<group> lovel=20\n<master>\n<region> sample=f.wav\n");
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(r[0].volume, -6);
  // The region's own opcode wins over the global volume of -6.
  EXPECT_EQ(r[1].volume, -3);
  EXPECT_EQ(r[2].lovel, 10);
  EXPECT_EQ(r[3].lovel, 1);  // the second group starts without the first one's opcodes
  EXPECT_EQ(r[3].hivel, 90);
  EXPECT_EQ(r[4].offset, 7u);
  EXPECT_EQ(r[4].hivel, 127);  // a master empties the group level too
  EXPECT_EQ(r[5].lovel, 1);
  // The second master has no opcodes, yet it still clears the offset=7 of the one before it.
  EXPECT_EQ(r[5].offset, 0u);
  // No later global header appears, so tune=5 reaches all the regions through each change of
  // master and group.
  for (const auto& region : r) EXPECT_EQ(region.tune, 5);
}

// key stands for lokey, hikey and pitch_keycenter together, and opcodes are applied in the order
// written. So a pitch_keycenter after key replaces the centre, and one before it is overwritten.
TEST(ParseSfz, KeyOpcodesAndTheNoKeyMark) {
  Parse p;
  auto c4 = p.one("<region> sample=x.wav key=c4");
  EXPECT_EQ(std::tuple(c4.lokey, c4.hikey, c4.pitch_keycenter), std::tuple(60, 60, 60));
  auto centre_after = p.one("<region> sample=x.wav key=60 pitch_keycenter=62");
  EXPECT_EQ(centre_after.pitch_keycenter, 62);
  auto key_after = p.one("<region> sample=x.wav pitch_keycenter=62 key=60");
  EXPECT_EQ(key_after.pitch_keycenter, 60);
  // A key of -1 means that no key plays the region, so it is left out of the result instead of
  // failing the parse.
  EXPECT_TRUE(p.regions("<region> sample=x.wav lokey=-1 hikey=-1").empty());
  // The mark is not final: the later key=40 replaces it and the region is kept.
  EXPECT_EQ(p.one("<region> sample=x.wav key=-1 key=40").lokey, 40);
  // The word sample is accepted as a value here and leaves the centre at its default of 60.
  EXPECT_EQ(p.one("<region> sample=x.wav pitch_keycenter=sample").pitch_keycenter, 60);
  EXPECT_TRUE(p.regions("<global> key=-1 <region> sample=x.wav").empty());
}

TEST(ParseSfz, SamplesGetTheDefaultPathAndGeneratedOrMissingOnesMakeNoRegion) {
  Parse p;
  // Seven regions are written and four survive: the generated *sine, the region without a sample
  // opcode and the one with an empty value are dropped. Backslashes become slashes in both the
  // path and the sample, and a second default_path replaces the first instead of extending it.
  auto r = p.regions(
      "<region> sample=early.wav\n"
      "<control> default_path=samples\\gtr/\n"
      "<region> sample=gtr\\a.wav\n"
      "<region> sample=My Guitar C3.wav lokey=48\n"
      "<region> sample=*sine\n<region> key=40\n<region> sample=\n"
      "<control> default_path=other/\n<region> sample=b.wav\n");
  ASSERT_EQ(r.size(), 4u);
  // This region comes before the first control header, so it gets no prefix.
  EXPECT_EQ(r[0].sample, "early.wav");
  EXPECT_EQ(r[1].sample, "samples/gtr/gtr/a.wav");
  // Spaces belong to a sample name. The value ends where the next opcode, lokey=48, begins.
  EXPECT_EQ(r[2].sample, "samples/gtr/My Guitar C3.wav");
  EXPECT_EQ(r[2].lokey, 48);
  EXPECT_EQ(r[3].sample, "other/b.wav");
}

TEST(ParseSfz, TokensValuesAndUnreadableText) {
  Parse p;
  auto spaced = p.one("<region> sample=x.wav key = 60");  // three unreadable texts
  EXPECT_EQ(spaced.lokey, 0);
  EXPECT_EQ(spaced.hikey, 127);
  // A header needs no space after it, tabs separate opcodes as spaces do, and a < ends the value
  // before it. The unclosed <region at the end neither starts a second region nor changes the
  // sample of the first.
  auto tabs = p.one("<region>sample=a b.wav\tlokey=10  \thikey=20<region sample=c.wav");
  EXPECT_EQ(tabs.sample, "a b.wav");
  EXPECT_EQ(tabs.lokey, 10);
  EXPECT_EQ(tabs.hikey, 20);
  // Spaces inside the brackets are ignored, and so are unknown opcodes and stray equals signs.
  EXPECT_EQ(p.one("< region >\nsample=x.wav vol=5 junk-here=3 = lone").volume, 0);
  // Opcodes before the first header belong to nothing, and a sample under a curve header makes no
  // region.
  EXPECT_TRUE(p.regions("sample=x.wav key=1\n<curve> sample=y.wav\n<effect>\n").empty());
  EXPECT_EQ(p.regions("<region> sample=a.wav <curve> <region> sample=b.wav <>\n").size(), 2u);
  EXPECT_TRUE(p.regions("").empty());
}

TEST(ParseSfz, OpcodeValues) {
  Parse p;
  struct Case {
    const char* opcodes;
    std::function<bool(const SfzRegion&)> holds;
  };
  // Each row tests one rule for reading values. Sequence numbers of 0 become 1, some trigger names
  // fold into Attack or Release, and a range with one bound given takes the end of the full scale
  // for the other, so locc103=10 gives 10 to 127. Controllers other than 102 to 104 leave those
  // three ranges unset.
  const Case cases[] = {
      {"hivel=0", [](const SfzRegion& r) { return r.hivel == 0; }},
      {"seq_position=0 seq_length=0", [](const SfzRegion& r) { return r.seq_position == 1 && r.seq_length == 1; }},
      {"seq_length=4 seq_position=2", [](const SfzRegion& r) { return r.seq_length == 4 && r.seq_position == 2; }},
      {"trigger=legato", [](const SfzRegion& r) { return r.trigger == SfzTrigger::Attack; }},
      {"trigger=first", [](const SfzRegion& r) { return r.trigger == SfzTrigger::Attack; }},
      {"trigger=release_key", [](const SfzRegion& r) { return r.trigger == SfzTrigger::Release; }},
      {"locc103=10",
       [](const SfzRegion& r) {
         return r.cc103 == SfzControllerRange{10, 127} && !r.cc102;
       }},
      {"hicc102=5 hicc104=1",
       [](const SfzRegion& r) {
         return r.cc102 == SfzControllerRange{0, 5} && r.cc104 == SfzControllerRange{0, 1};
       }},
      {"hicc64=10 locc1=3 loccx=1", [](const SfzRegion& r) { return !r.cc102 && !r.cc103 && !r.cc104; }},
      {"lorand=0.5",
       [](const SfzRegion& r) {
         return r.random == SfzRandomRange{0.5f, 1};
       }},
      {"hirand=0.5",
       [](const SfzRegion& r) {
         return r.random == SfzRandomRange{0, 0.5f};
       }},
      {"tune=-1200 offset=+44100", [](const SfzRegion& r) { return r.tune == -1200 && r.offset == 44100; }},
      {"volume=-144 ampeg_release=100",
       [](const SfzRegion& r) { return r.volume == -144 && r.ampeg_release == 100.0f; }},
      {"volume=2.4e1 ampeg_release=.5", [](const SfzRegion& r) { return r.volume == 24 && r.ampeg_release == 0.5f; }},
      {"loopmode=loop_sustain loopstart=10 loopend=4294967295",
       [](const SfzRegion& r) {
         // 4294967295 is the largest 32-bit unsigned value and must survive without wrapping.
         return r.loop_mode == SfzLoopMode::LoopSustain && r.loop_start == 10u && r.loop_end == 4294967295u;
       }},
      {"amp_veltrack=wobbly amp_velcurve_64=x amp_velcurve_300=y", [](const SfzRegion& r) { return r.volume == 0; }},
  };
  for (const Case& c : cases) {
    auto r = p.run(std::string("<region> sample=x.wav ") + c.opcodes);
    ASSERT_TRUE(r.ok()) << c.opcodes << ": " << r.error();
    ASSERT_EQ(r->regions.size(), 1u) << c.opcodes;
    EXPECT_TRUE(c.holds(r->regions[0])) << c.opcodes;
  }
}

TEST(ParseSfz, ABadValueFailsTheWholeInstrumentWithTheValueAsWritten) {
  Parse p;
  struct Case {
    const char* text;
    const char* error;
  };
  // Messages quote the value after trimming, so a value of two spaces is shown as nothing.
  // 4294967296 and 2147483648 are each one past what a 32-bit unsigned and a signed integer can
  // hold. A bad value also costs the good regions before it, and lovel=200 in the global header
  // fails even though the region overrides it.
  const Case cases[] = {
      {"<region> sample=x.wav volume=30", "Bad value for volume: 30"},
      {"<region> sample=x.wav lovel=128", "Bad value for lovel: 128"},
      {"<region> sample=x.wav lovel=-1", "Bad value for lovel: -1"},
      {"<region> sample=x.wav lokey=x4", "Bad value for lokey: x4"},
      {"<region> sample=x.wav trigger=on", "Bad value for trigger: on"},
      {"<region> sample=x.wav lorand=1.5", "Bad value for lorand: 1.5"},
      {"<region> sample=x.wav lorand=nan", "Bad value for lorand: nan"},
      {"<region> sample=x.wav volume=-inf", "Bad value for volume: -inf"},
      {"<region> sample=x.wav offset=4294967296", "Bad value for offset: 4294967296"},
      {"<region> sample=x.wav tune=2147483648", "Bad value for tune: 2147483648"},
      {"<region> sample=x.wav loop_mode=forever", "Bad value for loop_mode: forever"},
      {"<region> sample=x.wav ampeg_release=  ", "Bad value for ampeg_release: "},
      {"<region> sample=good.wav\n<region> sample=x.wav hivel=1.0", "Bad value for hivel: 1.0"},
      {"<global> lovel=200 <region> sample=x.wav lovel=5", "Bad value for lovel: 200"},
  };
  for (const Case& c : cases) {
    auto r = p.run(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  // A level that no region follows is never checked.
  EXPECT_EQ(p.regions("<region> sample=a.wav <group> lovel=999").size(), 1u);
  EXPECT_EQ(p.regions("<region> sample=a.wav <master> volume=99 <group> lovel=999").size(), 1u);
}

// Replaying the global opcodes for each region would take 20000 * 20000 = 400 million steps. No
// time is measured, so a slow parser shows up as a slow test.
TEST(ParseSfz, ManyRegionsUnderALargeGroupParseInLinearTime) {
  Parse p;
  std::string text = "<global>";
  for (int i = 0; i < 20000; ++i) text += " tune=" + std::to_string(i % 100);
  for (int i = 0; i < 20000; ++i) text += "\n<region> sample=s.wav";
  auto r = p.regions(text);
  ASSERT_EQ(r.size(), 20000u);
  // The last tune written is 19999 % 100 = 99, and the last one wins.
  EXPECT_EQ(r.back().tune, 99);
}

}  // namespace
}  // namespace quav::packs
