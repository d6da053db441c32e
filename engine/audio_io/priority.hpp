#pragma once
// How the render thread's priority is raised: SCHED_FIFO where the system allows it, else
// RealtimeKit's SCHED_RR (what a desktop user is given), else a raised nice level. The system
// calls and the RealtimeKit requests sit behind PrioritySystem so that the choice can be tested.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quav::audio_io {

// The real-time priority asked for, lowered to what the system or RealtimeKit allows.
inline constexpr int kRenderRealtimePriority = 20;
// The nice level asked for when real-time scheduling is refused, raised to RealtimeKit's floor.
inline constexpr int kRenderNice = -11;

enum class PriorityKind : std::uint8_t { Fifo, RealtimeKitRr, Nice, RealtimeKitNice, Normal };

struct RenderPriority {
  PriorityKind kind = PriorityKind::Normal;
  int level = 0;     // the FIFO or RR priority, or the nice level
  std::string line;  // what the log says, e.g. "render thread: RealtimeKit SCHED_RR 20"
};

struct RealtimeKitLimits {
  int max_realtime_priority = 0;
  int min_nice_level = 0;
  std::int64_t rttime_usec_max = 0;
};

// What raising the priority needs from the system; every call acts on the calling thread or
// its process. Errors are errno values (0: done) or RealtimeKit's text.
class PrioritySystem {
 public:
  virtual ~PrioritySystem() = default;
  virtual int max_fifo_priority() = 0;
  virtual int set_fifo(int priority) = 0;
  virtual int set_nice(int nice) = 0;
  virtual std::uint64_t thread_id() = 0;
  // Lowers the process's RLIMIT_RTTIME, soft and hard, to at most `usec`.
  virtual int cap_rttime(std::int64_t usec) = 0;
  virtual Result<RealtimeKitLimits> rtkit_limits() = 0;
  virtual Status rtkit_make_realtime(std::uint64_t thread, std::uint32_t priority) = 0;
  virtual Status rtkit_make_high_priority(std::uint64_t thread, std::int32_t nice) = 0;
};

// Render thread, before it renders: the best priority the system gives, tried in order.
RenderPriority raise_priority(PrioritySystem& system);

// The process's own system calls and the system bus's RealtimeKit.
PrioritySystem& process_priority_system();

}  // namespace quav::audio_io
