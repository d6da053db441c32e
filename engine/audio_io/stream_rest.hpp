#pragma once
// Lets an output stream stop feeding its device while its source has nothing to play, and start
// again at once when it has. The source asks for a rest from inside the data callback, naming
// the wake count it saw before it took its work; the control side wakes the stream after it
// queues work, so a rest never outlasts a wake that came after the callback looked.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>

namespace quav::audio_io {

class StreamRest {
 public:
  // Any thread: the wakes so far.
  std::uint64_t wakes() const { return wakes_.load(std::memory_order_acquire); }

  // Render thread, in the data callback: rest after this buffer unless a wake followed `seen`.
  void request(std::uint64_t seen) { requested_.store(seen + 1, std::memory_order_release); }

  // The stream's render thread, after the callback: the request it left, if any (taken).
  std::optional<std::uint64_t> take_request() {
    const std::uint64_t r = requested_.exchange(0, std::memory_order_acq_rel);
    if (r == 0) return std::nullopt;
    return r - 1;
  }

  // The stream's render thread: while it rests (no lock, no wait).
  void set_resting(bool resting) { resting_.store(resting, std::memory_order_release); }
  bool resting() const { return resting_.load(std::memory_order_acquire); }

  // Control side, after queueing work: the stream renders again within a period.
  void wake() {
    wakes_.fetch_add(1, std::memory_order_acq_rel);
    {
      // Taken after the count moved, so that a waiter between its check and its sleep hears it;
      // the notifier runs under it, so that a stream that has cleared it is never called again.
      std::lock_guard lock(mutex_);
      if (notifier_) notifier_();
    }
    cv_.notify_all();
  }

  // The stream, control side: how to rouse its render thread; empty when it closes, which also
  // ends the rest for anyone waiting on it.
  void set_notifier(std::function<void()> notify) {
    const bool closing = !notify;
    {
      std::lock_guard lock(mutex_);
      notifier_ = std::move(notify);
      // A request the stream before it left is not this stream's.
      if (!closing) requested_.store(0, std::memory_order_release);
      if (closing) resting_.store(false, std::memory_order_release);
    }
    if (closing) cv_.notify_all();
  }

  // Control side: waits while the stream rests and no wake came after `seen`.
  void wait_while_resting(std::uint64_t seen, std::stop_token stop) {
    // Made before the lock: a stop already asked for runs the callback here and now.
    std::stop_callback on_stop(stop, [this] {
      std::lock_guard inner(mutex_);
      cv_.notify_all();
    });
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return stop.stop_requested() || !resting() || wakes() != seen; });
  }

 private:
  std::atomic<std::uint64_t> wakes_{0};
  std::atomic<std::uint64_t> requested_{0};
  std::atomic<bool> resting_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::function<void()> notifier_;
};

}  // namespace quav::audio_io
