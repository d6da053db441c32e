/*
 * Runs the thread between the capture queue and the pitch detector. start() launches
 * run_tuner_listener(), which alternates between parking and draining until stop() sets the shared
 * flag and joins.
 */
#include "tuner/listener.hpp"

#include <pthread.h>

#include <system_error>

#include "tuner/constants.hpp"

namespace quav::tuner {

void ListenerControl::request_stop() {
  {
    // Setting the flag under the mutex keeps the wake-up from falling between park()'s check and
    // its sleep.
    std::lock_guard lock(mutex_);
    stop_.store(true, std::memory_order_release);
  }
  cv_.notify_all();
}

void ListenerControl::park(std::chrono::milliseconds most) {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, most, [&] { return stop_.load(std::memory_order_acquire); });
}

void run_tuner_listener(ListenerInput input) {
  PitchDetector detector(input.sample_rate, input.channels);
  while (!input.control->stop_requested()) {
    // A stop during the park still gets one last drain before the loop ends.
    input.control->park(kListenerPark);
    input.queue->drain([&](const float* samples, std::size_t n) { detector.feed(samples, n, input.sink); });
  }
  detector.finish(input.sink);
}

Result<std::unique_ptr<Listener>> Listener::start(ListenerInput input) {
  std::unique_ptr<Listener> listener(new Listener());
  // Must be copied before input is moved into the thread.
  listener->control_ = input.control;
  try {
    listener->thread_ = std::thread([input = std::move(input)]() mutable {
      pthread_setname_np(pthread_self(), "tuner-listener");
      run_tuner_listener(std::move(input));
    });
  } catch (const std::system_error& e) {
    return err(e.code().message());
  }
  return listener;
}

void Listener::stop() {
  if (control_) control_->request_stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace quav::tuner
