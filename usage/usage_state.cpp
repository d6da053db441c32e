/*
 * Guards the queue channel, run id and session start with mu_, and builds events for the queue.
 * The public fields are read without that lock, so they must not change while other threads
 * enqueue. Until set_queue has supplied a channel, events are dropped.
 */
#include "usage/usage_state.hpp"

#include "base/clock.hpp"

namespace quav::usage {

// The first non-null channel stays; later calls change nothing.
void Usage::set_queue(std::shared_ptr<QueueChannel> channel) {
  std::lock_guard lock(mu_);
  if (!queue_) queue_ = std::move(channel);
}

std::shared_ptr<QueueChannel> Usage::queue() const {
  std::lock_guard lock(mu_);
  return queue_;
}

std::string Usage::run_id() const {
  std::lock_guard lock(mu_);
  return run_id_;
}

void Usage::restart_run() {
  std::string id = uuid_v7_now();
  std::lock_guard lock(mu_);
  run_id_ = std::move(id);
  session_start_ = std::chrono::steady_clock::now();
}

std::chrono::steady_clock::time_point Usage::session_start() const {
  std::lock_guard lock(mu_);
  return session_start_;
}

void enqueue_usage_event(Usage& usage, std::string name, Json props, std::optional<std::string> screen) {
  auto queue = usage.queue();
  if (!usage.endpoint || !queue) return;
  // One clock reading feeds both the id and the time text, so the two agree.
  std::uint64_t ms = now_unix_ms();
  Recorded r;
  r.uuid = new_event_id(ms, random_hex());
  r.at = event_time_text(ms);
  r.name = std::move(name);
  // Props that are not an object, such as an array, are replaced by {}.
  r.props = props.is_object() ? std::move(props) : Json::object();
  r.run = usage.run_id();
  r.screen = std::move(screen);
  r.version = usage.app_version;
  r.os = usage.os_name;
  r.macos = usage.os_version;
  r.timezone = timezone_name();
  queue->send(std::move(r));
}

void remove_waiting_usage_events(Usage& usage) {
  // With no queue, or when send returns false, the folder is deleted here instead.
  if (auto queue = usage.queue(); queue && queue->send(ClearWaiting{})) return;
  if (!usage.waiting_folder) return;
  if (auto failure = remove_folder(*usage.waiting_folder))
    log_to(usage.log, LogLevel::Warn, "quavelin_lib::usage",
           "the waiting usage events could not be removed: " + *failure);
}

}  // namespace quav::usage
