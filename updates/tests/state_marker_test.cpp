// The update state's transitions and the feed query's week and month flags.
#include <gtest/gtest.h>

#include <vector>

#include "base/fs.hpp"
#include "base/test_support/temp_dir.hpp"
#include "updates/marker.hpp"
#include "updates/state.hpp"

namespace quav::updates {
namespace {

using K = UpdateState::Kind;
using O = UpdateOutcome::Kind;
using N = UpdateStep::Next;
using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

UpdateOutcome outcome(O kind) { return UpdateOutcome{kind}; }
// signature_fault decides how a failed install is logged: set, it is an error that speaks of the
// signature; unset, a warning.
UpdateOutcome failed(O kind, bool signature_fault) {
  UpdateOutcome o{kind};
  o.message = "why";
  o.signature_fault = signature_fault;
  return o;
}

TEST(UpdateState, TransitionsAndTheirLines) {
  const UpdateState idle{}, checking{K::Checking, "", false}, manual{K::Checking, "", true},
      installing{K::Installing, "1.4.0", false}, installed{K::Installed, "1.4.0", false};
  // A version in the answer means something newer was found. The same outcome without one, in the
  // table below, sends checking back to idle.
  UpdateOutcome found{O::FeedAnswered};
  found.version = "1.4.0";
  UpdateOutcome kept{O::KeptForRestart};
  // Expected as 12.3 MB, so a megabyte is 1,000,000 bytes here; counted in units of 1,048,576 it
  // would read 11.8.
  kept.size = 12'345'678;
  // A row without a level expects no line at all. The first value of a step is true in just the
  // rows where a running check gets its answer; an empty step asks for nothing. Outcomes that do
  // not fit the state, such as an answer while idle or a failure once installed, leave it as it
  // was, without a line.
  struct Case {
    UpdateState from;
    UpdateOutcome what;
    UpdateState to;
    std::optional<LogLevel> level;
    std::string line;
    UpdateStep step;
  } cases[] = {
      {idle, outcome(O::ScheduledStart), checking, {}, "", {false, N::Start}},
      {{K::Failed}, outcome(O::ManualStart), manual, {}, "", {false, N::Start}},
      {checking, outcome(O::ManualStart), manual, {}, "", {}},
      {checking, outcome(O::ScheduledStart), checking, {}, "", {}},
      {installed, outcome(O::ManualStart), installed, {}, "", {}},
      {checking, outcome(O::FeedAnswered), idle, LogLevel::Info, "Update check: no newer version", {true, N::Nothing}},
      {checking,
       found,
       installing,
       LogLevel::Info,
       "Update check: version 1.4.0 found, installing it",
       {true, N::Download}},
      {idle, found, idle, {}, "", {}},
      {checking, failed(O::CheckFailed, false), {K::Failed}, LogLevel::Warn, "Update check failed: why", {}},
      {manual, failed(O::CheckFailed, false), {K::Failed}, LogLevel::Error, "Update check failed: why", {}},
      {installing,
       kept,
       installed,
       LogLevel::Info,
       "Update 1.4.0 downloaded (12.3 MB), installs as Quavelin restarts",
       {}},
      {installing,
       failed(O::InstallFailed, false),
       {K::Failed},
       LogLevel::Warn,
       "Update 1.4.0 could not be installed: why",
       {}},
      {installing,
       failed(O::InstallFailed, true),
       {K::Failed},
       LogLevel::Error,
       "Update 1.4.0 refused: its signature did not match (why)",
       {}},
      {installed, failed(O::InstallFailed, true), installed, {}, "", {}},
  };
  for (const auto& c : cases) {
    Decision d = decide_update(c.from, c.what);
    SCOPED_TRACE(c.line);
    EXPECT_EQ(d.state, c.to);
    EXPECT_EQ(d.step, c.step);
    // Both or neither must be present, or the reads through c.level below would have nothing
    // behind them.
    ASSERT_EQ(d.line.has_value(), c.level.has_value());
    if (d.line) {
      EXPECT_EQ(d.line->level, *c.level);
      EXPECT_EQ(d.line->text, c.line);
    }
  }
  EXPECT_EQ(decide_update(installing, UpdateOutcome{O::KeptForRestart}).line->text,
            "Update 1.4.0 downloaded (0.0 MB), installs as Quavelin restarts");
}

// The first start moves idle to checking and starts the run. The second changes nothing, so it
// sends no event. The third turns on the manual flag, which changes the state but is not part of
// its JSON, so the same text comes twice.
TEST(UpdateState, ApplySendsAnEventPerChangeAndStartsOneRun) {
  Updates updates;
  std::vector<std::string> events;
  int runs = 0;
  UpdateHooks hooks;
  hooks.emit = [&](const UpdateState& s) { events.push_back(update_state_json(s).dump()); };
  hooks.start_run = [&] { ++runs; };
  apply_update_outcome(updates, outcome(O::ScheduledStart), hooks);
  apply_update_outcome(updates, outcome(O::ScheduledStart), hooks);
  // A manual start during a scheduled check marks it manual and re-sends the same form.
  apply_update_outcome(updates, outcome(O::ManualStart), hooks);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(events, (std::vector<std::string>{R"({"kind":"checking"})", R"({"kind":"checking"})"}));
  EXPECT_TRUE(updates.last_check.lock()->has_value());
}

TEST(UpdateSchedule, Due) {
  using namespace std::chrono;
  // One reading of the clock serves all the checks, so the 24-hour case sits exactly on the limit,
  // which already counts as due.
  const auto now = system_clock::now();
  EXPECT_TRUE(check_due(std::nullopt, now));
  EXPECT_FALSE(check_due(now - hours(23), now));
  EXPECT_TRUE(check_due(now - hours(24), now));
  EXPECT_TRUE(check_due(now + seconds(1), now));  // the clock was set back
}

Day on(int y, unsigned m, unsigned d) { return Day{year{y}, month{m}, day{d}}; }

// An ISO week belongs to the year of its Thursday. Monday 2024-12-30 has Thursday 2025-01-02,
// hence 2025-W01 while its month stays 2024-12; Sunday 2021-01-03 has Thursday 2020-12-31, hence
// 2020-W53.
TEST(UpdateMarker, IsoWeeks) {
  EXPECT_EQ(iso_week_text(on(2025, 1, 27)), "2025-W05");
  EXPECT_EQ(iso_week_text(on(2024, 12, 30)), "2025-W01");
  EXPECT_EQ(month_text(on(2024, 12, 30)), "2024-12");
  EXPECT_EQ(iso_week_text(on(2021, 1, 3)), "2020-W53");
  EXPECT_EQ(date_text(on(2025, 1, 27)), "2025-01-27");
}

TEST(UpdateMarker, TheQueryFollowsTheWeekAndTheMonth) {
  quav::test_support::TempDir dir;
  const std::optional<std::filesystem::path> config = dir.path();
  // The placeholders are still unfilled at this stage; what the marker decides is the flags in
  // front of them.
  const std::string tail = "os={{target}}&arch={{arch}}&v={{current_version}}";
  // Each run is answered; the query of the run is what the marker read before it says.
  struct Run {
    Day today;
    std::string query;
  } runs[] = {
      {on(2025, 1, 27), "first&week&month&" + tail},
      {on(2025, 1, 31), tail},
      {on(2025, 2, 3), "week&month&" + tail},
      {on(2025, 2, 4), tail},
      {on(2025, 2, 10), "week&" + tail},
  };
  // The days build on one marker file: 31 January is still in week 5 and in January, so it gets no
  // flag; 3 February opens week 6 and a new month; 10 February opens week 7 in the same month.
  for (const auto& r : runs) {
    MarkerRead read = read_update_marker(config, {});
    EXPECT_EQ(feed_query(read, r.today), r.query) << date_text(r.today);
    remember_feed_answer(config, read, r.today, {});
  }
  // The day of the first answer is kept through all five runs, while week and month move on.
  EXPECT_EQ(*read_file(dir.path() / kMarkerFile, 1000),
            R"({"answered":"2025-01-27","week":"2025-W07","month":"2025-02"})"
            "\n");
}

TEST(UpdateMarker, AnUnreadableMarkerIsDueForWeekAndMonthAndIsRewritten) {
  quav::test_support::TempDir dir;
  std::vector<std::string> lines;
  LogSink log = [&](LogLevel, std::string_view target, std::string_view m) {
    lines.push_back(std::string(target) + " " + std::string(m));
  };
  // A wrong type, a list of the wrong length, a name given twice, and text after the object. The
  // file is there, though, so the query carries no "first" flag.
  for (const char* bad : {R"({"week":1})", "[1,2]", R"({"week":"a","week":"b"})", "{} x"}) {
    ASSERT_TRUE(write_file_atomic(dir.path() / kMarkerFile, bad));
    lines.clear();
    MarkerRead read = read_update_marker(dir.path(), log);
    EXPECT_EQ(read.kind, MarkerRead::Kind::Unreadable) << bad;
    EXPECT_EQ(feed_query(read, on(2025, 1, 27)), "week&month&os={{target}}&arch={{arch}}&v={{current_version}}");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(
        lines[0].starts_with("quavelin_lib::updates::marker Update check: the feed's last answer can't be read"));
  }
  // The list form is read by position: day, week, month. Its null week leaves the week due, so
  // remembering the answer fills in 2025-W05, while the earlier day is kept and the month already
  // matches.
  ASSERT_TRUE(write_file_atomic(dir.path() / kMarkerFile, R"(["2024-01-01",null,"2025-01"])"));
  MarkerRead read = read_update_marker(dir.path(), log);
  ASSERT_EQ(read.kind, MarkerRead::Kind::Read);
  remember_feed_answer(dir.path(), read, on(2025, 1, 27), log);
  EXPECT_EQ(*read_file(dir.path() / kMarkerFile, 1000),
            R"({"answered":"2024-01-01","week":"2025-W05","month":"2025-01"})"
            "\n");
  EXPECT_EQ(manifest_url("http://feed.example", "q").error(), "this build's update feed is no address");
  EXPECT_EQ(*manifest_url("https://feed.example/quavelin", "q"), "https://feed.example/quavelin/latest.json?q");
}

}  // namespace
}  // namespace quav::updates
