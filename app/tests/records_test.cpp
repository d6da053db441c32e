/*
 * Checks two small JSON records that outlive a run: the start record in the config folder and the
 * panic record in the log folder. The first tests call the functions that write, read and judge
 * these records directly. The middle ones install the panic recorder on a temporary file; for
 * fatal endings a forked child dies and the parent reads what it left. The last ones start whole
 * applications one after another on the same temporary folder, so what one start leaves on disk
 * decides what the next one logs, answers and reports as the way the previous run ended.
 */
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "app/reports/crash.hpp"
#include "app/reports/error_report.hpp"
#include "app/tests/fixture.hpp"
#include "app/usage/usage.hpp"

namespace quav::app {
namespace {

using testing::log_text;
using testing::put;
using testing::show;
using testing::slurp;
using testing::TempDir;
using testing::TestApp;

// An optional field without a value leaves its key out instead of writing null, while `ended` is
// written even when false. The comparison is on exact text, so key order and the lack of spaces
// count too.
TEST(LastStartRecord, WritesCompactlyInKeyOrder) {
  EXPECT_EQ(last_start_json({5, std::nullopt, std::nullopt, false}), R"({"at":5,"ended":false})");
  EXPECT_EQ(last_start_json({5, "de-DE", "0.9.0", true}),
            R"({"at":5,"language":"de-DE","version":"0.9.0","ended":true})");
}

// `at` is the one key a record cannot do without: a null optional counts as absent, unknown keys
// are skipped and a missing `ended` means false. A wrong type, a negative or fractional time or a
// repeated key refuses the whole record rather than the one field.
TEST(LastStartRecord, ReadsTolerantlyButRefusesWhatIsNotARecord) {
  struct Case {
    const char* text;
    std::optional<LastStart> expected;
  } cases[] = {
      {R"({"at":7})", LastStart{7, std::nullopt, std::nullopt, false}},
      {R"({"at":7,"language":null,"version":null,"ended":true})", LastStart{7, std::nullopt, std::nullopt, true}},
      {R"({"at":7,"version":"0.8.0","extra":[1],"ended":false})", LastStart{7, std::nullopt, "0.8.0", false}},
      {R"({"language":"en"})", std::nullopt},
      {R"({"at":-1})", std::nullopt},
      {R"({"at":1.5})", std::nullopt},
      {R"({"at":"7"})", std::nullopt},
      {R"({"at":7,"ended":"yes"})", std::nullopt},
      {R"({"at":7,"version":3})", std::nullopt},
      {R"({"at":7,"at":8})", std::nullopt},
      {R"([7])", std::nullopt},
      {R"({"at":7)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_last_start(c.text), c.expected) << c.text;
}

// Two threads run read-change-write updates on different fields of one file. If these could
// overlap, a writer would put back a stale copy of the other's field and the last values, 39 on
// both sides, might not both survive.
TEST(LastStartRecord, WritersThatChangeOneFieldEachLoseNothing) {
  TempDir dir;
  // The record must exist before the threads start: an update does not create it, and the reader
  // would count a missing file as unreadable.
  write_last_start(dir.path(), {1, std::nullopt, std::nullopt, false});
  std::atomic<bool> stop{false};
  std::atomic<int> unreadable{0};
  // A reader that never sees a cut or half-written file.
  std::thread reader([&] {
    while (!stop.load())
      if (!read_last_start(dir.path())) ++unreadable;
  });
  std::thread language([&] {
    for (int i = 0; i < 40; ++i)
      update_last_start(dir.path(), [&](LastStart& r) { r.language = "lang-" + std::to_string(i); });
  });
  std::thread version([&] {
    for (int i = 0; i < 40; ++i)
      update_last_start(dir.path(), [&](LastStart& r) { r.version = "0." + std::to_string(i) + ".0"; });
  });
  language.join();
  version.join();
  // Runs after both writers are joined but while the reader is still polling, so this last rewrite
  // is watched as well.
  update_last_start(dir.path(), [](LastStart& r) { r.ended = true; });
  stop = true;
  reader.join();
  EXPECT_EQ(read_last_start(dir.path()), (LastStart{1, "lang-39", "0.39.0", true}));
  EXPECT_EQ(unreadable.load(), 0);
}

TEST(LastStartRecord, AMissingRecordIsNotRecreatedByAnUpdate) {
  TempDir dir;
  EXPECT_FALSE(update_last_start(dir.path(), [](LastStart& r) { r.ended = true; }));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "last-start.json"));
}

// The rows are tried in this order: no record, no version, panic, ended, anything else. A panic
// therefore wins over a clean end, and the version is passed on from the third row onwards.
TEST(PreviousRun, FirstMatchingRowWins) {
  const LastStart with_version{1, std::nullopt, "0.8.0", false};
  const LastStart ended{1, std::nullopt, "0.8.0", true};
  const LastStart no_version{1, "en", std::nullopt, true};
  struct Case {
    std::optional<LastStart> previous;
    bool panic;
    PreviousRun expected;
  } cases[] = {
      {std::nullopt, false, {"first", std::nullopt}},
      {std::nullopt, true, {"first", std::nullopt}},
      {no_version, false, {"off", std::nullopt}},
      {no_version, true, {"off", std::nullopt}},  // refused statistics hide even a panic
      {with_version, true, {"panic", "0.8.0"}},
      {ended, true, {"panic", "0.8.0"}},
      {ended, false, {"quit", "0.8.0"}},
      {with_version, false, {"unknown", "0.8.0"}},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_previous_run(c.previous, c.panic), c.expected) << c.expected.run;
}

// Besides the round trip, this fixes the wording of the errors, which ends up in the log. A
// repeated key is reported ahead of missing ones: the last text also lacks `version`, yet the
// duplicate is named.
TEST(PanicRecordFile, ParsesOnlyCompleteRecords) {
  PanicRecord r{"2025-03-02T14:05:09Z", "0.9.0", "main", "boom \"quoted\"", "src/a.cpp:1:2"};
  EXPECT_EQ(
      panic_record_json(r),
      R"({"time":"2025-03-02T14:05:09Z","version":"0.9.0","thread":"main","message":"boom \"quoted\"","location":"src/a.cpp:1:2"})");
  EXPECT_EQ(*parse_panic_record(panic_record_json(r)), r);
  EXPECT_EQ(parse_panic_record("{}").error(), "missing field `time`");
  EXPECT_EQ(parse_panic_record(R"({"time":"t","version":"v","thread":"x","message":1,"location":"l"})").error(),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(parse_panic_record(R"({"time":"t","time":"u"})").error(), "duplicate field `time`");
}

// Installs the recorder on a file in a fresh folder for each test. `dir` must stay declared before
// `file`, whose initializer uses it, and TearDown uninstalls the recorder while both members still
// exist.
class Recorder : public ::testing::Test {
 protected:
  void SetUp() override { install_panic_recorder("0.9.0", file); }
  void TearDown() override { uninstall_panic_recorder(); }
  // On an unreadable file this adds a test failure showing the text and returns an empty record,
  // so the caller's expectations still run instead of dereferencing an error.
  PanicRecord read() {
    auto r = parse_panic_record(slurp(file));
    EXPECT_TRUE(r) << slurp(file);
    return r ? *r : PanicRecord{};
  }
  TempDir dir;
  std::filesystem::path file = dir.path() / "panic.json";
};

TEST_F(Recorder, KeepsTheFirstFailureOfTheRun) {
  record_panic("first", "command a");
  record_panic("second", "command b");
  auto r = read();
  EXPECT_EQ(r.message, "first");
  EXPECT_EQ(r.location, "command a");
  EXPECT_EQ(r.version, "0.9.0");
  EXPECT_EQ(r.thread, "main");
  // A UTC time to the second, such as 2025-03-02T14:05:09Z, has 10 + 1 + 8 + 1 = 20 characters.
  EXPECT_EQ(r.time.size(), 20u);
}

TEST_F(Recorder, NamesTheFailingThread) {
  std::thread([] { record_panic("unnamed", "x"); }).join();
  EXPECT_EQ(read().thread, "unnamed");
  // An existing file keeps later failures out, so it has to go before the second thread can
  // record; no new install is needed.
  std::filesystem::remove(file);
  std::thread([] {
    pthread_setname_np(pthread_self(), "usage");
    record_panic("named", "x");
  }).join();
  EXPECT_EQ(read().thread, "usage");
}

// TearDown uninstalls once more after this, so a second uninstall has to be harmless.
TEST_F(Recorder, DoesNothingWhenUninstalled) {
  uninstall_panic_recorder();
  record_panic("late", "x");
  EXPECT_FALSE(std::filesystem::exists(file));
}

using RecorderDeathTest = Recorder;

TEST_F(RecorderDeathTest, AnUncaughtExceptionIsRecordedBeforeTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child must see the same folder
  // The statement runs in a forked child, and the parent reads the file once the child is dead. An
  // exception that leaves a thread's function calls std::terminate, which is where the recorder
  // has to pick up its text. The empty pattern accepts whatever the child prints.
  EXPECT_DEATH(
      {
        install_panic_recorder("0.9.0", file);
        std::thread([] { throw std::runtime_error("nobody caught this"); }).join();
      },
      "");
  auto r = read();
  EXPECT_EQ(r.message, "nobody caught this");
  EXPECT_EQ(r.thread, "unnamed");
}

TEST_F(RecorderDeathTest, AnExceptionThatIsNoTextHasNoMessage) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child must see the same folder
  EXPECT_DEATH(
      {
        install_panic_recorder("0.9.0", file);
        try {
          throw 42;
        } catch (...) {
          // Terminating inside the handler keeps 42 the current exception. Thrown out of the
          // statement instead, it would be caught by GoogleTest and counted as a failed death
          // test.
          std::terminate();
        }
      },
      "");
  EXPECT_EQ(read().message, "(no message)");
}

TEST_F(RecorderDeathTest, AFatalSignalIsRecordedWithSignalSafeWrites) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child must see the same folder
  EXPECT_DEATH(
      {
        install_panic_recorder("0.9.0", file);
        std::thread([] {
          // The quotes check that the signal path escapes JSON too. The name has 14 characters;
          // Linux allows 15 for a thread.
          pthread_setname_np(pthread_self(), "position \"fwd\"");
          // raise signals the calling thread, so the handler runs on the thread named above and
          // not on the main one.
          raise(SIGSEGV);
        }).join();
      },
      "");
  auto r = read();
  EXPECT_EQ(r.message, "fatal signal SIGSEGV");
  EXPECT_EQ(r.thread, "position \"fwd\"");
  EXPECT_EQ(r.version, "0.9.0");
}

