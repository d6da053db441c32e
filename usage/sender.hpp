#pragma once
// The batch sender: rolled queue files posted to "/batch/" in batches of at most 500 events.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "usage/analytics.hpp"
#include "usage/log_sink.hpp"
#include "usage/queue.hpp"

namespace quav::usage {

inline constexpr std::uint64_t kMaxWaitingAge = 2'592'000'000;  // 30 days in ms
inline constexpr std::uint64_t kMaxWaitingEvents = 5000;
inline constexpr std::uint64_t kBatchEvents = 500;

// One capture event of a batch, keys in the service's order.
Json capture_event(const Recorded& record, const std::string& distinct_id, const DeviceContext& device);

// The project key, or the placeholder that stands for it in debug copies.
std::string batch_api_key(const AnalyticsEndpoint& endpoint);

struct SenderContext {
  std::filesystem::path folder;  // usage-waiting
  AnalyticsEndpoint endpoint;
  std::mutex* run_lock;  // one run at a time
  ConsentSnapshot snapshot;
  DeviceContext device;
  LogSink log;
  UnixMsClock clock = system_unix_ms_clock();
};

// One sender run, on the calling thread (a blocking-pool task); runs wait for each other.
void send_usage(const SenderContext& context);

}  // namespace quav::usage
