/*
 * Feeds read_pack a table of small pack folders, good and bad, and checks the exact error text,
 * which also fixes the order of its checks. Many cases carry two or more faults at once, and the
 * expected message shows which one is reported first. Two further tests check what a successful
 * read returns and how much memory a very large manifest takes. The helpers build a pack that
 * reads, so that a case needs to change just the part it is about.
 */
#include "packs/manifest.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "base/test_support/memory.hpp"
#include "packs/tests/fixtures.hpp"

namespace quav::packs {
namespace {

using nlohmann::json;
using testing::one_instrument;
using testing::PackFolder;

// One instrument with the id "gtr", whose instrument file is inst.sfz in the pack's root; the
// cases below rely on both names.
json base_manifest() { return one_instrument("rock"); }

// Writes the manifest, the given text as inst.sfz and a sample at samples/a.wav. A later call to
// file() for the same path replaces what was written here, which the byte-order mark cases use.
void with_sfz(PackFolder& p, const std::string& sfz, json m = base_manifest()) {
  p.manifest(m).file("inst.sfz", sfz).wav("samples/a.wav");
}

// Adds one tone to the base manifest. emplace inserts a key just when it is absent, so an id or
// use given by the case wins over the defaults: {"use", "loud"} stays "loud", while a tone without
// a use becomes "clean".
json with_tone(json tone) {
  json m = base_manifest();
  tone.emplace("id", "t");
  tone.emplace("name", "Tone");
  tone.emplace("use", "clean");
  m["tones"] = json::array({tone});
  return m;
}

TEST(ReadPack, ChecksRunInTheirOrderAndTheFirstFailureNamesThePack) {
  struct Case {
    const char* what;
    std::function<void(PackFolder&)> make;
    // A leading '~' asks for a prefix match: the error must start with the text after it. The
    // malformed JSON cases use it, where the rest of the message is left open.
    std::string error;  // "" reads
  };
  const std::string region = "<region> sample=samples/a.wav key=40\n";
  // The rows follow the order of the checks: the text of the manifest, its format, the types of
  // its fields, ids, instruments with their files and samples, and last the tones. A format other
  // than 1 is reported before the other fields are looked at, so {"format": 2, "id": 5} gives the
  // format message, but the text must be valid JSON first, as the trailing comma and trailing text
  // rows show. 4294967296 is one more than a u32 can hold.
  const Case cases[] = {
      {"no manifest", [](PackFolder&) {}, "No pack.json"},
      {"manifest is a folder", [](PackFolder& p) { std::filesystem::create_directories(p.path() / "pack.json"); },
       "pack.json cannot be read: Is a directory"},
      {"not UTF-8", [](PackFolder& p) { p.file("pack.json", "{\"format\": 1, \"id\": \"caf\xE9\"}"); },
       "pack.json cannot be read: the file is not valid UTF-8"},
      {"byte-order mark",
       [&](PackFolder& p) {
         with_sfz(p, region);
         // Replaces the manifest with the same JSON behind one byte-order mark, which is skipped.
         p.file("pack.json", "\xEF\xBB\xBF" + base_manifest().dump());
       },
       ""},
      {"a second byte-order mark",
       [&](PackFolder& p) {
         with_sfz(p, region);
         // One mark is skipped and the second is left in front of the JSON, where it is a syntax
         // error.
         p.file("pack.json", "\xEF\xBB\xBF\xEF\xBB\xBF" + base_manifest().dump());
       },
       "~pack.json cannot be read: "},
      {"format 2 whatever else",
       [](PackFolder& p) { p.file("pack.json", R"({"format": 2, "id": 5, "instruments": "x"})"); },
       "Pack format 2 (this Quavelin reads format 1)"},
      {"format 1.0", [](PackFolder& p) { p.file("pack.json", R"({"format": 1.0})"); },
       "pack.json cannot be read: format: invalid type: floating point `1.0`, expected u32"},
      {"format as text", [](PackFolder& p) { p.file("pack.json", R"({"format": "1"})"); },
       "pack.json cannot be read: format: invalid type: string \"1\", expected u32"},
      {"format -1", [](PackFolder& p) { p.file("pack.json", R"({"format": -1})"); },
       "pack.json cannot be read: format: invalid value: integer `-1`, expected u32"},
      {"format 2^32", [](PackFolder& p) { p.file("pack.json", R"({"format": 4294967296})"); },
       "pack.json cannot be read: format: invalid value: integer `4294967296`, expected u32"},
      {"no format", [](PackFolder& p) { p.file("pack.json", R"({"id": "x"})"); },
       "pack.json cannot be read: missing field `format`"},
      {"not an object", [](PackFolder& p) { p.file("pack.json", "[1]"); },
       "pack.json cannot be read: invalid type: sequence, expected a manifest object"},
      {"syntax", [](PackFolder& p) { p.file("pack.json", R"({"format": 2,})"); }, "~pack.json cannot be read: "},
      {"trailing text", [](PackFolder& p) { p.file("pack.json", R"({"format": 2} x)"); },
       "~pack.json cannot be read: "},
      {"duplicate key", [](PackFolder& p) { p.file("pack.json", R"({"format": 1, "format": 1})"); },
       "pack.json cannot be read: duplicate field `format`"},
      {"name and licence missing",
       [](PackFolder& p) { p.file("pack.json", R"({"format": 1, "id": "x", "version": "1"})"); },
       "pack.json cannot be read: missing field `name`"},
      {"null credits",
       [](PackFolder& p) {
         // Leaving a list out is allowed, but null in its place is a type error; contrast the "no
         // lists" row, which reads.
         json m = base_manifest();
         m["credits"] = nullptr;
         p.manifest(m);
       },
       "pack.json cannot be read: credits: invalid type: null, expected a sequence of strings"},
      {"instrument without sfz",
       [](PackFolder& p) {
         json m = base_manifest();
         m["instruments"][0].erase("sfz");
         p.manifest(m);
       },
       "pack.json cannot be read: instruments[0]: missing field `sfz`"},
      {"eq gain as text",
       [](PackFolder& p) {
         // No instrument file is written. The type error comes while the manifest is being read,
         // before the folder is searched for files, and the message gives the path to the value.
         p.manifest(with_tone({{"eq", {{"mid", "loud"}}}}));
       },
       "pack.json cannot be read: tones[0].eq.mid: invalid type: string \"loud\", expected a number"},
      {"blank id",
       [](PackFolder& p) {
         // An id of nothing but spaces and tabs counts as none. An id with other characters keeps
         // its surrounding spaces, as the next test checks.
         json m = base_manifest();
         m["id"] = " \t ";
         p.manifest(m);
       },
       "pack.json has no id"},
      {"no lists, unknown keys",
       [](PackFolder& p) {
         // The five fields given here are enough for a pack to read. Instruments, tones and
         // credits may be absent, and an unknown key is passed over whatever it holds.
         p.manifest({{"format", 1},
                     {"id", "x"},
                     {"name", "n"},
                     {"version", "v"},
                     {"licence", "l"},
                     {"extra", {{"deep", nullptr}}}});
       },
       ""},
      {"two instruments with one id",
       [&](PackFolder& p) {
         // The files are all in place, so the repeated id is the one thing that can fail.
         json m = base_manifest();
         m["instruments"].push_back(m["instruments"][0]);
         with_sfz(p, region, m);
       },
       "Two instruments have the id \"gtr\""},
      {"role before uses before the path",
       [](PackFolder& p) {
         // Three faults in one instrument. The role is compared exactly, so the capital in
         // "Electric" makes it unknown, and it is reported ahead of the use and the path.
         json m = base_manifest();
         m["instruments"][0]["role"] = "Electric";
         m["instruments"][0]["uses"] = {"high-gain"};
         m["instruments"][0]["sfz"] = "../x.sfz";
         p.manifest(m);
       },
       "Unknown role \"Electric\" for instrument \"gtr\""},
      {"uses before the path",
       [](PackFolder& p) {
         // "clean" is a known use and passes; the second entry is the one named, still before the
         // path outside the pack.
         json m = base_manifest();
         m["instruments"][0]["uses"] = {"clean", "high-gain"};
         m["instruments"][0]["sfz"] = "../x.sfz";
         p.manifest(m);
       },
       "Unknown tone use \"high-gain\" for instrument \"gtr\""},
      {"sfz outside", [](PackFolder& p) { p.manifest(one_instrument("x", "bass", "../x.sfz")); },
       "Outside the pack: ../x.sfz"},
      {"sfz through a climb that stays inside",
       [&](PackFolder& p) {
         // No folder "a" is created. The path is worked out as text, "a/.." cancelling to nothing,
         // so inst.sfz is found where the file system itself would fail on the missing folder.
         p.manifest(one_instrument("x", "bass", "a/../inst.sfz")).file("inst.sfz", region).wav("samples/a.wav");
       },
       ""},
      {"sfz missing", [](PackFolder& p) { p.manifest(one_instrument("x", "drums", "kits/none.sfz")); },
       "Missing instrument file: kits/none.sfz"},
      {"sfz is a folder",
       [](PackFolder& p) {
         p.manifest(base_manifest());
         std::filesystem::create_directories(p.path() / "inst.sfz");
       },
       "Instrument file cannot be read: inst.sfz (Is a directory)"},
      {"sfz error", [](PackFolder& p) { with_sfz(p, "<region> sample=samples/a.wav lovel=300"); },
       "inst.sfz: Bad value for lovel: 300"},
      {"sfz include error", [](PackFolder& p) { with_sfz(p, "#include ../up.sfz"); },
       "inst.sfz: #include \"../up.sfz\": Outside the pack: ../up.sfz"},
      {"no regions", [](PackFolder& p) { with_sfz(p, "<region> sample=*sine\n<region> key=-1 sample=samples/a.wav"); },
       "inst.sfz has no regions"},
      {"missing sample", [](PackFolder& p) { with_sfz(p, "<region> sample=samples/Kick 1.wav"); },
       "Missing sample: Kick 1.wav"},
      {"sample is a folder", [](PackFolder& p) { with_sfz(p, "<region> sample=samples"); }, "Missing sample: samples"},
      {"upper-case extension",
       [](PackFolder& p) {
         // The extension is matched without regard to case.
         with_sfz(p, "<region> sample=KICK.WAV");
         p.wav("KICK.WAV");
       },
       ""},
      {"wave extension",
       [](PackFolder& p) {
         with_sfz(p, "<region> sample=kick.wave");
         p.wav("kick.wave");
       },
       ""},
      {"aif sample",
       [](PackFolder& p) {
         // The file exists, so it is the extension that gets it refused, not a missing sample. The
         // message shows the last part of the path.
         with_sfz(p, "<region> sample=x/kick.aif");
         p.wav("x/kick.aif");
       },
       "Sample is not a WAV, FLAC or Ogg file: kick.aif"},
      {"only an extension",
       [](PackFolder& p) {
         // A name that starts with its one dot has no extension to go by, even though the file is
         // there.
         with_sfz(p, "<region> sample=.wav");
         p.wav(".wav");
       },
       "Sample is not a WAV, FLAC or Ogg file: .wav"},
      {"sample outside", [](PackFolder& p) { with_sfz(p, "<region> sample=../../x.wav"); },
       "Outside the pack: ../../x.wav"},
      {"sample linked outside",
       [](PackFolder& p) {
         // with_sfz has already written samples/a.wav, so the samples folder is there to hold the
         // link.
         with_sfz(p, "<region> sample=samples/link.wav");
         // The target is a real WAV file beside the pack, so the refusal comes from where the link
         // leads and not from a dangling link or bad content.
         testing::write_file(p.path().parent_path() / "elsewhere.wav", testing::ramp_wav(10));
         ASSERT_EQ(symlink((p.path().parent_path() / "elsewhere.wav").c_str(), (p.path() / "samples/link.wav").c_str()),
                   0);
       },
       "Outside the pack: samples/link.wav"},
      {"tone at its bounds",
       [&](PackFolder& p) {
         // The limits themselves are allowed: 60 and -60 for values in dB, 1 and 0 for the reverb.
         with_sfz(p, region,
                  with_tone({{"input_db", 60},
                             {"eq", {{"low", -60}, {"mid", -60}, {"high", -60}}},
                             {"reverb", {{"mix", 1}, {"size", 0}}}}));
       },
       ""},
      {"output_db 60.5",
       [&](PackFolder& p) {
         with_sfz(p, region, with_tone({{"output_db", 60.5}}));
       },
       "Tone \"t\": output_db is out of range"},
      {"two values out",
       [&](PackFolder& p) {
         // Both values are out of range; input_db is checked before the reverb and is the one
         // named.
         with_sfz(p, region, with_tone({{"input_db", 70}, {"reverb", {{"size", 2}}}}));
       },
       "Tone \"t\": input_db is out of range"},
      {"huge number",
       [&](PackFolder& p) {
         // Far beyond what a float can hold, yet it must come back as out of range and not as a
         // type error or a value that slipped through the conversion.
         with_sfz(p, region, with_tone({{"reverb", {{"mix", 1e300}}}}));
       },
       "Tone \"t\": reverb.mix is out of range"},
      {"range before use",
       [&](PackFolder& p) {
         with_sfz(p, region, with_tone({{"eq", {{"high", -61}}}, {"use", "loud"}}));
       },
       "Tone \"t\": eq.high is out of range"},
      {"unknown use",
       [&](PackFolder& p) {
         with_sfz(p, region, with_tone({{"use", "high-gain"}}));
       },
       "Unknown tone use \"high-gain\" for tone \"t\""},
      {"two tones with one id, sharing an instrument's",
       [&](PackFolder& p) {
         // Sharing the id "gtr" with the instrument is no fault, because ids of tones and
         // instruments are compared separately. The copy pushed next is what clashes.
         json m = with_tone({{"id", "gtr"}});
         m["tones"].push_back(m["tones"][0]);
         with_sfz(p, region, m);
       },
       "Two tones have the id \"gtr\""},
      {"amp null",
       [&](PackFolder& p) {
         // For these two fields null means the same as leaving them out, unlike for credits.
         with_sfz(p, region, with_tone({{"amp", nullptr}, {"cab", nullptr}}));
       },
       ""},
      {"amp is a folder",
       [&](PackFolder& p) {
         // The amp path exists but is a folder, which counts as missing. The cabinet is missing as
         // well, and the amp is reported first.
         with_sfz(p, region, with_tone({{"amp", "tone"}, {"cab", "none.wav"}}));
         std::filesystem::create_directories(p.path() / "tone");
       },
       "Missing amp model: tone"},
      {"cab missing",
       [&](PackFolder& p) {
         with_sfz(p, region, with_tone({{"amp", "a.nam"}, {"cab", "c.wav"}}));
         // "{}" is no usable amp model, but read_pack gets past it to the cabinet: it checks that
         // the file is there, not what it holds.
         p.file("a.nam", "{}");
       },
       "Missing cabinet: c.wav"},
      {"cab outside",
       [&](PackFolder& p) {
         with_sfz(p, region, with_tone({{"cab", "/etc/passwd"}}));
       },
       "Outside the pack: /etc/passwd"},
      {"amp not text",
       [&](PackFolder& p) {
         // The instrument's files are complete, so the type of the amp value is the one fault.
         with_sfz(p, region, with_tone({{"amp", 3}}));
       },
       "pack.json cannot be read: tones[0].amp: invalid type: integer `3`, expected a string"},
  };
  for (const Case& c : cases) {
    // A fresh directory per case keeps the files and links of one case out of the next.
    test_support::TempDir dir;
    PackFolder p(dir / "pack");
    c.make(p);
    auto r = read_pack(p.path());
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.what << ": " << (r.ok() ? "" : r.error());
    } else if (c.error[0] == '~') {
      // The assertion leaves the whole test, not just this case, because the next line reads the
      // error of a result that must not be ok.
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_TRUE(r.error().starts_with(c.error.substr(1))) << c.what << ": " << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error(), c.error) << c.what;
    }
  }
}

