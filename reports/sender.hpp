#pragma once
// The error-report sender: every waiting report, oldest first, as one "$exception" event.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "reports/records.hpp"
#include "usage/analytics.hpp"
#include "usage/log_sink.hpp"

namespace quav::reports {

inline constexpr const char* kExceptionPath = "/i/v0/e/";
inline constexpr const char* kErrorReportsDebugFolder = "error-reports-debug";

// The consent as the sender reads it, afresh before every report.
struct Consent {
  std::optional<std::string> id;  // the analytics id
  bool error_reports = false;
};
using ConsentSource = std::function<Consent()>;

using PostFn = std::function<usage::PostOutcome(const usage::AnalyticsEndpoint&, std::string_view path,
                                                std::string_view debug_folder, const Json& body)>;

struct SenderSetup {
  std::optional<std::filesystem::path> waiting_folder;
  std::optional<usage::AnalyticsEndpoint> endpoint;
  std::string api_key;
  std::mutex* run_lock = nullptr;  // one run at a time
  ConsentSource consent;
  usage::DeviceContext device;
  PostFn post = &usage::post_to_analytics;
  usage::LogSink log;
  UnixMsClock clock = system_unix_ms_clock();
};

// One whole run on the calling thread; answers how many reports were sent.
std::size_t send_waiting_error_reports(const SenderSetup& setup);

}  // namespace quav::reports
