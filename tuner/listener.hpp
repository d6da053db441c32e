#pragma once
// The listener thread of one open input: drains the capture queue at least every 10 ms, feeds
// the pitch detector and hands its readings to the reading sink. It takes no lock of the tuner.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "base/result.hpp"
#include "tuner/pitch.hpp"
#include "tuner/sample_queue.hpp"

namespace quav::tuner {

// The stop flag with the means to wake a parked listener.
class ListenerControl {
 public:
  // Any thread.
  void request_stop();
  bool stop_requested() const { return stop_.load(std::memory_order_acquire); }
  // Listener thread: parks for at most `most`, or until a stop is asked for.
  void park(std::chrono::milliseconds most);

 private:
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
};

struct ListenerInput {
  std::shared_ptr<ListenerControl> control;
  std::shared_ptr<SampleQueue> queue;  // the consumer end
  ReadingSink sink;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;  // 0 counts as 1
};

// The thread body: returns when the stop flag is set, after a last not-heard reading when the
// last one sent was heard.
void run_tuner_listener(ListenerInput input);

// A started listener thread, named "tuner-listener"; stopping joins it.
class Listener {
 public:
  // Fails with the system's text when no thread can be started.
  static Result<std::unique_ptr<Listener>> start(ListenerInput input);
  ~Listener() { stop(); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  // Sets the stop flag, wakes the thread and waits for it to end. Idempotent.
  void stop();

 private:
  Listener() = default;
  std::shared_ptr<ListenerControl> control_;
  std::thread thread_;
};

}  // namespace quav::tuner
