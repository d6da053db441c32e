#pragma once
// The per-process usage state and the one door into the queue.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "usage/analytics.hpp"
#include "usage/log_sink.hpp"
#include "usage/queue.hpp"
#include "usage/records.hpp"

namespace quav::usage {

class Usage {
 public:
  std::string app_version;
  std::string os_name;
  std::string os_version;
  std::optional<std::filesystem::path> waiting_folder;  // "usage-waiting" in the configuration folder
  std::optional<AnalyticsEndpoint> endpoint;
  LogSink log;
  std::mutex sender_lock;  // one batch-sender run at a time

  // Set once, when the queue thread starts.
  void set_queue(std::shared_ptr<QueueChannel> channel);
  std::shared_ptr<QueueChannel> queue() const;

  std::string run_id() const;
  // A fresh run id and session start: usage statistics were just switched on.
  void restart_run();
  std::chrono::steady_clock::time_point session_start() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<QueueChannel> queue_;
  std::string run_id_ = uuid_v7_now();
  std::chrono::steady_clock::time_point session_start_ = std::chrono::steady_clock::now();
};

// Any thread; never waits and never fails: without endpoint or queue the event is dropped.
void enqueue_usage_event(Usage& usage, std::string name, Json props, std::optional<std::string> screen);

// Through the queue when it runs, else by deleting the folder.
void remove_waiting_usage_events(Usage& usage);

}  // namespace quav::usage
