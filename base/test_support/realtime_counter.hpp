#pragma once
// The one real-time counter for tests: heap calls and lock waits made on the threads a test
// marks as audio threads, and on no other thread.
//
// Link the test program with `quav_realtime_counter` (it holds the hooks, so a program links it
// once), then:
//
//   quav::test_support::reset_realtime_counts();
//   {
//     quav::test_support::AudioThreadMark audio;  // this thread, until the end of the scope
//     synth.render(left, right, frames);
//   }
//   EXPECT_EQ(quav::test_support::realtime_counts(), quav::test_support::RealtimeCounts{});
//
// A thread the code under test starts (a device's render thread) is marked by wrapping the
// callback it runs: `backend.open_output(id, config, on_audio_thread(data), error)`. Marks nest.
// Counted: malloc, calloc, realloc, free, aligned_alloc, posix_memalign, memalign, every form of
// operator new and delete, mutex and read-write lock acquisitions (try_lock too) and condition
// waits. Not counted: futex waits that bypass pthread (std::atomic::wait, semaphores).
// Under ASan the sanitizer's own allocator is watched instead, so the same tests run there.
// Set QUAV_TRAP_REALTIME in the environment to stop in a debugger at the first counted call.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <utility>

namespace quav::test_support {

// What the marked threads did since the last reset.
struct RealtimeCounts {
  std::uint64_t allocations = 0;
  std::uint64_t frees = 0;             // null pointers aside
  std::uint64_t locks = 0;             // lock calls and condition waits
  std::size_t largest_allocation = 0;  // bytes of the largest single request

  bool operator==(const RealtimeCounts&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const RealtimeCounts& c) {
  return out << "{allocations " << c.allocations << ", frees " << c.frees << ", locks " << c.locks
             << ", largest allocation " << c.largest_allocation << " bytes}";
}

RealtimeCounts realtime_counts();
void reset_realtime_counts();

// Marks the current thread as an audio thread while it lives.
class AudioThreadMark {
 public:
  AudioThreadMark();
  ~AudioThreadMark();
  AudioThreadMark(const AudioThreadMark&) = delete;
  AudioThreadMark& operator=(const AudioThreadMark&) = delete;
};

// The callable `f`, run under a mark on whichever thread calls it.
template <class F>
auto on_audio_thread(F f) {
  return [f = std::move(f)](auto&&... args) mutable -> decltype(auto) {
    AudioThreadMark mark;
    return f(std::forward<decltype(args)>(args)...);
  };
}

}  // namespace quav::test_support