TEST(ReadPack, ReturnsTheManifestAsWrittenWithEachInstrumentsRegionsAndIncludes) {
  test_support::TempDir dir;
  PackFolder p(dir / "pack");
  // Spaces around the pack's id and an empty instrument id are both accepted and must come back
  // unchanged.
  json m = one_instrument("  spaced id  ", "drums", "kits/rock/main.sfz", "");
  m["credits"] = {"one", "two"};
  m["instruments"][0]["uses"] = {"drum_room"};
  // The unknown key "ignored" sits inside an instrument record, where it is passed over as it is
  // at the top level.
  m["instruments"].push_back({{"id", "bass"}, {"name", "B"}, {"role", "bass"}, {"sfz", "bass.sfz"}, {"ignored", true}});
  m["tones"] = {{{"id", ""}, {"name", "Room"}, {"use", "drum_room"}, {"reverb", {{"mix", 0.5}}}, {"output_db", -3}}};
  // The sample path of the drum kit takes two steps: the include, written with a backslash,
  // defines $S, and the region's sample=$S then becomes ../shared/kick.wav. Seen from kits/rock
  // that is kits/shared/kick.wav. b.flac holds plain text, which passes because samples are not
  // decoded here.
  p.manifest(m)
      .file("kits/rock/main.sfz", "#include \"common\\ctl.sfz\"\n<region> sample=$S key=36\n")
      .file("kits/rock/common/ctl.sfz", "#define $S ../shared/kick.wav\n")
      .wav("kits/shared/kick.wav")
      .file("bass.sfz", "<region> sample=b.flac")
      .file("b.flac", "not looked at");
  auto r = read_pack(p.path());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->folder, p.path());
  EXPECT_EQ(r->id, "  spaced id  ");
  EXPECT_EQ(r->credits, (std::vector<std::string>{"one", "two"}));
  ASSERT_EQ(r->instruments.size(), 2u);
  EXPECT_EQ(r->instruments[0].id, "");
  EXPECT_EQ(r->instruments[0].uses, std::vector<std::string>{"drum_room"});
  ASSERT_EQ(r->parsed_sfz.size(), 2u);
  // The variable is expanded but the path stays relative to the instrument file's folder; whoever
  // opens the sample must resolve it.
  EXPECT_EQ(r->parsed_sfz[0].regions[0].sample, "../shared/kick.wav");
  // One list per instrument, in the same order as the instruments and also empty when nothing is
  // included. The path is relative to the instrument file, with the backslash turned into a slash.
  EXPECT_EQ(r->included, (std::vector<std::vector<std::string>>{{"common/ctl.sfz"}, {}}));
  ASSERT_EQ(r->tones.size(), 1u);
  EXPECT_FLOAT_EQ(r->tones[0].reverb.mix, 0.5f);
  EXPECT_FLOAT_EQ(r->tones[0].output_db, -3.0f);
  EXPECT_FALSE(r->tones[0].amp.has_value());
}

