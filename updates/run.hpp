#pragma once
// One update run: ask the feed, report the answer, remember that it answered, download and verify
// the executable, keep it for the restart. The run changes no state itself; it reports outcomes.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/http_client.hpp"
#include "updates/feed.hpp"
#include "updates/log_sink.hpp"
#include "updates/marker.hpp"
#include "updates/state.hpp"

namespace quav::updates {

struct RunContext {
  UpdaterSettings updater;
  std::optional<std::filesystem::path> config_folder;
  std::optional<std::filesystem::path> kept_folder;
  std::string running_version;
  std::function<std::unique_ptr<net::HttpClient>(int timeout_seconds)> make_client = &net::make_http_client;
  std::uint64_t download_cap = kMaxDownloadBytes;
  std::function<Day()> today = &utc_today;
  LogSink log;
  // apply_update_outcome for this application.
  std::function<UpdateStep(const UpdateOutcome&)> report;
  const std::atomic<bool>* stop = nullptr;  // breaks a download off when set
};

// Blocks on the network and the file system; run it on the blocking pool.
void run_update_check(const RunContext& context);

}  // namespace quav::updates