// ---- across two starts ----

void allow(const TempDir& dir, bool usage, bool errors) {
  // The id has to be well formed, because a file without a valid one is read as allowing nothing,
  // whatever its switches say.
  put(dir.path() / "config" / "sharing.json",
      std::string(R"({"asked":true,"errorReports":)") + (errors ? "true" : "false") + R"(,"usageStatistics":)" +
          (usage ? "true" : "false") + R"(,"id":"0123456789abcdef0123456789abcdef"})");
}

TEST(PanicAcrossStarts, IsWrittenOnceThenReadLoggedAndDeletedByTheNextStart) {
  TempDir dir;
  // Statistics are allowed so that the next start may say "panic" instead of "off"; error reports
  // are refused so that the crash stays pending instead of being sent.
  allow(dir, true, false);
  const auto file = dir.path() / "logs" / "panic.json";
  {
    TestApp run(dir.path());
    ASSERT_TRUE(run.setup());
    // An exception inside a command is turned into a rejection and the application goes on, yet it
    // is recorded as the run's panic.
    EXPECT_EQ(show(testing::call_throwing_statement(*run.app, "library_set_tab_favorite", "no such table: tabs")),
              "rejected: the command failed: no such table: tabs");
    record_panic("a later failure", "x");
    // The process ends without its exit sequence, as a crash would.
  }
  // Read now, because the setup of the next start deletes the file; its time is needed for the
  // expected log line.
  auto written = parse_panic_record(slurp(file));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->message, "no such table: tabs");

  TestApp next(dir.path());
  ASSERT_TRUE(next.setup());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_NE(
      log_text(dir).find("ERROR quavelin_lib::app_log: the run before ended in a panic at " + written->time +
                         " (Quavelin 0.9.0, thread main): no such table: tabs at command library_set_tab_favorite"),
      std::string::npos)
      << log_text(dir);
  EXPECT_EQ(
      show(next.call("crash_pending")),
      R"({"panic":{"message":"no such table: tabs","location":"command library_set_tab_favorite","thread":"main"},"macos":null})");
  EXPECT_EQ(next.app->state<Usage>()->previous_run, "panic");
  EXPECT_EQ(next.app->state<Usage>()->previous_version, std::optional<std::string>("0.9.0"));
}

