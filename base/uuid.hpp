#pragma once
// Random bytes and UUIDs, lower-case and hyphenated (8-4-4-4-12).
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace quav {

// Fills the buffer from the kernel's random source (getrandom); never returns fewer bytes.
void random_bytes(void* out, std::size_t n);

std::string uuid_v4();
// Time-ordered: each id from this process sorts after the one before it, even within one
// millisecond or when the wall clock steps back.
std::string uuid_v7();

// The state behind uuid_v7(), with the clock given by the caller.
class UuidV7Generator {
 public:
  std::string next(std::uint64_t unix_ms);

 private:
  std::mutex mu_;
  std::uint64_t last_ms_ = 0;
  // The 74 bits after the version and variant: 12 of rand_a, then 62 of rand_b.
  std::uint64_t rand_hi_ = 0;  // top 12 bits used
  std::uint64_t rand_lo_ = 0;  // low 62 bits used
  bool started_ = false;
};

// Formats 16 bytes as a UUID text.
std::string format_uuid(const std::uint8_t (&bytes)[16]);

}  // namespace quav
