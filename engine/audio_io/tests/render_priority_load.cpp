// A minute of playback at the usual system buffer (661 frames at 44.1 kHz) beside a busy loop on
// every core: with its priority raised the render thread keeps every period in time. At ordinary
// priority the same minute on a loaded machine misses dozens, as gaps of silence.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <time.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

#include "engine/audio_io/null_backend.hpp"

namespace quav::audio_io {
namespace {

// Threads that never sleep, at ordinary priority.
class BusyLoops {
 public:
  explicit BusyLoops(int n) {
    for (int i = 0; i < n; ++i)
      threads_.emplace_back([this] {
        volatile double x = 1;
        while (!stop_.load(std::memory_order_relaxed)) x = std::sqrt(x + 1.0);
      });
  }
  ~BusyLoops() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// A thread on each processor at the render thread's priority that wakes every millisecond and
// notes each time it woke late by more than `stall_ns`: then that processor stalled (a loaded
// virtual machine's processors are taken away now and then), and no priority could have helped.
class StallWatch {
 public:
  explicit StallWatch(std::int64_t stall_ns) : stall_ns_(stall_ns) {
    stalls_.reserve(100000);
    const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned cpu = 0; cpu < cpus && cpu < CPU_SETSIZE; ++cpu)
      threads_.emplace_back([this, cpu] {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        pthread_setaffinity_np(pthread_self(), sizeof set, &set);
        (void)raise_render_priority({});
        std::int64_t due = monotonic_ns();
        while (!stop_.load()) {
          due += 1'000'000;
          timespec ts{static_cast<time_t>(due / 1'000'000'000), static_cast<long>(due % 1'000'000'000)};
          clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
          const std::int64_t woke = monotonic_ns();
          if (woke - due > stall_ns_) {
            std::lock_guard lock(mutex_);
            if (stalls_.size() < stalls_.capacity()) stalls_.emplace_back(due, woke);
          }
          if (woke - due > 100'000'000) due = woke;
        }
      });
  }
  ~StallWatch() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
  }
  // Whether a processor stalled within [from, to].
  bool stalled(std::int64_t from, std::int64_t to) {
    std::lock_guard lock(mutex_);
    for (const auto& [a, b] : stalls_)
      if (a <= to && b >= from) return true;
    return false;
  }

 private:
  std::int64_t stall_ns_;
  std::mutex mutex_;
  std::vector<std::pair<std::int64_t, std::int64_t>> stalls_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

TEST(RenderPriority, AMinuteAtTheSystemBufferBesideEightBusyLoopsHasNoGap) {
  RenderPriority probe;
  std::thread([&] { probe = raise_render_priority({}); }).join();
  if (probe.kind == PriorityKind::Normal) GTEST_SKIP() << "no raised priority to be had: " << probe.line;

  std::mutex log_mutex;
  std::vector<std::string> lines;
  NullBackend backend(NullBackend::Options{true, [&](LogLevel, std::string_view t) {
                                             std::lock_guard lock(log_mutex);
                                             lines.emplace_back(t);
                                           }});
  NullDevice device;
  device.info = DeviceInfo{"null:out", "Out", true, false};
  device.format.rate = 44100;
  device.system_buffer_frames = 661;
  backend.add_device(device);

  std::atomic<bool> measuring{false};
  std::mutex gaps_mutex;
  std::vector<std::int64_t> gaps;  // when each late period ended
  gaps.reserve(100000);
  std::uint64_t frame = 0;
  auto stream = backend.open_output(
      "null:out", StreamConfig{44100, 2, std::nullopt},
      [&](float* out, std::size_t frames, std::uint16_t channels, const BufferTiming&) {
        // A click every half second, as a metronome plays.
        for (std::size_t i = 0; i < frames; ++i, ++frame) {
          const float v = frame % 22050 < 441 ? 0.5f * std::sin(0.1425f * static_cast<float>(frame % 22050)) : 0.0f;
          for (std::uint16_t c = 0; c < channels; ++c) out[i * channels + c] = v;
        }
      },
      [&](const StreamError& e) {
        if (e.kind != StreamErrorKind::Underrun || !measuring.load()) return;
        std::lock_guard lock(gaps_mutex);
        if (gaps.size() < gaps.capacity()) gaps.push_back(monotonic_ns());
      });
  ASSERT_TRUE(stream.ok()) << stream.error();
  ASSERT_EQ((*stream)->buffer_frames(), 661u);
  ASSERT_TRUE((*stream)->play().ok());
  ASSERT_TRUE(backend.wait_periods(5));
  PacingStats pacing;
  constexpr std::int64_t kPeriodNs = 661 * 1'000'000'000LL / 44100;
  StallWatch watch(kPeriodNs / 3);
  {
    BusyLoops load(8);
    backend.reset_pacing();
    measuring = true;
    std::this_thread::sleep_for(std::chrono::seconds(60));
    measuring = false;
    pacing = backend.pacing();
  }
  (*stream)->close();

  // A late period is ours unless a processor stalled during it or the period before.
  std::lock_guard lock(gaps_mutex);
  std::size_t ours = 0;
  for (std::int64_t g : gaps) ours += !watch.stalled(g - 2 * kPeriodNs, g);
  std::printf(
      "%s: %zu gaps in %llu periods of 15 ms, %zu of them while a processor stalled; wake-up lateness mean "
      "%.2f ms, p99 %.2f ms, max %.1f ms\n",
      probe.line.c_str(), gaps.size(), static_cast<unsigned long long>(pacing.periods), gaps.size() - ours,
      pacing.mean_late_ns / 1e6, pacing.p99_late_ns / 1e6, pacing.max_late_ns / 1e6);
  std::lock_guard log_lock(log_mutex);
  EXPECT_EQ(lines, std::vector<std::string>{probe.line});
  EXPECT_EQ(ours, 0u) << "periods rendered late while a thread of the same priority kept time on every processor";
}

}  // namespace
}  // namespace quav::audio_io
