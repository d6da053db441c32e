// The consent answer and the interface language, through the dispatcher on a temporary profile.
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/tests/fixture.hpp"
#include "app/usage/sharing.hpp"
#include "app/usage/usage.hpp"

namespace quav::app {
namespace {

using nlohmann::ordered_json;
using testing::log_text;
using testing::put;
using testing::show;
using testing::slurp;
using testing::TempDir;
using testing::TestApp;

std::filesystem::path config(const TempDir& dir) { return dir.path() / "config"; }

// Gives a null value when the file is missing or does not parse, so callers check for an object
// before they index it.
nlohmann::json stored_answer(const TempDir& dir) {
  auto parsed = parse_json_strict(slurp(config(dir) / "sharing.json"));
  return parsed ? *parsed : nlohmann::json();
}

// Spells the answer of both commands as exact text. `asked` is fixed to true, so it fits states
// after a first answer; tests write the unanswered state out themselves.
std::string state_text(bool errors, bool usage) {
  return std::string(R"({"available":true,"asked":true,"errorReports":)") + (errors ? "true" : "false") +
         R"(,"usageStatistics":)" + (usage ? "true" : "false") + "}";
}

// The rows run in order on one application, each starting from the state the row before left. A
// key that is absent or null leaves its switch alone: in the fourth row usage goes off while
// errors stays on from the third. An empty answer on a new profile still counts as asked, with
// both switches off.
TEST(SharingAnswer, EachGivenKeyReplacesItsSwitchAndTheIdLivesWhileAnythingIsAllowed) {
  TempDir dir;
  TestApp t(dir.path());
  ASSERT_TRUE(t.setup());
  // What a row does to the stored id: there is none while both switches are off, a fresh one comes
  // with the first yes after that, and it stays the same as long as one switch is on.
  enum class Id { None, New, Same };
  struct Case {
    ordered_json args;
    bool errors, usage;
    Id id;
  };
  const std::vector<Case> cases = {
      {ordered_json::object(), false, false, Id::None},
      {{{"usageStatistics", true}}, false, true, Id::New},
      {{{"errorReports", true}}, true, true, Id::Same},
      {{{"usageStatistics", false}, {"errorReports", nullptr}}, true, false, Id::Same},
      {ordered_json::object(), true, false, Id::Same},
      {{{"errorReports", false}}, false, false, Id::None},
      {{{"errorReports", true}, {"usageStatistics", true}}, true, true, Id::New},
  };
  std::optional<std::string> last_id;
  std::vector<std::string> ids;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(show(t.call("sharing_answer", c.args)), state_text(c.errors, c.usage));
    EXPECT_EQ(show(t.call("sharing_state")), state_text(c.errors, c.usage));
    const auto file = stored_answer(dir);
    ASSERT_TRUE(file.is_object()) << slurp(config(dir) / "sharing.json");
    // The written form: the four keys, in order, compact.
    const std::string prefix = state_text(c.errors, c.usage).substr(std::string(R"({"available":true,)").size());
    // Rebuilds the start of the file from the answer's text by cutting the `available` key and the
    // closing brace. For usage alone this expects the file to begin with
    // {"asked":true,"errorReports":false,"usageStatistics":true,"id": and leaves the id itself to
    // the checks below.
    EXPECT_EQ(slurp(config(dir) / "sharing.json").rfind("{" + prefix.substr(0, prefix.size() - 1) + ",\"id\":", 0), 0u)
        << slurp(config(dir) / "sharing.json");
    EXPECT_EQ(file["asked"], true);
    EXPECT_EQ(file["errorReports"], c.errors);
    EXPECT_EQ(file["usageStatistics"], c.usage);
    switch (c.id) {
      case Id::None:
        EXPECT_TRUE(file["id"].is_null());
        last_id.reset();
        break;
      case Id::New:
        ASSERT_TRUE(file["id"].is_string());
        EXPECT_TRUE(is_analytics_id(file["id"].get<std::string>()));
        // New ids are written with lower-case letters, although reading accepts upper-case ones
        // too.
        EXPECT_EQ(file["id"].get<std::string>().find_first_of("ABCDEF"), std::string::npos);
        // Refusing everything and agreeing again must not bring an earlier id back, or the two
        // periods could be linked.
        for (const auto& earlier : ids) EXPECT_NE(file["id"].get<std::string>(), earlier);
        last_id = file["id"].get<std::string>();
        ids.push_back(*last_id);
        break;
      case Id::Same:
        // Guards the order of the rows: `Same` makes sense only after a row that created an id.
        ASSERT_TRUE(last_id);
        EXPECT_EQ(file["id"], *last_id);
        break;
    }
  }
}

// The first application is gone before the second starts on the same folder, so the state can have
// come from the file alone.
TEST(SharingAnswer, TheAnswerSurvivesARestart) {
  TempDir dir;
  {
    TestApp t(dir.path());
    ASSERT_TRUE(t.setup());
    EXPECT_EQ(show(t.call("sharing_state")),
              R"({"available":true,"asked":false,"errorReports":false,"usageStatistics":false})");
    EXPECT_EQ(show(t.call("sharing_answer", {{"usageStatistics", true}})), state_text(false, true));
  }
  TestApp again(dir.path());
  ASSERT_TRUE(again.setup());
  EXPECT_EQ(show(again.call("sharing_state")), state_text(false, true));
  // With consent kept, the new start's record carries the version.
  auto record = read_last_start(config(dir));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->version, std::optional<std::string>("0.9.0"));
}