// The file is deleted even though nothing could be read from it, so the next start does not meet
// it again.
TEST(PanicAcrossStarts, AnUnreadableRecordIsDeletedAndWarnedAbout) {
  TempDir dir;
  put(dir.path() / "logs" / "panic.json", "{}");
  TestApp t(dir.path());
  ASSERT_TRUE(t.setup());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "logs" / "panic.json"));
  EXPECT_NE(
      log_text(dir).find("WARN  quavelin_lib::app_log: the record of a panic could not be read: missing field `time`"),
      std::string::npos);
  EXPECT_EQ(show(t.call("crash_pending")), "null");
}

TEST(PanicAcrossStarts, WithoutALogFolderNothingIsRecorded) {
  TempDir dir;
  TestApp t(dir.path(), {.logs = false});
  ASSERT_TRUE(t.setup());
  EXPECT_FALSE(panic_recorder_installed());
  EXPECT_EQ(show(t.call("platform")), "\"linux\"");
}

TEST(PreviousRunAcrossStarts, FollowsHowEachRunEnded) {
  TempDir dir;
  // Runs one whole start and returns how it judged the run before it. Without the exit sequence
  // its own record keeps `ended` false, which the following start sees.
  auto start = [&](bool clean_exit) {
    TestApp t(dir.path());
    EXPECT_TRUE(t.setup());
    auto usage = t.app->state<Usage>();
    std::string run = usage->previous_run;
    if (clean_exit) run_exit_sequence(*t.app);
    return run;
  };
  EXPECT_EQ(start(true), "first");
  // The first run had no consent, so its record has no version.
  EXPECT_EQ(start(true), "off");
  allow(dir, true, false);
  EXPECT_EQ(start(true), "off");  // the record was written before this run's consent was read
  // This run sees the clean end of the third one but leaves without its own exit sequence, which
  // makes the next answer "unknown".
  EXPECT_EQ(start(false), "quit");
  EXPECT_EQ(start(true), "unknown");
  auto record = read_last_start(dir.path() / "config");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->version, std::optional<std::string>("0.9.0"));
  EXPECT_TRUE(record->ended);
}

}  // namespace
}  // namespace quav::app
