#pragma once
// The usage recorder's state, as start-up, the window events and the exit touch it.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "app/startup_settings.hpp"
#include "app/usage/sharing.hpp"
#include "base/guarded.hpp"
#include "shell/host.hpp"
#include "usage/catalogue.hpp"

namespace quav::app {

class App;

struct UsageEvent {
  std::string id;    // UUID v7
  std::string time;  // UTC, as the analytics service takes it
  std::string name;
  nlohmann::ordered_json props;
  std::string run_id;
  std::optional<std::string> screen;
};

// Asks the queue to move its open file to the waiting ones; answered on `done`.
struct UsageFlush {
  std::shared_ptr<std::promise<void>> done;
};

// Asks the queue to drop every event it keeps, open and waiting: the user refused usage statistics.
struct UsageClear {};

using UsageMessage = std::variant<UsageEvent, UsageFlush, UsageClear>;
// The sending end of the queue thread's channel: false once the thread has ended.
using UsageSender = std::function<bool(UsageMessage)>;

struct ScreenClock {
  std::optional<std::string> screen;
  // Monotonic nanoseconds when the timer last started; none while it is paused.
  std::optional<std::uint64_t> running_since_ns;
};

using WindowSize = std::pair<std::uint32_t, std::uint32_t>;

struct Usage {
  std::optional<std::filesystem::path> waiting_folder;
  AnalyticsEndpoint endpoint;
  Guarded<std::string> run_id;        // replaced when usage statistics are switched on
  Guarded<std::uint64_t> started_ns;  // the timing lock, around the run's start on the monotonic clock
  Guarded<ScreenClock> screen;
  Guarded<std::optional<WindowSize>> window_size;
  std::string previous_run = "first";
  std::optional<std::string> previous_version;
  // Joins the queue thread and the sender runs when the state goes, so none outlives the process's
  // exit handlers. Declared before `sender`: the sending end closes first and the queue thread ends.
  std::shared_ptr<void> threads;
  Guarded<UsageSender> sender;  // empty until the queue thread runs
  std::atomic<bool> off{false};
  std::atomic<bool> app_start_sent{false};  // set by the run's first interface language
};

// The usage library's log lines, into the shell's log.
void log_usage_line(usage::LogLevel level, std::string_view target, std::string_view message);

// The catalogue compiled into the program, read on first use by any thread.
const usage::UsageCatalogue& usage_catalogue();

// Hands a finished event to the queue thread, under the current run id; never waits or fails.
void enqueue_usage_event(Usage& usage, std::string name, nlohmann::ordered_json props,
                         std::optional<std::string> screen);

// The checked door: with consent, only what the catalogue names (event, every property and value,
// and the screen) is queued; a refusal is logged and drops the whole event.
void record_usage_event(Usage& usage, Sharing& sharing, std::string_view name, nlohmann::ordered_json props,
                        std::optional<std::string> screen);

// The unchecked door for the back end's own events: queued when the consent allows usage
// statistics and a queue runs; never fails outward.
void track_usage(Usage& usage, Sharing& sharing, std::string name, nlohmann::ordered_json props);

// Through the queue while it runs (it alone writes the folder); otherwise the folder goes here.
void remove_waiting_usage_events(Usage& usage);

// Show: a screen was entered; FocusLost and FocusGained pause and resume the count; Restart: usage
// statistics were switched on, so earlier time is not counted; Exit ends the last stretch.
enum class ScreenChange { Exit, FocusLost, FocusGained, Show, Restart };
// The screen left and its whole seconds, when a counted stretch ended. `shown` is Show's screen.
std::optional<std::pair<std::string, std::uint64_t>> step_screen_timer(ScreenClock& timer, ScreenChange change,
                                                                       std::string_view shown, std::uint64_t now_ns);
// Steps the timer now and records "screen" for a stretch that ended.
void report_screen_time(Usage& usage, Sharing& sharing, ScreenChange change, std::string_view shown = {});
// The screen being shown, for events that carry no screen of their own (the menu's).
std::optional<std::string> current_screen(Usage& usage);

// A fresh run: a new run id, the session start and the screen count from now.
void restart_usage_run(Usage& usage);

// "started" and then "library", once, as a task on the blocking pool.
void spawn_app_start_event(App& app);
void app_start_event(App& app);

// The inner size of "main" in logical pixels, halves rounded up; none without the window.
std::optional<WindowSize> main_window_logical_size(shell::Host& host);

// Nearest whole seconds of a span of nanoseconds, halves away from zero.
std::uint64_t rounded_seconds(std::uint64_t nanos);

}  // namespace quav::app
