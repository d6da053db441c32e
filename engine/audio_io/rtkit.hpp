#pragma once
// RealtimeKit's requests over D-Bus: the daemon that grants a desktop user's threads SCHED_RR or a
// raised nice level within limits it sets.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/audio_io/priority.hpp"

namespace quav::audio_io {

class RealtimeKitBus {
 public:
  // `address` empty: the system bus ($DBUS_SYSTEM_BUS_ADDRESS or its usual socket). Each call
  // waits at most `timeout_ms` for an answer.
  explicit RealtimeKitBus(std::string address = {}, int timeout_ms = 1000);
  ~RealtimeKitBus();
  RealtimeKitBus(const RealtimeKitBus&) = delete;
  RealtimeKitBus& operator=(const RealtimeKitBus&) = delete;

  // The daemon's MaxRealtimePriority, MinNiceLevel and RTTimeUSecMax.
  Result<RealtimeKitLimits> limits();
  Status make_thread_realtime(std::uint64_t thread, std::uint32_t priority);
  Status make_thread_high_priority(std::uint64_t thread, std::int32_t nice);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quav::audio_io
