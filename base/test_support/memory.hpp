#pragma once
// What a call costs in memory: the largest single allocation it makes on the calling thread
// (through the real-time counter, which the test program links) and how far it raises the
// process's peak resident memory.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include "base/test_support/realtime_counter.hpp"

namespace quav::test_support {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizedHeap = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitizedHeap = true;
#else
inline constexpr bool kSanitizedHeap = false;
#endif
#else
inline constexpr bool kSanitizedHeap = false;
#endif

// How many items a large test file holds: fewer under the sanitizer, where each costs far more time.
inline constexpr int kLargeCount = kSanitizedHeap ? 1'000'000 : 4'000'000;

struct MemoryUse {
  std::size_t largest_allocation = 0;  // bytes
  // Bytes; none where the peak cannot be reset, and under the address sanitizer, whose shadow
  // memory and quarantine would count (a bound then checks `value_or(0)`).
  std::optional<std::uint64_t> peak_growth;
};

// A "Vm...:" line of /proc/self/status, in bytes.
inline std::optional<std::uint64_t> vm_bytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field)) return std::stoull(line.substr(field.size())) * 1024;
  return std::nullopt;
}

template <class F>
MemoryUse memory_use(F&& f) {
  // Writing 5 sets the peak back to the memory resident now.
  bool reset = false;
  if (!kSanitizedHeap) {
    if (std::FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
      reset = std::fputs("5", clear) >= 0;
      reset = std::fclose(clear) == 0 && reset;
    }
  }
  const auto before = vm_bytes("VmRSS:");
  reset_realtime_counts();
  {
    AudioThreadMark counted;
    f();
  }
  MemoryUse use;
  use.largest_allocation = realtime_counts().largest_allocation;
  const auto peak = vm_bytes("VmHWM:");
  if (reset && before && peak) use.peak_growth = *peak > *before ? *peak - *before : 0;
  return use;
}

}  // namespace quav::test_support
