#pragma once
// Position anchors (audio thread to control side) and the shared frame/wall-clock tie.
#include <atomic>
#include <cstdint>
#include <optional>

#include "engine/ring.hpp"

namespace quav::engine {

// The clock an anchor follows.
enum class AnchorSource : std::uint8_t { Piece = 0, Metronome = 1 };

struct PositionAnchor {
  std::uint64_t frame = 0;
  double scoreMs = 0;
  double scale = 1;
  double bpm = 0;
  double gapMs = 0;
  std::uint32_t latency = 0;
  std::uint32_t rate = 0;
  std::int32_t beat = -1;
  std::uint32_t countInBeat = 0;
  std::uint32_t bar = 0;
  AnchorSource source = AnchorSource::Piece;
  std::uint8_t playing = 0;
  std::uint8_t jump = 0;
  std::uint8_t onset = 0;
  std::uint8_t ended = 0;
};

using AnchorProducer = RingProducer<PositionAnchor>;
using AnchorConsumer = RingConsumer<PositionAnchor>;

// Written by the render period alone, read by the forwarder alone, under a sequence count.
class SharedClock {
 public:
  struct Reading {
    std::uint64_t frame;
    std::uint64_t nanos;
  };

  // Audio thread.
  void publish(std::uint64_t frame, std::uint64_t nanos) {
    const std::uint64_t s = sequence_.load(std::memory_order_relaxed);
    sequence_.store(s + 1, std::memory_order_relaxed);
    // Release stores: a reader that sees either new value also sees the odd sequence.
    frame_.store(frame, std::memory_order_release);
    nanos_.store(nanos, std::memory_order_release);
    sequence_.store(s + 2, std::memory_order_release);
  }

  // Control thread: nothing until the first publication.
  std::optional<Reading> read() const {
    for (;;) {
      const std::uint64_t s1 = sequence_.load(std::memory_order_acquire);
      if (s1 == 0) return std::nullopt;
      if (s1 & 1) continue;
      Reading r{frame_.load(std::memory_order_acquire), nanos_.load(std::memory_order_acquire)};
      if (sequence_.load(std::memory_order_relaxed) == s1) return r;
    }
  }
  std::uint64_t sequence() const { return sequence_.load(std::memory_order_acquire); }

 private:
  std::atomic<std::uint64_t> sequence_{0};
  std::atomic<std::uint64_t> frame_{0};
  std::atomic<std::uint64_t> nanos_{0};
};

}  // namespace quav::engine
