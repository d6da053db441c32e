/*
 * Reads the system's wall and monotonic clocks and converts times to Unix milliseconds or UTC
 * text. The wall-clock functions share one conversion, which clamps times before 1970 to 0 so that
 * the unsigned result can't wrap.
 */
#include "base/clock.hpp"

namespace quav {

std::uint64_t unix_ms_from_timespec(const struct timespec& ts) {
  if (ts.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

std::uint64_t unix_ms_from_windows_ticks(std::uint64_t ticks) {
  constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ull;
  // Guards the unsigned subtraction below. There are 10000 ticks to a millisecond, so 25000 ticks
  // past the epoch give 2.
  if (ticks < kUnixEpochTicks) return 0;
  return (ticks - kUnixEpochTicks) / 10000u;
}

std::uint64_t now_unix_ms() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return unix_ms_from_timespec(ts);
}

std::int64_t unix_millis_now() { return static_cast<std::int64_t>(now_unix_ms()); }

void utc_timestamp_to(std::uint64_t unix_ms, char (&out)[21]) noexcept {
  std::uint64_t secs = unix_ms / 1000;
  std::uint64_t days = secs / 86400, rem = secs % 86400;
  // Days since 1970-01-01 to a civil date, in 400-year eras of 146097 days starting in March.
  std::uint64_t z = days + 719468;
  std::uint64_t era = z / 146097;
  std::uint64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. For 2025-03-02, days is 20149, z 739617, era
  // 5, doe 9132 and yoe 9126 / 365 = 25; doy is then 1, mp 0, and the date comes out as day 2,
  // month 3, year 2025.
  std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Counting from March puts the leap day last in the year, and 153 is the length of each
  // five-month run from March. January and February belong to the next calendar year, hence the
  // added 1 below.
  std::uint64_t mp = (5 * doy + 2) / 153;
  unsigned day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  std::uint64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  if (year > 9999) year = 9999;  // four digits are all the format has room for
  // Fills the field from its last digit backwards, padding with zeros: 3 in width 2 becomes "03".
  auto put = [&](int at, unsigned v, int width) {
    for (int i = width - 1; i >= 0; --i, v /= 10) out[at + i] = static_cast<char>('0' + v % 10);
  };
  put(0, static_cast<unsigned>(year), 4);
  out[4] = '-';
  put(5, month, 2);
  out[7] = '-';
  put(8, day, 2);
  out[10] = 'T';
  put(11, static_cast<unsigned>(rem / 3600), 2);
  out[13] = ':';
  put(14, static_cast<unsigned>(rem / 60 % 60), 2);
  out[16] = ':';
  put(17, static_cast<unsigned>(rem % 60), 2);
  out[19] = 'Z';
  out[20] = '\0';
}

std::string utc_timestamp(std::uint64_t unix_ms) {
  char buf[21];
  utc_timestamp_to(unix_ms, buf);
  // Passes the length 20 so that the closing NUL stays out of the string.
  return std::string(buf, 20);
}

std::uint64_t monotonic_ns() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace quav
