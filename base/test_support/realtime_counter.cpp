// The hooks behind realtime_counter.hpp.
//
// Heap: in a plain build this program's own malloc family and operator new/delete replace the C
// library's and forward to glibc's internal entry points (__libc_malloc and kin), so every call,
// also those made inside libstdc++ and glibc, passes here first. ASan owns the heap and must keep
// it: replacing malloc there would hide every allocation from it. So that build defines none of
// it and registers with the sanitizer's own allocator hooks instead, which see malloc and new
// alike.
//
// Locks: the pthread entry points are interposed by definition in the executable, which the
// dynamic linker binds ahead of libc for the program and every library it loads; each one counts
// and then calls the next definition (dlsym RTLD_NEXT): libc's, or ASan's interceptor in that
// build. Interposing pthread catches std::mutex,
// std::shared_mutex, std::condition_variable and raw pthread calls alike; wrapping the std types
// instead would miss locks taken inside libraries.
#include "base/test_support/realtime_counter.hpp"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_THREAD__)
#define QUAV_UNSUPPORTED_SANITIZER 1
#elif defined(__SANITIZE_ADDRESS__)
#define QUAV_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QUAV_UNSUPPORTED_SANITIZER 1
#elif __has_feature(address_sanitizer)
#define QUAV_SANITIZER_HEAP 1
#endif
#endif
#ifdef QUAV_UNSUPPORTED_SANITIZER
// TSan runs no allocator hooks for the aligned forms, and locks passed on from here escape its
// lock tracking: the counts would be short and its reports false.
#error "the real-time counter supports the plain and the ASan builds only"
#endif
#ifndef QUAV_SANITIZER_HEAP
#define QUAV_SANITIZER_HEAP 0
#endif

#if QUAV_SANITIZER_HEAP
// The sanitizer runtime's allocator interface; no header of GCC's declares it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                         void (*)(const volatile void*));
#endif

namespace {

// Initial-exec: the executable's static TLS block, which reading never allocates.
__attribute__((tls_model("initial-exec"))) thread_local int t_marks = 0;

std::atomic<std::uint64_t> g_allocations{0};
std::atomic<std::uint64_t> g_frees{0};
std::atomic<std::uint64_t> g_locks{0};
std::atomic<std::size_t> g_largest{0};
bool g_trap = false;

inline bool counting() { return t_marks > 0; }

inline void counted() {
  if (g_trap) __builtin_trap();
}

inline void note_allocation(std::size_t bytes) {
  if (!counting()) return;
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  std::size_t seen = g_largest.load(std::memory_order_relaxed);
  while (bytes > seen && !g_largest.compare_exchange_weak(seen, bytes, std::memory_order_relaxed)) {}
  counted();
}

inline void note_free(const volatile void* p) {
  if (!p || !counting()) return;
  g_frees.fetch_add(1, std::memory_order_relaxed);
  counted();
}

inline void note_lock() {
  if (!counting()) return;
  g_locks.fetch_add(1, std::memory_order_relaxed);
  counted();
}

#if QUAV_SANITIZER_HEAP
void on_sanitizer_malloc(const volatile void*, std::size_t bytes) { note_allocation(bytes); }
void on_sanitizer_free(const volatile void* p) { note_free(p); }
#endif

__attribute__((constructor)) void start_counter() {
  g_trap = std::getenv("QUAV_TRAP_REALTIME") != nullptr;
#if QUAV_SANITIZER_HEAP
  if (!__sanitizer_install_malloc_and_free_hooks(on_sanitizer_malloc, on_sanitizer_free)) std::abort();
#endif
}

// The definition after ours. `version` picks glibc's current one where an older one is kept
// for old binaries (the condition waits).
template <class Fn>
Fn next_definition(std::atomic<void*>& slot, const char* name, const char* version = nullptr) {
  void* p = slot.load(std::memory_order_acquire);
  if (!p) {
    // Looking a symbol up may allocate; that is the counter's doing, not the code under test's.
    const int marks = t_marks;
    t_marks = 0;
    if (version) p = dlvsym(RTLD_NEXT, name, version);
    if (!p) p = dlsym(RTLD_NEXT, name);
    t_marks = marks;
    if (!p) std::abort();
    slot.store(p, std::memory_order_release);
  }
  return reinterpret_cast<Fn>(p);
}

}  // namespace

namespace quav::test_support {

RealtimeCounts realtime_counts() { return {g_allocations.load(), g_frees.load(), g_locks.load(), g_largest.load()}; }

void reset_realtime_counts() {
  g_allocations = 0;
  g_frees = 0;
  g_locks = 0;
  g_largest = 0;
}

AudioThreadMark::AudioThreadMark() { ++t_marks; }
AudioThreadMark::~AudioThreadMark() { --t_marks; }

}  // namespace quav::test_support

