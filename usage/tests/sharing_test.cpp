/*
 * Checks how the answer about what may be sent is read, kept and acted on. The tests that touch
 * the disk each work in their own TempDir, so no kept file carries over. Answers go through
 * Sharing::answer, and the outcome is compared in the returned value, in snapshot() and in the
 * file. Two tests block the write to show that memory still follows the new answer.
 */
#include "usage/sharing.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/fs.hpp"
#include "base/test_support/temp_dir.hpp"

namespace quav::usage {
namespace {

const std::string kId = "0123456789abcdef0123456789ABCDEF";

struct Logged {
  std::vector<std::string> lines;
  // The sink captures this, so a Logged must stay in place and outlive the Sharing that holds the
  // sink; the tests declare it first for that reason.
  LogSink sink() {
    return [this](LogLevel, std::string_view, std::string_view m) { lines.emplace_back(m); };
  }
};

// Damage has two levels: a bad or missing id keeps asked but turns usage off, while a repeated key
// or unparsable text loses asked as well. kId.substr(1) has 31 characters; adding g brings it back
// to 32, but g is not a hex digit.
TEST(SharingAnswerFile, AnythingInvalidAllowsNothing) {
  test_support::TempDir dir;
  struct Case {
    std::string text;
    bool asked, usage;
  } cases[] = {
      {R"({"asked":true,"errorReports":true,"usageStatistics":true,"id":")" + kId + R"("})", true, true},
      {R"({"usageStatistics":true,"asked":true,"id":")" + kId.substr(1) + R"("})", true, false},
      {R"({"asked":true,"usageStatistics":true,"id":")" + kId.substr(1) + R"(g"})", true, false},
      {R"({"asked":true,"usageStatistics":true})", true, false},
      {R"({"asked":true,"asked":true,"usageStatistics":true,"id":")" + kId + R"("})", false, false},
      {"not json", false, false},
  };
  for (const auto& c : cases) {
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the next line reads it.
    std::ofstream(dir / "sharing.json") << c.text;
    Answer a = read_sharing_answer(dir / "sharing.json");
    EXPECT_EQ(a.asked, c.asked) << c.text;
    EXPECT_EQ(a.usage_statistics, c.usage) << c.text;
  }
  EXPECT_FALSE(read_sharing_answer(dir / "missing.json").asked);
}

TEST(SharingAnswer, KeepsTheAnswerAndSetsOffItsEffects) {
  test_support::TempDir dir;
  // The config folder does not exist yet, so the first answer has to create it.
  auto file = dir / "config" / "sharing.json";
  Sharing sharing(file);
  int restarted = 0, started = 0, usage_removed = 0, reports_removed = 0;
  Sharing::Effects fx{[&] { ++restarted; }, [&] { ++reports_removed; }, [&] { ++usage_removed; }, {},
                      [&] { ++started; },   [] { return kId; }};

  auto none = sharing.answer(std::nullopt, std::nullopt, fx);
  EXPECT_TRUE(none.asked);
  EXPECT_FALSE(none.id);
  EXPECT_EQ(*read_file(file, 1000), R"({"asked":true,"errorReports":false,"usageStatistics":false,"id":null})");

  auto yes = sharing.answer(std::nullopt, true, fx);
  EXPECT_TRUE(yes.usage_statistics);
  EXPECT_FALSE(yes.error_reports);
  EXPECT_EQ(yes.id, kId);
  EXPECT_EQ(restarted, 1);
  EXPECT_EQ(started, 1);
  sharing.answer(true, true, fx);  // already on: no new run, no new start events
  EXPECT_EQ(restarted, 1);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(Sharing(file).snapshot().id, kId);

  // Reset so that the count below covers the switch-off alone.
  usage_removed = 0;
  auto off = sharing.answer(false, false, fx);
  EXPECT_FALSE(off.id);
  EXPECT_EQ(usage_removed, 1);
  EXPECT_EQ(sharing.snapshot().usage_statistics, false);
}

TEST(SharingAnswer, AFailedWriteNeverLeavesAnOnThatIsNowOff) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  test_support::TempDir dir;
  auto file = dir / "sharing.json";
  Logged log;
  Sharing sharing(file, log.sink());
  Sharing::Effects fx;
  fx.random_id = [] { return kId; };
  sharing.answer(true, true, fx);
  ::chmod(dir.path().c_str(), 0500);  // no new file can be made beside the old one
  auto off = sharing.answer(std::nullopt, false, fx);
  ::chmod(dir.path().c_str(), 0700);
  // Write permission is back before the first check, so TempDir can clean up even if an ASSERT
  // returns early.
  EXPECT_FALSE(off.usage_statistics);
  EXPECT_FALSE(sharing.snapshot().usage_statistics);
  ASSERT_GE(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[1].rfind("the answer about what may be sent could not be kept: ", 0), 0u);
  EXPECT_EQ(log.lines[2], "a switch is off for this run, but the kept answer still says on");
  EXPECT_TRUE(read_sharing_answer(file).usage_statistics);  // the folder refused its deletion too
}

TEST(SharingAnswer, AnAnswerThatCannotBeKeptStillAppliesInMemory) {
  test_support::TempDir dir;
  auto file = dir / "sharing.json";
  // A file cannot be renamed over a directory, and the child inside keeps a plain remove from
  // clearing the way.
  std::filesystem::create_directories(file / "in-the-way");  // nothing can replace it
  Logged log;
  Sharing sharing(file, log.sink());
  Sharing::Effects fx;
  fx.random_id = [] { return kId; };
  auto yes = sharing.answer(true, true, fx);
  EXPECT_TRUE(yes.usage_statistics);
  EXPECT_EQ(sharing.snapshot().id, kId);
  ASSERT_FALSE(log.lines.empty());
  // Searching back from position 0 can match only at the start, so this tests the prefix and
  // leaves the reason after it open.
  EXPECT_EQ(log.lines[0].rfind("the answer about what may be sent could not be kept: ", 0), 0u);
}

TEST(SharingStatePayload, KeepsItsKeyOrder) {
  EXPECT_EQ(sharing_state_payload(true, false, true),
            R"({"available":true,"asked":true,"errorReports":false,"usageStatistics":true})");
}

}  // namespace
}  // namespace quav::usage
