#pragma once
// Wall and monotonic clocks.
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace quav {

// Whole milliseconds since 1970-01-01 00:00:00 UTC, the remainder dropped; 0 before 1970.
std::uint64_t now_unix_ms();
// The same instant as a signed count, for callers doing arithmetic on times.
std::int64_t unix_millis_now();

// The conversion behind now_unix_ms, for a time read elsewhere.
std::uint64_t unix_ms_from_timespec(const struct timespec& ts);
// The same rule for a count of 100-nanosecond units since 1601-01-01 (stored or peer times).
std::uint64_t unix_ms_from_windows_ticks(std::uint64_t ticks);

// The instant in UTC as "2025-03-02T14:05:09Z" (seconds, the milliseconds dropped).
std::string utc_timestamp(std::uint64_t unix_ms);
// The same into a caller's buffer, with no allocation (for crash paths); writes 20 characters and a NUL.
void utc_timestamp_to(std::uint64_t unix_ms, char (&out)[21]) noexcept;

// Nanoseconds of CLOCK_MONOTONIC: for durations and deadlines, never for dates.
std::uint64_t monotonic_ns();

// A source of Unix milliseconds, handed to components so tests can set the time.
using UnixMsClock = std::function<std::uint64_t()>;
inline UnixMsClock system_unix_ms_clock() { return &now_unix_ms; }

}  // namespace quav
