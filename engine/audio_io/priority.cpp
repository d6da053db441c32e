/*
 * Raises the calling thread's scheduling priority by trying one route after another and stopping
 * at the first that is granted. raise_priority holds the order and the fallbacks, while
 * ProcessPrioritySystem turns each step into a system call or a RealtimeKit request. Each refusal
 * is added to one text, which reaches the caller only if no route works.
 */
#include "engine/audio_io/priority.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/audio_io/rtkit.hpp"

namespace quav::audio_io {

namespace {

RenderPriority got(PriorityKind kind, int level, std::string line) {
  return RenderPriority{kind, level, "render thread: " + std::move(line)};
}

class ProcessPrioritySystem : public PrioritySystem {
 public:
  int max_fifo_priority() override { return sched_get_priority_max(SCHED_FIFO); }
  int set_fifo(int priority) override {
    sched_param p{};
    p.sched_priority = priority;
    // The pthread call returns its error number directly, unlike setpriority and setrlimit, which
    // leave it in errno.
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &p);
  }
  int set_nice(int nice) override {
    // On Linux a thread id here sets that thread's nice level alone.
    return setpriority(PRIO_PROCESS, static_cast<id_t>(thread_id()), nice) == 0 ? 0 : errno;
  }
  std::uint64_t thread_id() override { return static_cast<std::uint64_t>(syscall(SYS_gettid)); }
  int cap_rttime(std::int64_t usec) override {
    rlimit l{};
    if (getrlimit(RLIMIT_RTTIME, &l) != 0) return errno;
    // At least 1, since a negative value would become a huge limit in the unsigned rlim_t.
    const auto cap = static_cast<rlim_t>(std::max<std::int64_t>(usec, 1));
    // The soft limit cannot exceed the hard one, so a low enough hard limit settles both.
    if (l.rlim_max != RLIM_INFINITY && l.rlim_max <= cap) return 0;
    l.rlim_max = cap;
    // setrlimit rejects a soft limit above the hard one. With a cap of 200000, an unlimited soft
    // limit drops to 200000 and one of 100000 stays.
    if (l.rlim_cur == RLIM_INFINITY || l.rlim_cur > cap) l.rlim_cur = cap;
    return setrlimit(RLIMIT_RTTIME, &l) == 0 ? 0 : errno;
  }
  Result<RealtimeKitLimits> rtkit_limits() override { return bus_.limits(); }
  Status rtkit_make_realtime(std::uint64_t thread, std::uint32_t priority) override {
    return bus_.make_thread_realtime(thread, priority);
  }
  Status rtkit_make_high_priority(std::uint64_t thread, std::int32_t nice) override {
    return bus_.make_thread_high_priority(thread, nice);
  }

 private:
  RealtimeKitBus bus_;
};

}  // namespace

RenderPriority raise_priority(PrioritySystem& system) {
  std::string refused;
  auto note = [&](std::string_view what, std::string_view why) {
    if (!refused.empty()) refused += "; ";
    refused.append(what).append(": ").append(why);
  };

  const int max = system.max_fifo_priority();
  // A maximum of 99 gives 20 and one of 10 gives 10. If the maximum can't be read, 1 is still
  // tried, so that the refusal gets its reason.
  const int fifo = max > 0 ? std::min(max, kRenderRealtimePriority) : 1;
  if (const int rc = system.set_fifo(fifo); rc == 0)
    return got(PriorityKind::Fifo, fifo, "SCHED_FIFO " + std::to_string(fifo));
  else
    note("SCHED_FIFO", std::strerror(rc));

  // RealtimeKit grants real time only to a process whose RLIMIT_RTTIME is within its own limit,
  // so that a runaway thread is stopped by the kernel.
  auto limits = system.rtkit_limits();
  const std::uint64_t thread = system.thread_id();
  if (!limits.ok()) {
    note("RealtimeKit", limits.error());
  } else if (limits->max_realtime_priority < 1) {
    note("RealtimeKit", "grants no real-time priority");
  } else if (const int rc = system.cap_rttime(limits->rttime_usec_max); rc != 0) {
    note("RLIMIT_RTTIME", std::strerror(rc));
  } else {
    const int rr = std::min(limits->max_realtime_priority, kRenderRealtimePriority);
    const Status s = system.rtkit_make_realtime(thread, static_cast<std::uint32_t>(rr));
    if (s.ok()) return got(PriorityKind::RealtimeKitRr, rr, "RealtimeKit SCHED_RR " + std::to_string(rr));
    note("RealtimeKit", s.error());
  }

  // Lower nice levels are stronger, so the larger value is the weaker request: a floor of -15
  // leaves -11, a floor of -5 gives -5, and a floor of 0 skips both nice attempts.
  const int nice = limits.ok() ? std::max(kRenderNice, limits->min_nice_level) : kRenderNice;
  if (nice < 0) {
    if (const int rc = system.set_nice(nice); rc == 0)
      return got(PriorityKind::Nice, nice, "nice " + std::to_string(nice));
    else
      note("nice", std::strerror(rc));
    if (limits.ok()) {
      const Status s = system.rtkit_make_high_priority(thread, nice);
      if (s.ok()) return got(PriorityKind::RealtimeKitNice, nice, "RealtimeKit nice " + std::to_string(nice));
      note("RealtimeKit nice", s.error());
    }
  }
  return got(PriorityKind::Normal, 0, "normal priority (real-time priority refused: " + refused + ")");
}

// Built on the first call and then shared by all callers, along with its one RealtimeKitBus.
PrioritySystem& process_priority_system() {
  static ProcessPrioritySystem system;
  return system;
}

}  // namespace quav::audio_io
