#include "base/uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/clock.hpp"

namespace quav {

void random_bytes(void* out, std::size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Without randomness no id can be trusted to be unique; going on would corrupt records.
      std::abort();
    }
    p += got;
    n -= static_cast<std::size_t>(got);
  }
}

std::string format_uuid(const std::uint8_t (&b)[16]) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(kHex[b[i] >> 4]);
    s.push_back(kHex[b[i] & 0xF]);
  }
  return s;
}

std::string uuid_v4() {
  std::uint8_t b[16];
  random_bytes(b, sizeof b);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return format_uuid(b);
}

std::string UuidV7Generator::next(std::uint64_t unix_ms) {
  constexpr std::uint64_t kLoMask = (1ull << 62) - 1;
  constexpr std::uint64_t kHiMask = (1ull << 12) - 1;
  constexpr std::uint64_t kMsMask = (1ull << 48) - 1;
  std::uint64_t ms, hi, lo;
  {
    std::lock_guard<std::mutex> lock(mu_);
    unix_ms &= kMsMask;
    if (!started_ || unix_ms > last_ms_) {
      std::uint64_t r[2];
      random_bytes(r, sizeof r);
      last_ms_ = unix_ms;
      // Top bit of rand_a left clear so a burst within one millisecond has room to count up.
      rand_hi_ = r[0] & (kHiMask >> 1);
      rand_lo_ = r[1] & kLoMask;
      started_ = true;
    } else {
      // Same millisecond, or the clock stepped back: keep the last time and count the random part
      // up by a random step, so ids stay ordered and still hard to guess.
      std::uint32_t step;
      random_bytes(&step, sizeof step);
      std::uint64_t add = (step & 0xFFFFFu) + 1;
      rand_lo_ += add;
      if (rand_lo_ > kLoMask) {
        rand_lo_ &= kLoMask;
        if (++rand_hi_ > kHiMask) {
          // The 74-bit counter ran out within one millisecond: borrow the next one.
          last_ms_ = (last_ms_ + 1) & kMsMask;
          rand_hi_ = 0;
        }
      }
    }
    ms = last_ms_;
    hi = rand_hi_;
    lo = rand_lo_;
  }
  std::uint8_t b[16];
  for (int i = 0; i < 6; ++i) b[i] = static_cast<std::uint8_t>(ms >> (40 - 8 * i));
  b[6] = static_cast<std::uint8_t>(0x70 | (hi >> 8));
  b[7] = static_cast<std::uint8_t>(hi);
  b[8] = static_cast<std::uint8_t>(0x80 | (lo >> 56));
  for (int i = 9; i < 16; ++i) b[i] = static_cast<std::uint8_t>(lo >> (8 * (15 - i)));
  return format_uuid(b);
}

std::string uuid_v7() {
  static UuidV7Generator generator;
  return generator.next(now_unix_ms());
}

}  // namespace quav
