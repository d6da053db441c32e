#pragma once
// The one update state of the running application, and the only place that changes it: every
// event of the update machinery arrives as an outcome, which decides the new state, at most one
// log line, the "update-state" event and whether a run starts.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/guarded.hpp"
#include "updates/log_sink.hpp"

namespace quav::updates {

inline constexpr const char* kRunTarget = "quavelin_lib::updates::run";

struct UpdateState {
  enum class Kind { Idle, Checking, Installing, Installed, Failed };
  Kind kind = Kind::Idle;
  std::string version{};  // installing and installed only
  bool manual = false;    // checking and installing only: the user asked for this run
  bool operator==(const UpdateState&) const = default;
};

// {"kind":...} with "version" for installing and installed; the manual mark never shows.
nlohmann::ordered_json update_state_json(const UpdateState& state);

struct UpdateOutcome {
  enum class Kind { ScheduledStart, ManualStart, FeedAnswered, CheckFailed, KeptForRestart, InstallFailed };
  Kind kind = Kind::ScheduledStart;
  std::optional<std::string> version{};  // FeedAnswered: the announced version, none when nothing newer
  std::string message{};                 // CheckFailed, InstallFailed
  bool signature_fault = false;          // CheckFailed, InstallFailed
  std::uint64_t size = 0;                // KeptForRestart: the kept file's bytes
};

struct UpdateStep {
  enum class Next { Nothing, Start, Download };
  bool remember_answer = false;
  Next next = Next::Nothing;
  bool operator==(const UpdateStep&) const = default;
};

struct LogLine {
  LogLevel level = LogLevel::Info;
  std::string text;
};

struct Decision {
  UpdateState state;
  std::optional<LogLine> line;
  UpdateStep step;
};

// The table of transitions: any combination it does not list keeps the state, logs nothing and
// answers {false, nothing}.
Decision decide_update(const UpdateState& current, const UpdateOutcome& outcome);

struct Updates {
  // When the last run started; in memory only, so every start checks soon.
  Guarded<std::optional<std::chrono::system_clock::time_point>> last_check;
  Guarded<UpdateState> state;
  // Set once by a restart for the update; the exit sequence installs the kept update then.
  std::atomic<bool> install_at_exit{false};
  // Set as the application ends: a download in flight breaks off instead of holding the exit.
  std::atomic<bool> stopping{false};
};

struct UpdateHooks {
  LogSink log;
  std::function<void(const UpdateState&)> emit;  // the "update-state" event
  std::function<void()> start_run;               // starts a run without waiting for it
  std::function<std::chrono::system_clock::time_point()> now = &std::chrono::system_clock::now;
};

// A copy of the state; idle when its lock is poisoned.
UpdateState current_update_state(Updates& updates);
// Applies one outcome under the state's lock, then (with the lock released) logs, emits when the
// state changed, and starts a run when the step says so. A poisoned lock changes nothing.
UpdateStep apply_update_outcome(Updates& updates, const UpdateOutcome& outcome, const UpdateHooks& hooks);

// Whether the schedule's decision finds a check due: never checked, the clock set back before the
// last start, or a day passed.
bool check_due(const std::optional<std::chrono::system_clock::time_point>& last_check,
               std::chrono::system_clock::time_point now);
inline constexpr std::chrono::seconds kFirstCheckDelay{10};
inline constexpr std::chrono::seconds kScheduleInterval{600};
inline constexpr std::chrono::seconds kCheckEvery{86400};

}  // namespace quav::updates