// A manifest costs about its own size to read, whatever it holds beside what is read of it, and
// one over the size limit is refused before a byte of it is read.
TEST(ReadPack, AManifestCostsAboutItsOwnSize) {
  test_support::TempDir dir;
  // 4,000,000 numbers under a key no record names: 24 MB of text (a quarter under the sanitizer).
  std::string notes = "[";
  // "12345," is six characters. Reserving the full size first avoids regrowing the string while it
  // is filled.
  notes.reserve(6 * test_support::kLargeCount + 2);
  for (int i = 0; i < test_support::kLargeCount; ++i) notes += "12345,";
  // Turns the comma after the last number into the closing bracket.
  notes.back() = ']';
  PackFolder(dir / "valid")
      .file("pack.json", R"({"format": 1, "id": "big", "name": "Big", "version": "1",)"
                         R"( "licence": "CC0", "notes": )" +
                             notes + "}");
  PackFolder(dir / "format2").file("pack.json", R"({"format": 2, "notes": )" + notes + "}");
  PackFolder(dir / "huge").file("pack.json", "");
  // 256 * 1024 * 1024 + 1, one byte over the limit.
  std::filesystem::resize_file(dir / "huge/pack.json", 268'435'457);  // sparse: nothing is stored
  // The 100 bytes allow for the few fields around the notes.
  const std::size_t text = notes.size() + 100;
  // Swapping with an empty string gives the buffer back, which clear() need not do, so the test's
  // own copy is gone before anything is measured.
  std::string().swap(notes);

  struct Case {
    const char* folder;
    const char* error;  // "" for a pack that reads
  };
  const Case cases[] = {
      {"valid", ""},
      {"format2", "Pack format 2 (this Quavelin reads format 1)"},
      {"huge", "pack.json cannot be read: larger than 256 MB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    // A starting value that fails the checks below if the measured call never assigns the result.
    Result<Pack> pack = err("not run");
    const auto use = test_support::memory_use([&] { pack = read_pack(dir / c.folder); });
    if (*c.error) {
      ASSERT_FALSE(pack.ok());
      EXPECT_EQ(pack.error(), c.error);
    } else {
      ASSERT_TRUE(pack.ok()) << pack.error();
      EXPECT_EQ(pack->id, "big");
    }
    // The text itself, and little beside it.
    EXPECT_LT(use.largest_allocation, text + (64u << 10));
    // With 24 MB of text the limit is about 38 MB, too little for a second copy of it. The huge
    // file is held to the same limits, so reading its 256 MB would show. Where no growth was
    // measured, value_or(0) lets the check pass.
    EXPECT_LT(use.peak_growth.value_or(0), text + text / 4 + (8u << 20));
  }
}

}  // namespace
}  // namespace quav::packs
