/*
 * Checks which calls the real-time counter sees and on which threads. One table of heap and lock
 * calls is run twice, under a mark where each case must raise its counts, and without one where
 * the counts must stay at zero. The other tests cover blocking waits, several threads, nested
 * marks, wrapped callbacks and the largest request. The counts are shared by the whole process, so
 * each test resets them before its measured part.
 */
#include "base/test_support/realtime_counter.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace quav::test_support {
namespace {

// Pointers pass through here so that the compiler can't drop an allocation and its free.
void* volatile g_sink;

// Aligned beyond what plain operator new promises, so new and delete of it pick the overloads that
// take std::align_val_t.
struct Over {
  alignas(128) char bytes[256];
};

std::mutex g_mutex;
std::timed_mutex g_timed;
std::shared_mutex g_shared;
std::condition_variable g_cv;

// Chooses which counts a case must raise: allocations, frees and largest size for Heap, locks for
// Lock.
enum class Kind { Heap, Lock };
struct Case {
  const char* name;
  Kind kind;
  std::function<void()> run;
};

const std::vector<Case>& cases() {
  // Built on the first call, which allocates. Both tests call cases() while their thread is
  // unmarked, so building the table is never counted.
  static const std::vector<Case> table = {
      {"malloc", Kind::Heap,
       [] {
         g_sink = std::malloc(24);
         std::free(g_sink);
       }},
      {"calloc", Kind::Heap,
       [] {
         g_sink = std::calloc(3, 8);
         std::free(g_sink);
       }},
      {"realloc", Kind::Heap,
       [] {
         g_sink = std::realloc(nullptr, 8);
         // Growing a block counts as an allocation, not a free; the free that every Heap case must
         // show comes from the next line.
         g_sink = std::realloc(g_sink, 1 << 16);
         std::free(g_sink);
       }},
      {"aligned_alloc", Kind::Heap,
       [] {
         g_sink = std::aligned_alloc(64, 128);
         std::free(g_sink);
       }},
      {"posix_memalign", Kind::Heap,
       [] {
         void* p = nullptr;
         ASSERT_EQ(posix_memalign(&p, 64, 100), 0);
         g_sink = p;
         std::free(g_sink);
       }},
      {"strdup, inside the C library", Kind::Heap,
       [] {
         // The malloc happens inside the C library, so this case needs the hook to catch calls the
         // test doesn't make itself.
         g_sink = strdup("voice");
         std::free(g_sink);
       }},
      {"operator new", Kind::Heap,
       [] {
         g_sink = ::operator new(16);
         ::operator delete(g_sink);
       }},
      {"new and delete", Kind::Heap,
       [] {
         // The volatile pointer keeps the compiler from removing the new and delete as a pair.
         int* volatile p = new int(3);
         delete p;
       }},
      {"new[] and delete[]", Kind::Heap,
       [] {
         char* volatile p = new char[40];
         delete[] p;
       }},
      {"nothrow new", Kind::Heap,
       [] {
         int* volatile p = new (std::nothrow) int(1);
         delete p;
       }},
      {"over-aligned new", Kind::Heap,
       [] {
         Over* volatile p = new Over;
         delete p;
       }},
      {"a vector growing", Kind::Heap,
       [] {
         std::vector<int> v;
         for (int i = 0; i < 100; ++i) v.push_back(i);
         // Only lets the pointer escape. It dangles once v is gone, so it must not be freed
         // through g_sink.
         g_sink = v.data();
       }},
      {"a long string", Kind::Heap,
       [] {
         // 200 characters are too many for the string's inline buffer, so the text goes on the
         // heap.
         std::string s(200, 'x');
         g_sink = s.data();
       }},
      {"a shared pointer", Kind::Heap, [] { g_sink = std::make_shared<int>(5).get(); }},
      {"std::mutex lock", Kind::Lock, [] { std::lock_guard l(g_mutex); }},
      {"std::mutex try_lock", Kind::Lock,
       [] {
         if (g_mutex.try_lock()) g_mutex.unlock();
       }},
      {"timed try_lock_for", Kind::Lock,
       [] {
         if (g_timed.try_lock_for(std::chrono::milliseconds(1))) g_timed.unlock();
       }},
      {"shared lock", Kind::Lock, [] { std::shared_lock l(g_shared); }},
      {"unique lock of a shared mutex", Kind::Lock, [] { std::unique_lock l(g_shared); }},
      {"condition wait_for (steady clock)", Kind::Lock,
       [] {
         std::unique_lock l(g_mutex);
         // Nothing notifies g_cv, so the short timeout is what ends the wait.
         g_cv.wait_for(l, std::chrono::microseconds(10));
       }},
      {"condition wait_until (system clock)", Kind::Lock,
       [] {
         std::unique_lock l(g_mutex);
         g_cv.wait_until(l, std::chrono::system_clock::now() + std::chrono::microseconds(10));
       }},
      {"raw pthread mutex", Kind::Lock,
       [] {
         static pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
         pthread_mutex_lock(&m);
         pthread_mutex_unlock(&m);
       }},
  };
  return table;
}

TEST(RealtimeCounter, CountsEveryHeapAndLockCallOnAMarkedThread) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    reset_realtime_counts();
    {
      AudioThreadMark audio;
      c.run();
    }
    const RealtimeCounts n = realtime_counts();
    if (c.kind == Kind::Heap) {
      // Lower bounds, because a case may make several calls: the growing vector allocates again
      // each time it runs out of room.
      EXPECT_GE(n.allocations, 1u);
      EXPECT_GE(n.frees, 1u);
      EXPECT_GT(n.largest_allocation, 0u);
    } else {
      EXPECT_GE(n.locks, 1u);
    }
  }
}

