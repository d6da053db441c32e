/*
 * Pins the text forms of recorded usage: event ids, UTC times, the JSON line and the names of
 * rolled files. Lines are also read back, and a folder of mixed names shows which files count as
 * waiting and which are removed.
 */
#include "usage/records.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/test_support/temp_dir.hpp"

namespace quav::usage {
namespace {

// The time fills the first 12 digits, cut to its low 48 bits. After the version digit 7 come three
// random digits, then one whose top two bits are set to binary 10, then the rest. In the first
// case "012" follows the 7, the next digit 3 becomes b (8 + 3), and "456" and "789abcdef012" end
// the id. Characters that are not hexadecimal are skipped, and missing digits become 0.
TEST(EventId, FollowsTheVersion7Layout) {
  struct Case {
    std::uint64_t ms;
    std::string random, id;
  } cases[] = {
      {1, "0123456789abcdef0123", "00000000-0001-7012-b456-789abcdef012"},
      {0, "", "00000000-0000-7000-8000-000000000000"},
      {1, "01-23 45:67", "00000000-0001-7012-b456-700000000000"},
      {0x1234567890ABCull | (1ull << 52), "FFF", "23456789-0abc-7fff-8000-000000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(new_event_id(c.ms, c.random), c.id) << c.random;
  EXPECT_EQ(random_hex().size(), 20u);
  EXPECT_EQ(random_file_tag().size(), 8u);
  EXPECT_EQ(uuid_v7_now()[14], '7');
}

TEST(EventTime, IsUtcWithMilliseconds) {
  EXPECT_EQ(event_time_text(0), "1970-01-01T00:00:00.000Z");
  // The leap day of a century year, where a wrong rule would give the first of March.
  EXPECT_EQ(event_time_text(951782400123), "2000-02-29T00:00:00.123Z");
  EXPECT_EQ(event_time_text(1767225599999), "2025-12-31T23:59:59.999Z");
}

TEST(RecordedLine, KeepsItsKeyOrderAndLeavesOutAbsentKeys) {
  Recorded r{"u", "t", "played", Json::object(), "run1", std::nullopt, "1.0.0", "Linux", "12", "release", std::nullopt};
  // "b" goes in before "a", so sorting by key would show. The byte 0xff is not valid UTF-8 and is
  // written as the replacement character.
  r.props["b"] = 1;
  r.props["a"] =
      "\xff"
      "x";
  EXPECT_EQ(recorded_line(r),
            R"({"uuid":"u","at":"t","name":"played","props":{"b":1,"a":"�x"},"run":"run1","version":"1.0.0",)"
            R"("os":"Linux","macos":"12","build":"release"})");
  r.screen = "tabs";
  r.timezone = "Europe/Berlin";
  auto back = read_recorded(recorded_line(r));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->screen, "tabs");
  EXPECT_EQ(back->timezone, "Europe/Berlin");
  EXPECT_EQ(back->props.begin().key(), "b");
}

// A null screen and an unknown key are accepted. A missing, doubled or wrongly typed "run", text
// behind the object and a line cut short each make the whole record unreadable.
TEST(RecordedLine, ReadsOnlyWholeRecords) {
  const std::string base =
      R"("uuid":"u","at":"t","name":"n","props":{},"version":"v","os":"o","macos":"m","build":"release")";
  EXPECT_TRUE(read_recorded("{" + base + R"(,"run":"r","screen":null,"extra":[1]})"));
  EXPECT_FALSE(read_recorded("{" + base + R"(,"screen":null})"));  // no run
  EXPECT_FALSE(read_recorded("{" + base + R"(,"run":"r","run":"s"})"));
  EXPECT_FALSE(read_recorded("{" + base + R"(,"run":7})"));
  EXPECT_FALSE(read_recorded("{" + base + R"(,"run":"r"} x)"));
  EXPECT_FALSE(read_recorded(R"({"uuid":"u","at)"));
}

TEST(WaitingFiles, ListsRolledFilesOldestFirstAndDeletesStrangers) {
  test_support::TempDir dir;
  // The numbers in a name are read as numbers, so "+5-+2" means time 5 and count 2. Other files
  // are deleted by the listing itself, except open.jsonl; directories stay.
  for (const char* name : {"0000000000020-0003-abcdef01.jsonl", "+5-+2.jsonl", "open.jsonl", "abc.jsonl", "1-x-y.jsonl",
                           "1-2.txt", "0000000000010-12345-00000000.jsonl"})
    std::ofstream(dir / name) << "x\n";
  std::filesystem::create_directory(dir / "x");
  auto files = list_waiting_usage_files(dir.path());
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].path.filename(), "+5-+2.jsonl");
  EXPECT_EQ(files[0].first_ms, 5u);
  EXPECT_EQ(files[0].count, 2u);
  EXPECT_EQ(files[1].count, 12345u);
  EXPECT_EQ(files[2].first_ms, 20u);
  EXPECT_EQ(files[2].count, 3u);
  for (const char* gone : {"abc.jsonl", "1-x-y.jsonl", "1-2.txt"}) EXPECT_FALSE(std::filesystem::exists(dir / gone));
  EXPECT_TRUE(std::filesystem::exists(dir / "open.jsonl"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "x"));
  // Padding sets a least width and cuts nothing: 7 grows to 13 digits and the five-digit count
  // stays whole. Only the tag is cut, to eight characters.
  EXPECT_EQ(rolled_file_name(7, 12345, "0123456789"), "0000000000007-12345-01234567.jsonl");
  EXPECT_TRUE(list_waiting_usage_files(dir / "missing").empty());
}

}  // namespace
}  // namespace quav::usage