// The stored answer allows nothing but holds a malformed id. The next yes has to generate a proper
// one instead of reusing what it finds.
TEST(SharingAnswer, AStoredIdThatIsNotValidIsReplacedRatherThanKept) {
  TempDir dir;
  put(config(dir) / "sharing.json", R"({"asked":true,"errorReports":false,"usageStatistics":false,"id":"abc"})");
  TestApp t(dir.path());
  ASSERT_TRUE(t.setup());
  EXPECT_EQ(show(t.call("sharing_answer", {{"errorReports", true}})), state_text(true, false));
  const auto file = stored_answer(dir);
  ASSERT_TRUE(file["id"].is_string());
  EXPECT_TRUE(is_analytics_id(file["id"].get<std::string>()));
}

// A valid id is 32 hex digits in either case. The bad ones have 31 digits, a `g` in front of 31
// digits, or are missing; they switch both permissions off but keep `asked`, so the question
// counts as answered. A repeated key voids the whole file, `asked` included.
TEST(SharingFile, NothingIsAllowedWithoutAValidId) {
  TempDir dir;
  const std::string id(32, 'A');
  struct Case {
    std::string text;
    Answer read;
  } cases[] = {
      {R"({"asked":true,"usageStatistics":true,"errorReports":true,"id":")" + id + "\"}", {true, true, true, id}},
      {R"({"asked":true,"usageStatistics":true,"id":")" + id.substr(1) + "\"}", {true, false, false, {}}},
      {R"({"asked":true,"usageStatistics":true,"id":"g)" + id.substr(1) + "\"}", {true, false, false, {}}},
      {R"({"asked":true,"usageStatistics":true})", {true, false, false, {}}},
      {R"({"asked":true,"asked":true,"usageStatistics":true,"id":")" + id + "\"}", {}},
  };
  for (const auto& c : cases) {
    put(config(dir) / "sharing.json", c.text);
    EXPECT_EQ(read_sharing_answer(config(dir) / "sharing.json"), c.read) << c.text;
  }
}

// A text or a number is not taken for a switch. The call is rejected before anything is stored, so
// no file appears and the question still counts as unasked.
TEST(SharingAnswer, BadArgumentsChangeNothing) {
  TempDir dir;
  TestApp t(dir.path());
  ASSERT_TRUE(t.setup());
  for (const auto& args : {ordered_json{{"errorReports", "yes"}}, ordered_json{{"usageStatistics", 1}}}) {
    SCOPED_TRACE(args.dump());
    const auto answer = show(t.call("sharing_answer", args));
    EXPECT_EQ(answer.rfind("rejected: invalid args `", 0), 0u) << answer;
    EXPECT_NE(answer.find("for command `sharing_answer`"), std::string::npos) << answer;
  }
  EXPECT_FALSE(std::filesystem::exists(config(dir) / "sharing.json"));
  EXPECT_EQ(show(t.call("sharing_state")),
            R"({"available":true,"asked":false,"errorReports":false,"usageStatistics":false})");
}

