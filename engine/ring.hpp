#pragma once
// Bounded wait-free single-producer single-consumer ring with an exact capacity.
// A push past capacity fails and hands the element back untouched.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace quav::engine {

template <class T>
class SpscRing {
 public:
  // Control thread: the slots are allocated here, never later.
  explicit SpscRing(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity), slots_(new T[capacity_]) {}
  SpscRing(const SpscRing&) = delete;
  SpscRing& operator=(const SpscRing&) = delete;

  std::size_t capacity() const { return capacity_; }

  // Producer: empty optional on success, the element itself when the ring is full.
  std::optional<T> push(T&& item) {
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    const std::uint64_t head = head_.load(std::memory_order_acquire);
    if (tail - head >= capacity_) return std::optional<T>(std::move(item));
    slots_[tail % capacity_] = std::move(item);
    tail_.store(tail + 1, std::memory_order_release);
    return std::nullopt;
  }

  // Consumer: the oldest element without removing it, or null when empty.
  T* peek() {
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    if (tail_.load(std::memory_order_acquire) == head) return nullptr;
    return &slots_[head % capacity_];
  }

  // Consumer.
  std::optional<T> pop() {
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    if (tail_.load(std::memory_order_acquire) == head) return std::nullopt;
    std::optional<T> out(std::move(slots_[head % capacity_]));
    slots_[head % capacity_] = T{};  // drop moved-from state so owned objects never linger
    head_.store(head + 1, std::memory_order_release);
    return out;
  }

  // Fill level as the producer sees it (may lag pops).
  std::size_t producer_size() const {
    return static_cast<std::size_t>(tail_.load(std::memory_order_relaxed) - head_.load(std::memory_order_acquire));
  }
  // Fill level as the consumer sees it (may lag pushes).
  std::size_t consumer_size() const {
    return static_cast<std::size_t>(tail_.load(std::memory_order_acquire) - head_.load(std::memory_order_relaxed));
  }
  bool producer_full() const { return producer_size() >= capacity_; }

 private:
  const std::size_t capacity_;
  std::unique_ptr<T[]> slots_;
  alignas(64) std::atomic<std::uint64_t> head_{0};
  alignas(64) std::atomic<std::uint64_t> tail_{0};
};

// The two ends of one ring; each end is used by one thread at a time.
template <class T>
class RingProducer {
 public:
  RingProducer() = default;
  explicit RingProducer(std::shared_ptr<SpscRing<T>> ring) : ring_(std::move(ring)) {}
  std::optional<T> push(T&& item) { return ring_->push(std::move(item)); }
  std::size_t size() const { return ring_->producer_size(); }
  bool full() const { return ring_->producer_full(); }
  std::size_t capacity() const { return ring_->capacity(); }
  explicit operator bool() const { return ring_ != nullptr; }

 private:
  std::shared_ptr<SpscRing<T>> ring_;
};

template <class T>
class RingConsumer {
 public:
  RingConsumer() = default;
  explicit RingConsumer(std::shared_ptr<SpscRing<T>> ring) : ring_(std::move(ring)) {}
  T* peek() { return ring_->peek(); }
  std::optional<T> pop() { return ring_->pop(); }
  std::size_t size() const { return ring_->consumer_size(); }
  bool empty() const { return ring_->consumer_size() == 0; }
  explicit operator bool() const { return ring_ != nullptr; }

 private:
  std::shared_ptr<SpscRing<T>> ring_;
};

template <class T>
std::pair<RingProducer<T>, RingConsumer<T>> make_ring(std::size_t capacity) {
  auto ring = std::make_shared<SpscRing<T>>(capacity);
  return {RingProducer<T>(ring), RingConsumer<T>(ring)};
}

}  // namespace quav::engine
