#pragma once
// A value behind a mutex that remembers when a holder unwound by exception while holding it.
#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

namespace quav {

// The text every caller answers with when it finds a lock poisoned.
inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

template <class T>
class Guarded {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          was_poisoned_(other.was_poisoned_),
          exceptions_at_lock_(other.exceptions_at_lock_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    ~Guard() {
      // A guard destroyed while an exception it did not see coming is in flight: its holder failed
      // halfway, so the value may be half changed.
      if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_lock_)
        owner_->poisoned_.store(true, std::memory_order_relaxed);
    }

    T* operator->() const { return &owner_->value_; }
    T& operator*() const { return owner_->value_; }
    // True when an earlier holder unwound while holding the lock (before this guard took it).
    bool poisoned() const { return was_poisoned_; }
    // For std::condition_variable waits on this lock.
    std::unique_lock<std::mutex>& native() { return lock_; }

   private:
    friend class Guarded;
    explicit Guard(Guarded* owner)
        : owner_(owner),
          lock_(owner->mu_),
          was_poisoned_(owner->poisoned_.load(std::memory_order_relaxed)),
          exceptions_at_lock_(std::uncaught_exceptions()) {}

    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    bool was_poisoned_;
    int exceptions_at_lock_;
  };

  Guarded() = default;
  template <class... A>
  explicit Guarded(std::in_place_t, A&&... args) : value_(std::forward<A>(args)...) {}
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Guard lock() { return Guard(this); }
  bool is_poisoned() const { return poisoned_.load(std::memory_order_relaxed); }
  // For a holder that has repaired the value.
  void clear_poison() { poisoned_.store(false, std::memory_order_relaxed); }

 private:
  std::mutex mu_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace quav