TEST(RealtimeCounter, AnUnmarkedThreadIsNeverCounted) {
  reset_realtime_counts();
  for (const Case& c : cases()) c.run();
  EXPECT_EQ(realtime_counts(), RealtimeCounts{});
}

// A condition wait that really sleeps until another thread wakes it.
TEST(RealtimeCounter, CountsAWaitThatBlocks) {
  std::mutex m;
  std::condition_variable cv;
  bool ready = false, woken = false;
  std::thread waker([&] {
    std::unique_lock l(m);
    // Lets go of m between checks, so that the main thread can take it and set ready.
    while (!ready) {
      l.unlock();
      std::this_thread::yield();
      l.lock();
    }
    woken = true;
    cv.notify_one();
  });
  reset_realtime_counts();
  {
    // Locked before the mark starts, so this acquisition isn't counted and the count must come
    // from cv.wait.
    std::unique_lock l(m);
    AudioThreadMark audio;
    // Set while m is held, so the waker can't see it until cv.wait releases m. woken is therefore
    // still false at the first check, and at least one wait is made.
    ready = true;
    while (!woken) cv.wait(l);
  }
  waker.join();
  EXPECT_GE(realtime_counts().locks, 1u);
}

TEST(RealtimeCounter, OnlyTheMarkedThreadCountsWhileOthersAllocate) {
  constexpr int kMarked = 50;
  std::atomic<bool> done{false};
  reset_realtime_counts();
  std::thread audio([&] {
    AudioThreadMark mark;
    for (int i = 0; i < kMarked; ++i) {
      // Only this thread writes g_sink here; the main thread's loop must leave it alone, or the
      // two would race.
      g_sink = std::malloc(64);
      std::free(g_sink);
    }
    done = true;
  });
  while (!done) {
    std::vector<char> busy(100);
    std::lock_guard l(g_mutex);
  }
  audio.join();
  const RealtimeCounts n = realtime_counts();
  // Exact, since the marked thread does nothing else that counts: 50 rounds give 50 allocations
  // and 50 frees, and the main thread's vectors and locks add nothing.
  EXPECT_EQ(n.allocations, static_cast<std::uint64_t>(kMarked));
  EXPECT_EQ(n.frees, static_cast<std::uint64_t>(kMarked));
  EXPECT_EQ(n.locks, 0u);
}

TEST(RealtimeCounter, MarksNestAndTheOutermostEndsCounting) {
  reset_realtime_counts();
  {
    AudioThreadMark outer;
    { AudioThreadMark inner; }
    // The inner mark took the depth from 1 to 2 and back to 1, so this 10-byte request still
    // counts.
    g_sink = std::malloc(10);  // still marked by the outer one
  }
  std::free(g_sink);  // no longer marked
  EXPECT_EQ(realtime_counts(), (RealtimeCounts{1, 0, 0, 10}));
}

TEST(RealtimeCounter, AWrappedCallbackIsMarkedOnTheThreadThatRunsIt) {
  auto render = on_audio_thread([](std::size_t bytes) {
    g_sink = std::malloc(bytes);
    return 7;
  });
  reset_realtime_counts();
  int answer = 0;
  // The mark lives only while the callback runs, on the device thread. The free below runs on the
  // unmarked main thread, so frees stays 0.
  std::thread device([&] { answer = render(std::size_t{300}); });
  device.join();
  std::free(g_sink);
  EXPECT_EQ(answer, 7);
  EXPECT_EQ(realtime_counts(), (RealtimeCounts{1, 0, 0, 300}));
}

TEST(RealtimeCounter, KeepsTheLargestRequestUntilReset) {
  reset_realtime_counts();
  {
    AudioThreadMark audio;
    // The largest size comes in the middle, so keeping the first (100) or the last (20) would
    // fail.
    for (std::size_t n : {100u, 5000u, 20u}) {
      g_sink = std::malloc(n);
      std::free(g_sink);
    }
  }
  EXPECT_EQ(realtime_counts().largest_allocation, 5000u);
  reset_realtime_counts();
  EXPECT_EQ(realtime_counts(), RealtimeCounts{});
}

}  // namespace
}  // namespace quav::test_support
