#pragma once
// The capture queue: a bounded wait-free single-producer single-consumer ring of float samples
// with an exact capacity. The capture callback writes, the listener reads; both ends hold the
// ring, so it is freed by whichever lets go last.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace quav::tuner {

class SampleQueue {
 public:
  // Allocates the whole ring here, never later. A capacity of 0 is refused by the caller.
  explicit SampleQueue(std::size_t capacity) : capacity_(capacity), data_(new float[capacity]) {}
  SampleQueue(const SampleQueue&) = delete;
  SampleQueue& operator=(const SampleQueue&) = delete;

  std::size_t capacity() const { return capacity_; }

  // Producer: room for this many samples now.
  std::size_t free_space() const {
    return capacity_ -
           static_cast<std::size_t>(tail_.load(std::memory_order_relaxed) - head_.load(std::memory_order_acquire));
  }

  // Producer: copies `n` samples (at most free_space()) in up to two pieces and publishes them.
  void push(const float* samples, std::size_t n) {
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t at = static_cast<std::size_t>(tail % capacity_);
    const std::size_t first = std::min(n, capacity_ - at);
    std::memcpy(data_.get() + at, samples, first * sizeof(float));
    std::memcpy(data_.get(), samples + first, (n - first) * sizeof(float));
    tail_.store(tail + n, std::memory_order_release);
  }

  // Consumer: hands every sample available now to `take` (as one or two contiguous pieces, in
  // order), then releases them to the producer. Answers how many there were.
  template <class Take>
  std::size_t drain(Take&& take) {
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    const auto n = static_cast<std::size_t>(tail_.load(std::memory_order_acquire) - head);
    if (n == 0) return 0;
    const std::size_t at = static_cast<std::size_t>(head % capacity_);
    const std::size_t first = std::min(n, capacity_ - at);
    take(data_.get() + at, first);
    if (n > first) take(data_.get(), n - first);
    head_.store(head + n, std::memory_order_release);
    return n;
  }

 private:
  const std::size_t capacity_;
  std::unique_ptr<float[]> data_;
  alignas(64) std::atomic<std::uint64_t> head_{0};
  alignas(64) std::atomic<std::uint64_t> tail_{0};
};

}  // namespace quav::tuner
