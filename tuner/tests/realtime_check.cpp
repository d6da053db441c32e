// The audio side of the tuner allocates nothing and takes no lock: the capture callbacks on
// the capture thread, and the detector the listener feeds. A small local counter: while a
// thread is marked, every operator new/delete and mutex lock it makes is counted.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#include "tuner/input.hpp"
#include "tuner/pitch.hpp"
#include "tuner/tests/support.hpp"

namespace {
thread_local bool t_marked = false;
std::atomic<std::uint64_t> g_allocations{0};
std::atomic<std::uint64_t> g_locks{0};

void* counted(std::size_t n) {
  if (t_marked) g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
void* or_throw(void* p) {
  if (!p) throw std::bad_alloc();
  return p;
}
void released(void* p) {
  if (p && t_marked) g_allocations.fetch_add(1, std::memory_order_relaxed);
  std::free(p);
}

struct RealtimeCheck {
  RealtimeCheck() {
    g_allocations = 0;
    g_locks = 0;
    t_marked = true;
  }
  ~RealtimeCheck() { t_marked = false; }
  std::uint64_t allocations() const { return g_allocations.load(); }
  std::uint64_t locks() const { return g_locks.load(); }
};
}  // namespace

void* operator new(std::size_t n) { return or_throw(counted(n)); }
void* operator new[](std::size_t n) { return or_throw(counted(n)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void operator delete(void* p) noexcept { released(p); }
void operator delete[](void* p) noexcept { released(p); }
void operator delete(void* p, std::size_t) noexcept { released(p); }
void operator delete[](void* p, std::size_t) noexcept { released(p); }

#if !defined(__SANITIZE_ADDRESS__)
extern "C" int pthread_mutex_lock(pthread_mutex_t* m) {
  using Fn = int (*)(pthread_mutex_t*);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  if (t_marked) g_locks.fetch_add(1, std::memory_order_relaxed);
  return real(m);
}
#define QUAV_COUNTS_LOCKS 1
#else
#define QUAV_COUNTS_LOCKS 0
#endif

namespace quav::tuner {
namespace {

TEST(RealtimeCheck, SeesWhatItCounts) {
  std::mutex m;
  RealtimeCheck check;
  void* volatile p = ::operator new(8);
  ::operator delete(p);
  { std::lock_guard lock(m); }
  EXPECT_EQ(check.allocations(), 2u);
  if (QUAV_COUNTS_LOCKS) {
    EXPECT_EQ(check.locks(), 1u);
  }
}

TEST(RealtimeCheck, TheCaptureCallbacksNeitherAllocateNorLock) {
  auto queue = std::make_shared<SampleQueue>(capture_queue_capacity(48000, 2));
  auto counters = std::make_shared<CaptureCounters>();
  auto restart = std::make_shared<std::atomic<bool>>(false);
  const auto data = capture_callback(queue, counters, 2);
  const auto error = capture_error_callback(restart);
  const std::vector<float> buffer = testing::plucked(110, 48000, 0.01, 2);
  std::size_t drained = 0;
  {
    RealtimeCheck check;
    // Past the queue's quarter second, so that the full queue's path runs too.
    for (int i = 0; i < 60; ++i) data(buffer.data(), buffer.size());
    error(audio_io::StreamError{audio_io::StreamErrorKind::Overrun, "capture data was lost"});
    error(audio_io::StreamError{audio_io::StreamErrorKind::DeviceNotAvailable, "gone"});
    drained = queue->drain([](const float*, std::size_t) {});
    EXPECT_EQ(check.allocations(), 0u);
    EXPECT_EQ(check.locks(), 0u);
  }
  EXPECT_EQ(drained, queue->capacity());
  EXPECT_GT(counters->dropped.load(), 0u);
  EXPECT_TRUE(restart->load());
}

TEST(RealtimeCheck, TheDetectorNeitherAllocatesNorLocks) {
  for (std::uint32_t rate : {48000u, 96000u}) {
    PitchDetector detector(rate, 2);
    const std::vector<float> s = testing::plucked(82.41, rate, 1.0, 2);
    int readings = 0;
    const ReadingSink sink = [&](bool, float) { ++readings; };
    RealtimeCheck check;
    for (std::size_t at = 0; at < s.size(); at += 960) detector.feed(s.data() + at, std::min<std::size_t>(960, s.size() - at), sink);
    detector.finish(sink);
    EXPECT_EQ(check.allocations(), 0u) << rate;
    EXPECT_EQ(check.locks(), 0u) << rate;
    EXPECT_GT(readings, 10) << rate;
  }
}

}  // namespace
}  // namespace quav::tuner
