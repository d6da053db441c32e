#pragma once
// The previous run's crash waiting for the user's answer, and the error-report sender's state.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/startup_settings.hpp"
#include "base/guarded.hpp"
#include "reports/error_report.hpp"

namespace quav::app {

struct PanicPart {
  std::string message;
  std::string location;
  std::string thread;
  bool operator==(const PanicPart&) const = default;
};

// A crash reported by the system is never filled on this platform; only the panic part is.
struct PendingCrashValue {
  std::optional<PanicPart> panic;
  bool operator==(const PendingCrashValue&) const = default;
};

struct PendingCrash {
  Guarded<std::optional<PendingCrashValue>> crash;
};

// None when there is none or the lock is poisoned.
std::optional<PendingCrashValue> read_pending_crash(PendingCrash& pending);
// Nothing changes when the lock is poisoned.
void clear_pending_crash(PendingCrash& pending);
// {panic: {message, location, thread} | null, macos: null}
nlohmann::ordered_json pending_crash_json(const PendingCrashValue& crash);

struct ErrorReports {
  std::optional<std::filesystem::path> waiting_folder;
  std::optional<std::filesystem::path> log_folder;
  AnalyticsEndpoint endpoint;
  // One sender run at a time.
  std::mutex sender_lock;
  // The front-end errors recorded in this run.
  reports::Fingerprints fingerprints;
};

// Removes the waiting folder with every report in it; a failure is logged.
void remove_waiting_error_reports(const ErrorReports& reports);

}  // namespace quav::app