// The pthread calls that take a lock or wait, each counted and passed on. A try_lock counts too:
// a lock the audio thread holds is one the control side may then wait on.
#define QUAV_COUNTED_PTHREAD(name, version, params, args)             \
  int name params {                                                   \
    note_lock();                                                      \
    static std::atomic<void*> next{nullptr};                          \
    return next_definition<int(*) params>(next, #name, version) args; \
  }

extern "C" {
QUAV_COUNTED_PTHREAD(pthread_mutex_lock, nullptr, (pthread_mutex_t * m), (m))
QUAV_COUNTED_PTHREAD(pthread_mutex_trylock, nullptr, (pthread_mutex_t * m), (m))
QUAV_COUNTED_PTHREAD(pthread_mutex_timedlock, nullptr, (pthread_mutex_t * m, const timespec* t), (m, t))
QUAV_COUNTED_PTHREAD(pthread_mutex_clocklock, nullptr, (pthread_mutex_t * m, clockid_t c, const timespec* t), (m, c, t))
QUAV_COUNTED_PTHREAD(pthread_rwlock_rdlock, nullptr, (pthread_rwlock_t * l), (l))
QUAV_COUNTED_PTHREAD(pthread_rwlock_wrlock, nullptr, (pthread_rwlock_t * l), (l))
QUAV_COUNTED_PTHREAD(pthread_rwlock_tryrdlock, nullptr, (pthread_rwlock_t * l), (l))
QUAV_COUNTED_PTHREAD(pthread_rwlock_trywrlock, nullptr, (pthread_rwlock_t * l), (l))
QUAV_COUNTED_PTHREAD(pthread_rwlock_timedrdlock, nullptr, (pthread_rwlock_t * l, const timespec* t), (l, t))
QUAV_COUNTED_PTHREAD(pthread_rwlock_timedwrlock, nullptr, (pthread_rwlock_t * l, const timespec* t), (l, t))
QUAV_COUNTED_PTHREAD(pthread_rwlock_clockrdlock, nullptr, (pthread_rwlock_t * l, clockid_t c, const timespec* t),
                     (l, c, t))
QUAV_COUNTED_PTHREAD(pthread_rwlock_clockwrlock, nullptr, (pthread_rwlock_t * l, clockid_t c, const timespec* t),
                     (l, c, t))
QUAV_COUNTED_PTHREAD(pthread_cond_wait, "GLIBC_2.3.2", (pthread_cond_t * cv, pthread_mutex_t* m), (cv, m))
QUAV_COUNTED_PTHREAD(pthread_cond_timedwait, "GLIBC_2.3.2",
                     (pthread_cond_t * cv, pthread_mutex_t* m, const timespec* t), (cv, m, t))
QUAV_COUNTED_PTHREAD(pthread_cond_clockwait, nullptr,
                     (pthread_cond_t * cv, pthread_mutex_t* m, clockid_t c, const timespec* t), (cv, m, c, t))
}

#if !QUAV_SANITIZER_HEAP

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t n) {
  note_allocation(n);
  return __libc_malloc(n);
}
void* calloc(std::size_t count, std::size_t n) {
  note_allocation(count * n);
  return __libc_calloc(count, n);
}
void* realloc(void* p, std::size_t n) {
  if (p && n == 0) {
    note_free(p);
  } else {
    note_allocation(n);
  }
  return __libc_realloc(p, n);
}
void free(void* p) {
  note_free(p);
  __libc_free(p);
}
void* memalign(std::size_t align, std::size_t n) {
  note_allocation(n);
  return __libc_memalign(align, n);
}
void* aligned_alloc(std::size_t align, std::size_t n) {
  note_allocation(n);
  return __libc_memalign(align, n);
}
int posix_memalign(void** out, std::size_t align, std::size_t n) {
  note_allocation(n);
  if (align % sizeof(void*) != 0 || (align & (align - 1)) != 0) return EINVAL;
  void* p = __libc_memalign(align, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
}

namespace {
void* new_or_null(std::size_t n, std::size_t align) noexcept {
  note_allocation(n);
  if (n == 0) n = 1;
  return align > alignof(std::max_align_t) ? __libc_memalign(align, n) : __libc_malloc(n);
}
void* new_or_throw(std::size_t n, std::size_t align) {
  for (;;) {
    if (void* p = new_or_null(n, align)) return p;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}
void release(void* p) noexcept {
  note_free(p);
  __libc_free(p);
}
constexpr std::size_t kPlain = 0;
std::size_t as_size(std::align_val_t a) { return static_cast<std::size_t>(a); }
}  // namespace

void* operator new(std::size_t n) { return new_or_throw(n, kPlain); }
void* operator new[](std::size_t n) { return new_or_throw(n, kPlain); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return new_or_null(n, kPlain); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return new_or_null(n, kPlain); }
void* operator new(std::size_t n, std::align_val_t a) { return new_or_throw(n, as_size(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return new_or_throw(n, as_size(a)); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return new_or_null(n, as_size(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return new_or_null(n, as_size(a));
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }

#endif
