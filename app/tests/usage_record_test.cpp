// The checked and unchecked doors of usage recording, the screen timer and the run's start
// events, through the real commands of a set-up app with a probe in place of the queue thread.
#include <gtest/gtest.h>

#include <thread>

#include "app/tests/fixture.hpp"
#include "app/usage/usage.hpp"
#include "base/clock.hpp"
#include "base/json.hpp"

namespace quav::app {
namespace {

using testing::put;
using testing::show;
using testing::slurp;
using testing::TempDir;
using testing::TestApp;

constexpr const char* kConsent =
    R"({"asked":true,"errorReports":false,"usageStatistics":true,"id":"0123456789abcdef0123456789abcdef"})";

// What reaches the queue: "name props" or "name props @screen".
struct Probe {
  // Events may be sent from a task's thread while the test thread takes them, so the lists are
  // filled and emptied under this lock.
  std::mutex mu;
  std::vector<std::string> seen;
  // The run id of each event, in step with the order of arrival. Taking the seen events does not
  // clear it, so back() is the run of the latest event.
  std::vector<std::string> runs;

  // Replaces the app's sender, so events end here instead of in the queue. Messages of other kinds
  // are dropped but still answered with true. An event "rated" without props or screen is kept as
  // "rated {}".
  void install(Usage& usage) {
    *usage.sender.lock() = [this](UsageMessage m) {
      std::lock_guard l(mu);
      if (auto* e = std::get_if<UsageEvent>(&m)) {
        seen.push_back(e->name + " " + dump_json(e->props) + (e->screen ? " @" + *e->screen : ""));
        runs.push_back(e->run_id);
      }
      return true;
    };
  }
  // Empties the list as it returns it, so each check sees only what came since the one before.
  std::vector<std::string> take() {
    std::lock_guard l(mu);
    return std::exchange(seen, {});
  }
  // Waits for events recorded by a task.
  std::vector<std::string> wait_for(std::size_t n) {
    // Tries for up to 5 seconds and then returns whatever has arrived, so callers check the size
    // themselves. The lock is held only for the look at the size: the sender needs it during the
    // sleep, and take() locks the same mutex, which cannot be locked twice by one thread.
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard l(mu);
        if (seen.size() >= n) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return take();
  }
};

// A set-up app whose usage events go to the probe. The consent has to be written before the app is
// set up; a null consent leaves no file, as on a first start. The probe goes in after setup, so it
// sees only events sent from then on.
struct Recording {
  TempDir dir;
  std::unique_ptr<TestApp> t;
  Probe probe;
  explicit Recording(const char* consent = kConsent) {
    if (consent) put(dir.path() / "config" / "sharing.json", consent);
    t = std::make_unique<TestApp>(dir.path());
    EXPECT_TRUE(t->setup());
    probe.install(*t->app->state<Usage>());
  }
  std::string log() const { return slurp(dir.path() / "logs" / "Quavelin.log"); }
};

TEST(UsageEventCommand, RecordsOnlyWhatTheCatalogueNames) {
  Recording r;
  struct Case {
    nlohmann::ordered_json args;
    const char* recorded;  // nullptr: nothing
    const char* logged;    // nullptr: no refusal line
  } cases[] = {
      {{{"name", "used"},
        {"props", {{"control", "tabs.zoom"}, {"by", "button"}, {"option", "in"}}},
        {"screen", "store"}},
       R"(used {"control":"tabs.zoom","by":"button","option":"in"} @store)",
       nullptr},
      {{{"name", "used"}, {"props", {{"control", "library.search"}}}, {"screen", nullptr}},
       R"(used {"control":"library.search"})",
       nullptr},
      {{{"name", "rated"}}, "rated {}", nullptr},
      {{{"name", "used"}, {"props", {{"control", "tabs.zoom"}, {"option", "sideways"}}}},
       nullptr,
       "a usage event was refused: used of tabs.zoom: a value of option the catalogue does not name"},
      {{{"name", "used"}, {"props", {{"control", "settings.open"}}}, {"screen", "settings"}},
       nullptr,
       "a usage event was refused: used: a screen the catalogue does not name"},
      {{{"name", "clicked"}, {"props", nlohmann::ordered_json::object()}},
       nullptr,
       "a usage event was refused: an event the catalogue does not name"},
  };
  for (const auto& c : cases) {
    // The page gets "null" for a refused event too; the refusal shows only in the log.
    EXPECT_EQ(show(r.t->call("usage_event", c.args)), "null") << c.args.dump();
    // Taken without waiting, because this command records its event before it returns.
    auto seen = r.probe.take();
    if (c.recorded)
      EXPECT_EQ(seen, std::vector<std::string>{c.recorded}) << c.args.dump();
    else
      EXPECT_TRUE(seen.empty()) << c.args.dump();
    if (c.logged) {
      EXPECT_NE(r.log().find(c.logged), std::string::npos) << c.logged;
    }
  }
  EXPECT_EQ(r.log().find("sideways"), std::string::npos);  // the refused value never goes into the log
  // Arguments of the wrong shape are rejected to the caller, unlike a well-formed event that the
  // catalogue does not name.
  EXPECT_EQ(show(r.t->call("usage_event", {{"name", "used"}, {"props", "x"}})),
            "rejected: invalid args `props` for command `usage_event`: invalid type: string \"x\", expected a map");
  // With 0 as the position, rfind can match only at the start, so this tests the prefix and leaves
  // the rest of the message open.
  EXPECT_EQ(show(r.t->call("usage_event", {{"props", nlohmann::ordered_json::object()}})).rfind("rejected: ", 0), 0u);
}

TEST(UsageEventCommand, WithoutConsentNothingIsRecordedOrLogged) {
  Recording r(R"({"asked":true,"errorReports":false,"usageStatistics":false,"id":null})");
  // With consent this unknown name would log a refusal, as in the test above; without it the log
  // must stay silent as well.
  EXPECT_EQ(show(r.t->call("usage_event", {{"name", "clicked"}})), "null");
  EXPECT_EQ(show(r.t->call("usage_event", {{"name", "rated"}})), "null");
  EXPECT_EQ(show(r.t->call("usage_screen", {{"screen", "today"}})), "null");
  // The exit would otherwise close the screen "today" and record its own events, so it is run
  // before the probe is looked at.
  run_exit_sequence(*r.t->app);
  EXPECT_TRUE(r.probe.take().empty());
  EXPECT_EQ(r.log().find("refused"), std::string::npos);
}

TEST(ScreenTimer, CountsFocusedStretchesPerScreen) {
  // The timer's times are in nanoseconds; this is one second.
  constexpr std::uint64_t s = 1'000'000'000ULL;
  ScreenClock timer;
  using C = ScreenChange;
  using Left = std::optional<std::pair<std::string, std::uint64_t>>;
  EXPECT_EQ(step_screen_timer(timer, C::Show, "today", 0), Left{});  // before the first focus: only the screen
  EXPECT_EQ(step_screen_timer(timer, C::FocusGained, {}, 1 * s), Left{});
  // Focus came at 1 s and the new screen at 6.4 s, so "today" had 5.4 s, rounded to 5. "tuner"
  // starts counting at 6.4 s.
  EXPECT_EQ(step_screen_timer(timer, C::Show, "tuner", 1 * s + 5'400'000'000ULL), (Left{{"today", 5}}));
  EXPECT_EQ(step_screen_timer(timer, C::Show, "tuner", 7 * s), Left{});  // the same screen goes on
  // From 6.4 s to 8.9 s is 2.5 s, rounded up to 3. Had showing the same screen at 7 s begun a new
  // stretch, only 1.9 s would be left, giving 2.
  EXPECT_EQ(step_screen_timer(timer, C::FocusLost, {}, 1 * s + 7'900'000'000ULL), (Left{{"tuner", 3}}));
  // Focus is already lost, so no stretch is open and there is nothing to report.
  EXPECT_EQ(step_screen_timer(timer, C::FocusLost, {}, 20 * s), Left{});
  EXPECT_EQ(step_screen_timer(timer, C::FocusGained, {}, 30 * s), Left{});
  EXPECT_EQ(step_screen_timer(timer, C::FocusGained, {}, 30 * s + s / 2), Left{});  // keeps the first start
  EXPECT_EQ(step_screen_timer(timer, C::FocusLost, {}, 31 * s), (Left{{"tuner", 1}}));
  EXPECT_EQ(step_screen_timer(timer, C::FocusGained, {}, 40 * s), Left{});
  EXPECT_EQ(step_screen_timer(timer, C::Restart, {}, 50 * s), Left{});  // time before a restart is not counted
  // The restart at 50 s dropped the 10 s since focus came back but kept both the screen and the
  // focus, so counting goes on from there and the exit at 52 s gives 2.
  EXPECT_EQ(step_screen_timer(timer, C::Exit, {}, 52 * s), (Left{{"tuner", 2}}));
  EXPECT_EQ(timer.screen, std::nullopt);
}

TEST(ScreenTimer, UsageScreenShowsOnlyCatalogueScreens) {
  Recording r;
  EXPECT_EQ(show(r.t->call("usage_screen", {{"screen", "settings"}})), "null");
  // A screen the catalogue does not name is answered like any other but does not become the
  // current one.
  EXPECT_EQ(current_screen(*r.t->app->state<Usage>()), std::nullopt);
  EXPECT_EQ(show(r.t->call("usage_screen", {{"screen", "today"}})), "null");
  report_screen_time(*r.t->app->state<Usage>(), *r.t->app->state<Sharing>(), ScreenChange::FocusGained);
  EXPECT_EQ(show(r.t->call("usage_screen", {{"screen", "licences"}})), "null");
  // Leaving "today" for "licences" reports it at once. The stretch took almost no time, and one
  // that rounds to 0 seconds is still recorded.
  EXPECT_EQ(r.probe.take(), std::vector<std::string>{R"(screen {"screen":"today","seconds":0})"});
  EXPECT_EQ(current_screen(*r.t->app->state<Usage>()), "licences");
}

TEST(WindowSize, EachResizeOfTheMainWindowIsKeptInLogicalPixels) {
  Recording r;
  auto& host = r.t->host;
  host.update_window("main", [](shell::FakeHost::Window& w) {
    // 1639 / 1.5 is 1092.67, which has to round to 1093 and not be cut to 1092; 990 / 1.5 is
    // exactly 660.
    w.inner = {1639, 990};
    w.scale_factor = 1.5;
  });
  // The main window's size has already changed by now, yet an event from another window must not
  // cause it to be stored.
  host.fire_window_event({.kind = shell::WindowEvent::Kind::Resized, .label = "other"});
  EXPECT_EQ(*r.t->app->state<Usage>()->window_size.lock(), std::nullopt);
  host.fire_window_event({.kind = shell::WindowEvent::Kind::Resized, .label = "main"});
  EXPECT_EQ(*r.t->app->state<Usage>()->window_size.lock(), (WindowSize{1093, 660}));
}

TEST(StartEvents, TheFirstLanguageOfARunRecordsStartedThenLibrary) {
  Recording r;
  // Set before the first language is reported, since that call sets off the "started" event that
  // carries the display's size and scale.
  r.t->host.set_monitors({shell::Monitor{"Screen", {0, 0}, {2560, 1440}, 1.25}});
  EXPECT_EQ(show(r.t->call("interface_language", {{"language", "en-GB"}})), "null");
  auto seen = r.probe.wait_for(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], R"(started {"model":"Test Box","chip":"Test CPU","memory":"16 GB","language":"en-GB",)"
                     R"("previous_run":"first","display_width":2560,"display_height":1440,"display_scale":1.25})");
  EXPECT_EQ(seen[1], R"(library {"tabs":0,"exercises":0,"routines":0,"presets":0,"progressions":0,"folders":0})");
  EXPECT_EQ(show(r.t->call("interface_language", {{"language", "fr"}})), "null");
  // Start events come from a task, so their absence can be judged only after giving one time to
  // run.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(r.probe.take().empty());
  // The later language records no event but still replaces the one held by the reports.
  EXPECT_EQ(**r.t->app->state<Reports>()->language.lock(), "fr");
}

TEST(StartEvents, AYesAfterANoStartsAFreshRunWithItsStartEvents) {
  Recording r(nullptr);
  auto usage = r.t->app->state<Usage>();
  // Copied now, because the yes further down replaces the id.
  const std::string first_run = *usage->run_id.lock();
  EXPECT_EQ(show(r.t->call("interface_language", {{"language", "!!!"}})), "null");  // consent off: nothing
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(r.probe.take().empty());

  (void)r.t->call("sharing_answer", {{"usageStatistics", true}});
  auto seen = r.probe.wait_for(2);
  ASSERT_EQ(seen.size(), 2u);
  // The "!!!" reported earlier does not count as a language, so the event says "unknown". Only the
  // start of the text is compared.
  EXPECT_EQ(seen[0].rfind(R"(started {"model":"Test Box","chip":"Test CPU","memory":"16 GB","language":"unknown",)", 0),
            0u)
      << seen[0];
  EXPECT_NE(*usage->run_id.lock(), first_run);
  // The start events must carry the new run's id, so the id has to change before they are
  // recorded.
  EXPECT_EQ(r.probe.runs.back(), *usage->run_id.lock());

  // Another yes while on changes nothing; off and on again makes another run.
  const std::string second_run = *usage->run_id.lock();
  (void)r.t->call("sharing_answer", {{"usageStatistics", true}});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(r.probe.take().empty());
  EXPECT_EQ(*usage->run_id.lock(), second_run);
  (void)r.t->call("sharing_answer", {{"usageStatistics", false}});
  (void)r.t->call("sharing_answer", {{"usageStatistics", true}});
  // The no and the yes follow each other without a pause, and the pair must still give one fresh
  // set of two start events.
  EXPECT_EQ(r.probe.wait_for(2).size(), 2u);
  EXPECT_NE(*usage->run_id.lock(), second_run);
}

}  // namespace
}  // namespace quav::app
