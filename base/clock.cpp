#include "base/clock.hpp"

namespace quav {

std::uint64_t unix_ms_from_timespec(const struct timespec& ts) {
  if (ts.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

std::uint64_t unix_ms_from_windows_ticks(std::uint64_t ticks) {
  constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ull;
  if (ticks < kUnixEpochTicks) return 0;
  return (ticks - kUnixEpochTicks) / 10000u;
}

std::uint64_t now_unix_ms() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return unix_ms_from_timespec(ts);
}

std::int64_t unix_millis_now() { return static_cast<std::int64_t>(now_unix_ms()); }

std::uint64_t monotonic_ns() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace quav