// Each row gets a profile of its own. The last one gives no switch at all and must leave both
// kinds of waiting files in place.
TEST(SharingAnswer, ARefusalRemovesWhatWaitsToBeSentOfThatKindOnly) {
  struct Case {
    ordered_json refusal;
    bool reports_left, usage_left;
  };
  const std::vector<Case> cases = {
      {{{"errorReports", false}}, false, true},
      {{{"usageStatistics", false}}, true, false},
      {{{"errorReports", false}, {"usageStatistics", false}}, false, false},
      {ordered_json::object(), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal.dump());
    TempDir dir;
    TestApp t(dir.path());
    ASSERT_TRUE(t.setup());
    // Both kinds are allowed first and the waiting files planted afterwards, so it is the
    // following refusal that removes them.
    ASSERT_EQ(show(t.call("sharing_answer", {{"errorReports", true}, {"usageStatistics", true}})),
              state_text(true, true));
    put(config(dir) / "error-reports-waiting" / "r1.json", "{}");
    put(config(dir) / "usage-waiting" / "w1.jsonl", "{}\n");
    put(config(dir) / "usage-waiting" / "open.jsonl", "{}\n");
    // The wait below lasts at most 500 times 10 ms, five seconds. Where the usage files are meant
    // to stay, its condition is false at once and it does not wait.
    t.call("sharing_answer", c.refusal);
    // The queue thread empties its folder after the answer, behind the start events of the yes.
    for (int i = 0; i < 500 && std::filesystem::exists(config(dir) / "usage-waiting" / "w1.jsonl") != c.usage_left; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(std::filesystem::exists(config(dir) / "error-reports-waiting" / "r1.json"), c.reports_left);
    EXPECT_EQ(std::filesystem::exists(config(dir) / "usage-waiting" / "w1.jsonl"), c.usage_left);
    EXPECT_EQ(std::filesystem::exists(config(dir) / "usage-waiting" / "open.jsonl"), c.usage_left);
    // Nothing else in the folder is touched.
    EXPECT_TRUE(std::filesystem::exists(config(dir) / "sharing.json"));
    // The start record lies in the same folder as the two waiting folders and has to survive the
    // clearing.
    EXPECT_TRUE(std::filesystem::exists(config(dir) / "last-start.json"));
  }
}

// The queue's sender is replaced by a function whose result says whether the message was taken. If
// it was, the command leaves the folder to the queue; if not, it removes the folder itself.
TEST(SharingAnswer, WhileTheQueueRunsItIsAskedToClearInstead) {
  TempDir dir;
  TestApp t(dir.path());
  ASSERT_TRUE(t.setup());
  std::vector<std::string> seen;
  std::mutex mu;
  *t.app->state<Usage>()->sender.lock() = [&](UsageMessage m) {
    std::lock_guard lock(mu);
    seen.push_back(std::holds_alternative<UsageClear>(m) ? "clear" : "other");
    return true;
  };
  put(config(dir) / "usage-waiting" / "w1.jsonl", "{}\n");
  t.call("sharing_answer", {{"usageStatistics", false}});
  EXPECT_EQ(seen, std::vector<std::string>{"clear"});
  EXPECT_TRUE(std::filesystem::exists(config(dir) / "usage-waiting" / "w1.jsonl"));

  // A queue that has ended leaves the folder to the command.
  *t.app->state<Usage>()->sender.lock() = [](UsageMessage) { return false; };
  t.call("sharing_answer", {{"usageStatistics", false}});
  EXPECT_FALSE(std::filesystem::exists(config(dir) / "usage-waiting"));
}

// The answers build on each other: allowing error reports in the second row keeps the version
// because usage is still on, and the last row changes nothing about its absence.
TEST(SharingAnswer, TheStartRecordCarriesTheVersionOnlyWithUsageStatistics) {
  TempDir dir;
  TestApp t(dir.path());
  ASSERT_TRUE(t.setup());
  auto start = read_last_start(config(dir));
  ASSERT_TRUE(start);
  ASSERT_FALSE(start->version);
  struct Case {
    ordered_json args;
    std::optional<std::string> version;
  };
  const std::vector<Case> cases = {
      {{{"usageStatistics", true}}, "0.9.0"},
      {{{"errorReports", true}}, "0.9.0"},
      {{{"usageStatistics", false}}, std::nullopt},
      {{{"errorReports", false}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    t.call("sharing_answer", c.args);
    auto record = read_last_start(config(dir));
    ASSERT_TRUE(record);
    // Starts from the record as first written and changes the version alone, so a rewrite that
    // disturbed another field would fail too.
    LastStart expected = *start;
    expected.version = c.version;
    EXPECT_EQ(*record, expected);
  }
}

// The record is spoiled or removed after setup, because setup writes a fresh one. Both commands
// that would update it still succeed and must neither repair nor recreate it.
TEST(LastStartRewrites, AnUnreadableOrMissingRecordIsLeftAlone) {
  for (const char* content : {"not json", R"({"language":"en"})", ""}) {
    SCOPED_TRACE(content);
    TempDir dir;
    TestApp t(dir.path());
    ASSERT_TRUE(t.setup());
    const auto file = config(dir) / "last-start.json";
    if (*content)
      put(file, content);
    else
      std::filesystem::remove(file);
    EXPECT_EQ(show(t.call("sharing_answer", {{"usageStatistics", true}})), state_text(false, true));
    EXPECT_EQ(show(t.call("interface_language", {{"language", "de-DE"}})), "null");
    if (*content)
      EXPECT_EQ(slurp(file), content);
    else
      EXPECT_FALSE(std::filesystem::exists(file));
    // The language is still kept for this run's reports.
    EXPECT_EQ(*t.app->state<Reports>()->language.lock(), std::optional<std::string>("de-DE"));
  }
}

// Cleaning drops characters a tag cannot hold and cuts the rest at 35: `zh_Hans-CN` loses its
// underscore, and 50 letters become 35. A tag with nothing left changes nothing, so after "!!!"
// the expected value is still `zhHans-CN`.
TEST(InterfaceLanguage, KeepsTheCleanedTagInTheReportsAndTheStartRecord) {
  TempDir dir;
  TestApp t(dir.path());
  ASSERT_TRUE(t.setup());
  struct Case {
    std::string given;
    std::optional<std::string> kept;  // none: the one before stays
  };
  const std::vector<Case> cases = {
      {"en-GB", "en-GB"},
      {"zh_Hans-CN", "zhHans-CN"},
      {"!!!", std::nullopt},
      {"", std::nullopt},
      {std::string(50, 'a'), std::string(35, 'a')},
      {"fr\n\"x\"", "frx"},
  };
  std::optional<std::string> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(show(t.call("interface_language", {{"language", c.given}})), "null");
    // Carries the last kept tag on to the rows that expect no change.
    if (c.kept) expected = c.kept;
    EXPECT_EQ(*t.app->state<Reports>()->language.lock(), expected);
    auto record = read_last_start(config(dir));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->language, expected);
    EXPECT_FALSE(record->ended);
  }
  // A missing argument and one of the wrong type are both rejected by name, unlike a text that
  // cleans down to nothing.
  EXPECT_EQ(show(t.call("interface_language", ordered_json::object())).rfind("rejected: invalid args `language`", 0),
            0u);
  EXPECT_EQ(show(t.call("interface_language", {{"language", 7}})).rfind("rejected: invalid args `language`", 0), 0u);
}

TEST(KeepingTheAnswer, AFileThatCannotBeWrittenIsLoggedAndTheAnswerHoldsForTheRun) {
  TempDir dir;
  // A folder where the file should be: the write cannot replace it.
  put(config(dir) / "sharing.json" / "in-the-way", "x");
  {
    TestApp t(dir.path());
    ASSERT_TRUE(t.setup());
    EXPECT_EQ(show(t.call("sharing_answer", {{"usageStatistics", true}})), state_text(false, true));
    EXPECT_EQ(show(t.call("sharing_state")), state_text(false, true));
    const auto log = log_text(dir);
    EXPECT_NE(log.find("WARN  quavelin_lib::sharing: the answer about what may be sent could not be kept: "),
              std::string::npos)
        << log;
  }
  // The answer lived in memory alone, so the next start finds nothing readable and is back at the
  // unasked state.
  TestApp again(dir.path());
  ASSERT_TRUE(again.setup());
  EXPECT_EQ(show(again.call("sharing_state")),
            R"({"available":true,"asked":false,"errorReports":false,"usageStatistics":false})");
}

// When the new answer cannot be written, the old file would be read again at the next start. It is
// deleted if it allows something the new answer refuses; losing the answer is better than
// restoring a withdrawn yes.
TEST(KeepingTheAnswer, AFailedWriteDeletesAStoredAnswerThatStillAllowsWhatIsRefused) {
  TempDir dir;
  TestApp t(dir.path());  // for its log
  const auto path = config(dir) / "sharing.json";
  const std::string id(32, 'a');
  const Answer both{true, true, true, id};
  // Replaces the real file writer, so the failure does not depend on the disk or on folder
  // permissions.
  const FileWriter failing = [](const std::filesystem::path&, std::string_view) -> Status { return err("disk full"); };
  struct Case {
    Answer stored, next;
    bool deleted;
  };
  // The first two rows each withdraw one of two permissions, so the file goes. In the third the
  // stored answer allows less than the new one, and in the fourth neither allows anything, so it
  // may stay.
  const std::vector<Case> cases = {
      {both, Answer{true, true, false, id}, true},
      {both, Answer{true, false, true, id}, true},
      {Answer{true, false, true, id}, Answer{true, true, true, id}, false},
      {Answer{true, false, false, std::nullopt}, Answer{true, false, false, std::nullopt}, false},
  };
  for (const auto& c : cases) {
    put(path, sharing_answer_json(c.stored));
    // The planted file was written with the normal `put`, so if it is gone afterwards this call
    // has deleted it.
    keep_answer(path, c.next, failing);
    EXPECT_EQ(!std::filesystem::exists(path), c.deleted) << sharing_answer_json(c.next);
  }
  EXPECT_NE(
      log_text(dir).find("WARN  quavelin_lib::sharing: the answer about what may be sent could not be kept: disk full"),
      std::string::npos);

  // Without a path there is nothing to write or delete; the call just logs the reason.
  keep_answer(std::nullopt, both);
  EXPECT_NE(log_text(dir).find(
                "WARN  quavelin_lib::sharing: the answer about what may be sent could not be kept: no config folder"),
            std::string::npos);

  // The kept form reads back as the same answer.
  keep_answer(path, both);
  EXPECT_EQ(read_sharing_answer(path), both);
  EXPECT_EQ(slurp(path), R"({"asked":true,"errorReports":true,"usageStatistics":true,"id":")" + id + "\"}");
}

