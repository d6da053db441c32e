/*
 * Carries position anchors from the audio side to the listener. Each cycle empties the rings under
 * the command lock, then does the timing, JSON and emit without it, so that senders of commands
 * wait only for the emptying.
 */
#include "engine/output/forwarder.hpp"

#include <time.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace quav::engine::output {

PositionForwarder::PositionForwarder(AudioOutput& audio, EmitFn emit) : audio_(audio), emit_(std::move(emit)) {
  // clear() keeps this capacity, so cycles of up to 64 anchors do not allocate for the list.
  anchors_.reserve(64);
}

std::size_t PositionForwarder::cycle() {
  {
    std::lock_guard lock(audio_.command_lock());
    ControlEnds& ends = audio_.control();
    while (auto a = ends.anchors.pop()) anchors_.push_back(*a);
    // Freed here so that the audio thread never frees memory.
    while (auto o = ends.retired.pop()) o->reset();
  }
  if (anchors_.empty()) return 0;
  const auto reading = audio_.clock()->read();
  // Without a clock reading the anchors cannot be timed, so they are dropped and not kept for the
  // next cycle.
  if (!reading) {
    anchors_.clear();
    return 0;
  }
  nlohmann::ordered_json payload = nlohmann::ordered_json::array();
  for (const PositionAnchor& a : anchors_) payload.push_back(anchor_entry_json(time_anchor(a, *reading)));
  const std::size_t n = anchors_.size();
  anchors_.clear();
  if (emit_) emit_("engine-anchor", payload);
  return n;
}

void PositionForwarder::wait_one_period() {
  timespec due{};
  if (clock_gettime(CLOCK_MONOTONIC, &due) == 0) {
    due.tv_nsec += 5'000'000;
    // Carries into the seconds: 998,000,000 ns plus 5 ms becomes 3,000,000 ns of the next second.
    if (due.tv_nsec >= 1'000'000'000) {
      due.tv_nsec -= 1'000'000'000;
      ++due.tv_sec;
    }
    int rc;
    // The deadline is absolute, so a retry after a signal does not lengthen the wait.
    while ((rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr)) == EINTR) {}
    if (rc == 0) return;
  }
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(5))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void PositionForwarder::run(std::stop_token stop) {
  audio_io::StreamRest& rest = *audio_.rest();
  while (!stop.stop_requested()) {
    wait_one_period();
    // Read before the cycle, so the count handed to the wait predates any command that arrives
    // during it.
    const std::uint64_t wakes = rest.wakes();
    (void)cycle();
    // A resting stream renders nothing, so nothing reaches the rings until a command wakes it;
    // its last period was emptied by the cycle just made.
    if (rest.resting()) rest.wait_while_resting(wakes, stop);
  }
}

}  // namespace quav::engine::output
