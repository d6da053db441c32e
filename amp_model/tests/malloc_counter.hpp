#pragma once
// Counts every heap allocation of the test program while counting is on. Include from exactly
// one source file per test program: it replaces malloc and its kin. Not under the address
// sanitizer, which owns malloc itself (QUAV_COUNT_MALLOC is 0 there).
#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define QUAV_COUNT_MALLOC 0
#else
#define QUAV_COUNT_MALLOC 1
#endif

#if QUAV_COUNT_MALLOC
namespace quav::testing {
inline std::atomic<bool> g_counting{false};
inline std::atomic<long> g_allocations{0};
inline void note() {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace quav::testing

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void* malloc(size_t n) {
  quav::testing::note();
  return __libc_malloc(n);
}
void* calloc(size_t a, size_t b) {
  quav::testing::note();
  return __libc_calloc(a, b);
}
void* realloc(void* p, size_t n) {
  quav::testing::note();
  return __libc_realloc(p, n);
}
void* memalign(size_t a, size_t n) {
  quav::testing::note();
  return __libc_memalign(a, n);
}
void* aligned_alloc(size_t a, size_t n) {
  quav::testing::note();
  return __libc_memalign(a, n);
}
int posix_memalign(void** out, size_t a, size_t n) {
  quav::testing::note();
  *out = __libc_memalign(a, n);
  return *out ? 0 : 12;
}
}
#endif