// Runs with a stand-in xdg-open first on PATH.
class PrivacyNotice : public ::testing::Test {
 protected:
  // The folder goes in front of the old PATH instead of replacing it, so other programs are still
  // found. An unset PATH is kept as empty text.
  void SetUp() override {
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    std::filesystem::create_directories(bin());
    setenv("PATH", (bin().string() + ":" + old_path_).c_str(), 1);
  }
  // PATH belongs to the whole process, so it must be put back for the tests that follow.
  void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }
  std::filesystem::path bin() const { return dir_.path() / "bin"; }
  // Writes the script anew on each call, so one test can change its behaviour midway. The mode
  // matters: without the execute bit it could not be started.
  void fake_xdg_open(const std::string& body) {
    const auto script = bin() / "xdg-open";
    put(script, "#!/bin/sh\n" + body + "\n");
    ::chmod(script.c_str(), 0755);
  }

  TempDir dir_;
  std::string old_path_;
};

TEST_F(PrivacyNotice, OpensThePageOrAnswersWhyNot) {
  TestApp t(dir_.path());
  ASSERT_TRUE(t.setup());
  const auto opened = dir_.path() / "opened";
  // The script writes its first argument without a newline, so the file can be compared with the
  // address as it is.
  fake_xdg_open("printf '%s' \"$1\" > '" + opened.string() + "'");
  EXPECT_EQ(show(t.call("sharing_open_notice")), "null");
  EXPECT_EQ(slurp(opened), kPrivacyNoticeUrl);
  EXPECT_EQ(std::string(kPrivacyNoticeUrl).rfind("https://", 0), 0u);

  // A program that starts but fails is reported with its exit status.
  fake_xdg_open("exit 3");
  EXPECT_EQ(show(t.call("sharing_open_notice")), "rejected: xdg-open ended with status 3");

  // The recording script is put back and its old output removed, so a launch for one of the
  // refused addresses would leave a file behind.
  fake_xdg_open("printf '%s' \"$1\" > '" + opened.string() + "'");
  std::filesystem::remove(opened);
  // The check is for https and comes before the launch, which also keeps `-h` from reaching
  // xdg-open as an option.
  for (const char* url : {"file:///etc/passwd", "http://example.org/", "-h"})
    EXPECT_EQ(open_in_browser(url).error(), "only https pages are opened") << url;
  EXPECT_FALSE(std::filesystem::exists(opened));

  std::filesystem::remove(bin() / "xdg-open");
  // PATH now holds just the emptied folder, so an xdg-open installed on the machine cannot be
  // found and starting it fails.
  setenv("PATH", bin().c_str(), 1);
  EXPECT_EQ(show(t.call("sharing_open_notice")), "rejected: xdg-open could not be started: No such file or directory");
}

}  // namespace
}  // namespace quav::app
