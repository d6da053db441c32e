/*
 * Builds pack folders in a temporary directory, lists them with list_packs and checks both the
 * returned entries and the JSON that packs_index_json makes from them. The listing covers order,
 * hidden and stray entries, broken packs and clashes of ids between the shipped and the user
 * folder. The last test goes one level deeper: it reads a single pack with read_pack and asks
 * pack_files for the files one of its instruments needs. Expected JSON is compared as text, so the
 * order of keys is part of what is checked.
 */
#include "packs/listing.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "packs/tests/fixtures.hpp"

namespace quav::packs {
namespace {

using testing::PackFolder;
using testing::simple_pack;

// Reduces the entries to their folder names, in list order, so that a sorting test can compare one
// plain vector.
std::vector<std::string> folders(const std::vector<ListedPack>& packs) {
  std::vector<std::string> out;
  for (const auto& p : packs) out.push_back(p.folder.filename().string());
  return out;
}

TEST(ListPacks, NoFoldersOrEmptyOnesListNothing) {
  test_support::TempDir dir;
  std::filesystem::create_directories(dir / "empty");
  EXPECT_TRUE(list_packs(std::nullopt, std::nullopt).empty());
  EXPECT_TRUE(list_packs(dir / "missing", dir / "empty").empty());
  EXPECT_EQ(dump_json(packs_index_json(list_packs(dir / "missing", std::nullopt))), "[]");
  // A path that exists but is a regular file gives an empty list too, just as a missing folder
  // does.
  testing::write_file(dir / "file", "x");
  EXPECT_TRUE(list_packs(dir / "file", std::nullopt).empty());
}

TEST(ListPacks, OnlyVisibleFoldersArePacksAndABrokenOneIsListedWithItsReason) {
  test_support::TempDir dir;
  const auto shipped = dir / "shipped";
  // Three things here must not show up: a folder whose name starts with a dot, and two plain
  // files, one of them a pack.json lying directly in the shipped folder. That leaves "Rock Kit",
  // which is listed although it has no manifest: its id is null and its name is the folder's.
  std::filesystem::create_directories(shipped / ".cache");
  testing::write_file(shipped / "readme.txt", "hi");
  testing::write_file(shipped / "pack.json", "{}");
  std::filesystem::create_directories(shipped / "Rock Kit");
  const auto index = packs_index_json(list_packs(shipped, std::nullopt));
  EXPECT_EQ(
      dump_json(index),
      R"([{"folder":"Rock Kit","id":null,"name":"Rock Kit","version":"","licence":"","credits":[],"shipped":true,)"
      R"("instruments":[],"tones":[],"broken":"No pack.json"}])");
}

TEST(ListPacks, ShippedThenUserEachSortedByCodePoints) {
  test_support::TempDir dir;
  // The names are created out of order, and they mix cases and numbers so that a case-blind or a
  // numeric sort would give another result.
  for (const char* name : {"beta", "Alpha", "alpha 2", "Pack 9", "Pack 10", "Zebra"}) {
    PackFolder p(dir / "user" / name);
    simple_pack(p, std::string("user-") + name);
  }
  PackFolder s(dir / "shipped" / "zz");
  simple_pack(s, "shipped-zz");
  const auto packs = list_packs(dir / "shipped", dir / "user");
  // "zz" comes first because shipped packs precede user packs whatever their names. Among the
  // rest, capitals sort before small letters, so "Zebra" precedes "alpha 2", and "Pack 10"
  // precedes "Pack 9" because '1' is less than '9'.
  EXPECT_EQ(folders(packs), (std::vector<std::string>{"zz", "Alpha", "Pack 10", "Pack 9", "Zebra", "alpha 2", "beta"}));
  EXPECT_TRUE(packs[0].shipped);
  EXPECT_FALSE(packs[1].shipped);
  for (const auto& p : packs) EXPECT_TRUE(p.result.ok()) << p.folder << ": " << p.result.error();
}

TEST(ListPacks, AnIdBelongsToTheFirstPackThatReadsWithIt) {
  test_support::TempDir dir;
  PackFolder shipped_a(dir / "shipped" / "a");
  simple_pack(shipped_a, "same");
  PackFolder shipped_broken(dir / "shipped" / "b");
  // The manifest is valid and names the id "taken-later", but gone.wav is never written, so
  // reading this pack fails.
  shipped_broken.manifest(testing::one_instrument("taken-later")).file("inst.sfz", "<region> sample=gone.wav");
  PackFolder user_a(dir / "user" / "a");
  simple_pack(user_a, "same");
  PackFolder user_b(dir / "user" / "b");
  simple_pack(user_b, "taken-later");
  PackFolder user_c(dir / "user" / "c");
  simple_pack(user_c, "taken-later");
  const auto packs = list_packs(dir / "shipped", dir / "user");
  ASSERT_EQ(packs.size(), 5u);
  EXPECT_TRUE(packs[0].result.ok());
  EXPECT_EQ(packs[1].result.error(), "Missing sample: gone.wav");
  EXPECT_EQ(packs[2].result.error(), "Another pack has the id \"same\"");
  EXPECT_TRUE(packs[3].result.ok());  // a broken pack claims no id
  EXPECT_EQ(packs[4].result.error(), "Another pack has the id \"taken-later\"");
  // Three folders name this id. The lookup gives user/b: shipped/b did not read, and user/c came
  // after the id was taken.
  EXPECT_EQ(find_listed_pack(packs, "taken-later")->folder, dir / "user" / "b");

  const auto index = packs_index_json(packs);
  EXPECT_EQ(index[1]["name"], "b");  // the folder's name, not the manifest's
  EXPECT_EQ(index[1]["instruments"], nlohmann::ordered_json::array());
  EXPECT_TRUE(index[2]["id"].is_null());
}

TEST(PacksIndex, AReadPackShowsOnlyWhatTheFrontEndChoosesBy) {
  test_support::TempDir dir;
  PackFolder p(dir / "shipped" / "Guitars");
  nlohmann::json m = testing::one_instrument("g");
  m["credits"] = {"Recorded by us"};
  m["instruments"][0]["uses"] = {"clean", "crunch"};
  // The cab and the eq are given here to show that they stay out of the index, which carries just
  // the id, name and use of a tone.
  m["tones"] = {{{"id", "t"}, {"name", "Tone"}, {"use", "crunch"}, {"cab", "c.wav"}, {"eq", {{"low", 3}}}}};
  p.manifest(m).file("inst.sfz", "<region> sample=a.wav").wav("a.wav").wav("c.wav");
  EXPECT_EQ(
      dump_json(packs_index_json(list_packs(dir / "shipped", std::nullopt))),
      R"([{"folder":"Guitars","id":"g","name":"Pack g","version":"1.0","licence":"CC0","credits":["Recorded by us"],)"
      R"("shipped":true,"instruments":[{"id":"gtr","name":"Guitar","role":"electric","uses":["clean","crunch"]}],)"
      R"("tones":[{"id":"t","name":"Tone","use":"crunch"}],"broken":null}])");
}

TEST(PackFiles, ListsTheSfzItsIncludesAndEverySampleResolvedAgainstItsFolder) {
  test_support::TempDir dir;
  PackFolder p(dir / "pack");
  // Sample and include paths are relative to the folder of main.sfz, so ../s.wav in kits/rock
  // means kits/s.wav.
  p.manifest(testing::one_instrument("x", "drums", "kits/rock/main.sfz"))
      .file("kits/rock/main.sfz",
            "#include common/ctl.sfz\n<region> sample=k.wav key=36\n<region> sample=../s.wav key=38\n<region> "
            "sample=k.wav key=35\n")
      .file("kits/rock/common/ctl.sfz", "")
      .wav("kits/rock/k.wav")
      .wav("kits/s.wav");
  auto pack = read_pack(p.path());
  ASSERT_TRUE(pack.ok()) << pack.error();
  auto files = pack_files(*pack, 0);
  ASSERT_TRUE(files.ok());
  std::vector<std::string> names;
  for (const auto& f : *files) names.push_back(f.generic_string());
  // The instrument file comes first, then its include, then one entry per region in file order.
  // Duplicates stay: k.wav is used by two regions and appears twice.
  EXPECT_EQ(names, (std::vector<std::string>{"kits/rock/main.sfz", "kits/rock/common/ctl.sfz", "kits/rock/k.wav",
                                             "kits/s.wav", "kits/rock/k.wav"}));
  // The pack has one instrument, so index 1 is past the end and gives an error instead of a list.
  EXPECT_FALSE(pack_files(*pack, 1).ok());
}

}  // namespace
}  // namespace quav::packs
