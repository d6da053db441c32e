// Global allocation and lock hooks for the test binary: while a thread is marked as the
// audio thread, every operator new, malloc and mutex lock it makes is counted.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "engine/tests/support.hpp"

#if defined(__SANITIZE_THREAD__)
#define QUAV_HOOK_LIBC 0
#else
#define QUAV_HOOK_LIBC 1
#endif

namespace {
thread_local bool t_audio = false;
std::atomic<std::uint64_t> g_allocs{0};
std::atomic<std::uint64_t> g_locks{0};

bool trap_wanted() {
  static const bool trap = std::getenv("QUAV_TRAP_AUDIO_ALLOC") != nullptr;
  return trap;
}

void note_alloc() {
  if (!t_audio) return;
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  // Set QUAV_TRAP_AUDIO_ALLOC to stop in a debugger at the offending allocation.
  if (trap_wanted()) __builtin_trap();
}
}  // namespace

namespace quav::engine::testing {
void RealtimeCounters::mark_audio_thread(bool on) { t_audio = on; }
std::uint64_t RealtimeCounters::allocations() { return g_allocs.load(); }
std::uint64_t RealtimeCounters::locks() { return g_locks.load(); }
bool RealtimeCounters::counts_locks() { return QUAV_HOOK_LIBC; }
void RealtimeCounters::reset() {
  g_allocs = 0;
  g_locks = 0;
}
}  // namespace quav::engine::testing

void* operator new(std::size_t n) {
  note_alloc();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  note_alloc();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  note_alloc();
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  note_alloc();
  return std::malloc(n ? n : 1);
}
void* operator new(std::size_t n, std::align_val_t a) {
  note_alloc();
  std::size_t al = static_cast<std::size_t>(a);
  if (void* p = std::aligned_alloc(al, (n + al - 1) / al * al)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p) noexcept {
  if (p && t_audio) g_allocs.fetch_add(1, std::memory_order_relaxed);  // frees count too
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { operator delete(p); }

#if QUAV_HOOK_LIBC
// Lock calls go through the real functions, counted on the audio thread. (The thread
// sanitizer intercepts these itself, so its build leaves them alone.)
extern "C" {
int pthread_mutex_lock(pthread_mutex_t* m) {
  using Fn = int (*)(pthread_mutex_t*);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  if (t_audio) g_locks.fetch_add(1, std::memory_order_relaxed);
  return real(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) {
  using Fn = int (*)(pthread_mutex_t*);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pthread_mutex_trylock"));
  if (t_audio) g_locks.fetch_add(1, std::memory_order_relaxed);
  return real(m);
}
}
#endif

#if QUAV_HOOK_LIBC && !defined(__SANITIZE_ADDRESS__)
// malloc itself, for code that bypasses operator new.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void __libc_free(void*);
extern "C" {
void* malloc(std::size_t n) {
  note_alloc();
  return __libc_malloc(n);
}
void* calloc(std::size_t a, std::size_t b) {
  note_alloc();
  return __libc_calloc(a, b);
}
void* realloc(void* p, std::size_t n) {
  note_alloc();
  return __libc_realloc(p, n);
}
void free(void* p) {
  if (p && t_audio) g_allocs.fetch_add(1, std::memory_order_relaxed);
  __libc_free(p);
}
}
#endif
