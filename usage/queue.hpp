#pragma once
// The usage queue: the channel the recording paths send to, and the thread that alone writes
// the usage-waiting folder ("open.jsonl", rolled at 50 events or 30 s after the first).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "base/clock.hpp"
#include "usage/log_sink.hpp"
#include "usage/records.hpp"

namespace quav::usage {

// What the queue and the sender need of the consent answer, copied under its lock.
struct Consent {
  std::optional<std::string> id;  // the analytics id
  bool usage_statistics = false;
};
using ConsentSnapshot = std::function<Consent()>;

struct ClearWaiting {};
struct FlushQueue {
  std::shared_ptr<std::promise<void>> reply;
};
using QueueMessage = std::variant<Recorded, ClearWaiting, FlushQueue>;

// Unbounded, many senders and one receiver; senders never wait.
class QueueChannel {
 public:
  // False when the receiver has ended: the message is dropped.
  bool send(QueueMessage message);
  enum class Received { Message, Timeout, Closed };
  // Any thread: waits at most `limit` (forever when nullopt).
  Received receive(std::optional<std::chrono::steady_clock::duration> limit, QueueMessage& out);
  // Every sending end is gone: the receiver rolls and ends once the queue is empty.
  void close_senders();
  void close_receiver();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<QueueMessage> messages_;
  bool senders_closed_ = false;
  bool receiver_closed_ = false;
};

inline constexpr std::uint64_t kRollAtEvents = 50;
inline constexpr std::chrono::seconds kRollAfter{30};

struct QueueConfig {
  std::shared_ptr<QueueChannel> channel;
  ConsentSnapshot snapshot;
  UnixMsClock clock = system_unix_ms_clock();
  std::filesystem::path folder;
  std::function<void()> start_sender;  // one sender run, started without waiting for it
  LogSink log;
  std::chrono::steady_clock::duration roll_after = kRollAfter;
};

// The body of the "usage" thread: returns after a Flush or when every sender is gone.
void run_usage_queue(QueueConfig config);

}  // namespace quav::usage
