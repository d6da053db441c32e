/*
 * Pins down the conversions from a timespec and from Windows ticks to Unix milliseconds, the text
 * form of such a count, and the live clocks. The conversions depend on their input alone, so
 * tables of exact values check them. The live clocks can only be held against a fixed past moment
 * and against each other.
 */
#include "base/clock.hpp"

#include <gtest/gtest.h>

namespace quav {
namespace {

TEST(UnixMs, DropsTheRemainderAndClampsBefore1970) {
  struct Case {
    long long sec;
    long nsec;
    std::uint64_t ms;
  };
  const Case cases[] = {
      {0, 0, 0},
      {0, 900000, 0},        // 00:00:00.0009
      {1, 500000000, 1500},  // 00:00:01.5
      {1, 999999999, 1999},
      {-1, 999999999, 0},  // one nanosecond before 1970
      {-86400, 0, 0},
      {1700000000, 123456789, 1700000000123ull},
  };
  for (const auto& c : cases) {
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(c.sec);
    ts.tv_nsec = c.nsec;
    EXPECT_EQ(unix_ms_from_timespec(ts), c.ms) << c.sec << "." << c.nsec;
  }
}

TEST(UnixMs, FromWindowsTicks) {
  // 10000 ticks make one millisecond, so 15000000 ticks past this offset give 1500 and 9000 ticks
  // (0.9 ms) give 0. Counts below the offset clamp to 0, where a plain unsigned subtraction would
  // wrap to a huge value.
  constexpr std::uint64_t epoch = 116444736000000000ull;
  EXPECT_EQ(unix_ms_from_windows_ticks(0), 0u);
  EXPECT_EQ(unix_ms_from_windows_ticks(epoch - 1), 0u);
  EXPECT_EQ(unix_ms_from_windows_ticks(epoch), 0u);
  EXPECT_EQ(unix_ms_from_windows_ticks(epoch + 9000), 0u);
  EXPECT_EQ(unix_ms_from_windows_ticks(epoch + 15000000), 1500u);
}

TEST(UtcTimestamp, FormatsCivilDatesInUtc) {
  struct Case {
    std::uint64_t ms;
    const char* text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {999, "1970-01-01T00:00:00Z"},
      {1740924309000ull, "2025-03-02T14:05:09Z"},
      {951782400000ull, "2000-02-29T00:00:00Z"},   // leap day of a year divisible by 400
      {4107542399000ull, "2100-02-28T23:59:59Z"},  // 2100 is no leap year
      {4107542400000ull, "2100-03-01T00:00:00Z"},
      {253402300799000ull, "9999-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(utc_timestamp(c.ms), c.text) << c.ms;
}

TEST(UnixMs, NowIsAfter2020AndMonotonicAdvances) {
  EXPECT_GT(now_unix_ms(), 1577836800000ull);
  // The two clocks are read one after the other, so a difference of up to a second is allowed.
  EXPECT_NEAR(static_cast<double>(unix_millis_now()), static_cast<double>(now_unix_ms()), 1000.0);
  auto a = monotonic_ns();
  auto b = monotonic_ns();
  EXPECT_LE(a, b);
  EXPECT_GT(system_unix_ms_clock()(), 0u);
}

}  // namespace
}  // namespace quav
