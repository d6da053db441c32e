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

namespace quav::app {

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
  std::string run_id;
  Guarded<std::uint64_t> started_ns;  // the timing lock, around the run's start on the monotonic clock
  Guarded<ScreenClock> screen;
  Guarded<std::optional<WindowSize>> window_size;
  std::string previous_run = "first";
  std::optional<std::string> previous_version;
  Guarded<UsageSender> sender;  // empty until the queue thread runs
  std::atomic<bool> off{false};
};

// Queues the event when the consent allows usage statistics and a queue runs; never fails outward.
void track_usage(Usage& usage, Sharing& sharing, std::string name, nlohmann::ordered_json props);

// Through the queue while it runs (it alone writes the folder); otherwise the folder goes here.
void remove_waiting_usage_events(Usage& usage);

enum class ScreenChange { Exit, FocusLost, FocusGained };
void report_screen_time(Usage& usage, Sharing& sharing, ScreenChange change);

// The inner size of "main" in logical pixels, halves rounded up; none without the window.
std::optional<WindowSize> main_window_logical_size(shell::Host& host);

// Nearest whole seconds of a span of nanoseconds, halves away from zero.
std::uint64_t rounded_seconds(std::uint64_t nanos);

}  // namespace quav::app
