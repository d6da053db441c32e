#pragma once
// The engine block, its creation with its rings, and the render callback.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/anchor.hpp"
#include "engine/beat.hpp"
#include "engine/command.hpp"

namespace quav::engine {

struct EngineState;

// Counters the render callback keeps for the output's status; lock-free.
struct StreamStats {
  std::atomic<std::uint64_t> callbacks{0};
  std::atomic<std::uint64_t> max_frames{0};
  std::atomic<std::uint64_t> last_frames{0};
  std::atomic<std::uint64_t> max_interval_ns{0};
  std::atomic<std::uint64_t> late{0};
  std::atomic<std::int64_t> last_period_wall_ns{0};
};

// The engine state behind a try-lockable lock made of one atomic flag, so the render
// thread's try-lock makes no system call.
class EngineBlock {
 public:
  explicit EngineBlock(std::unique_ptr<EngineState> state);
  ~EngineBlock();
  // Audio thread: takes the block only if it is free.
  bool try_lock() { return !locked_.exchange(true, std::memory_order_acquire); }
  // Control thread only: waits until the render period lets go.
  void lock();
  // No wake-up call: waking a waiter could take a lock on the render thread.
  void unlock() { locked_.store(false, std::memory_order_release); }
  EngineState& state() { return *state_; }

 private:
  std::atomic<bool> locked_{false};
  std::unique_ptr<EngineState> state_;
};

// Rung on the control side after each command is queued, so that an output at rest renders again.
struct CommandBell {
  virtual ~CommandBell() = default;
  virtual void ring() = 0;
};

// What the control side keeps: the producer of commands, the consumers of anchors and
// retired objects (all used under the audio state's mutex), and the bell of a resting output.
struct ControlEnds {
  CommandProducer commands;
  AnchorConsumer anchors;
  RetireConsumer retired;
  std::shared_ptr<CommandBell> bell;
};

struct Engine {
  std::shared_ptr<EngineBlock> block;
  std::shared_ptr<SharedClock> clock;
  std::shared_ptr<StreamStats> stats;
  ControlEnds control;
};

// The fallback drum sound per key when no kit is loaded.
std::array<std::pair<bool, std::uint8_t>, 128> default_drum_key_map();

// Control thread: builds the engine for a device's rate and channel count. `beats` must
// outlive the engine (the shipped list lives as long as the process).
Engine create_engine(std::uint32_t rate, std::uint16_t channels, const std::vector<ShippedBeat>& beats);

// Monotonic stream instants of one buffer, in nanoseconds.
struct StreamTiming {
  std::int64_t callback_ns = 0;
  std::int64_t play_ns = 0;
};

// The wall clock the render period reads: nanoseconds since the Unix epoch, negative before 1970.
struct WallClock {
  std::int64_t (*now)(void* context) = nullptr;
  void* context = nullptr;
  std::int64_t read() const;
};

// The render callback's own context; one per output stream.
// The output level below which a buffer counts as silent (-120 dBFS).
inline constexpr float kQuietPeak = 1e-6f;

class RenderCallback {
 public:
  // Control thread, when an output stream opens.
  RenderCallback(std::shared_ptr<EngineBlock> block, std::shared_ptr<SharedClock> clock,
                 std::shared_ptr<StreamStats> stats, double rate, std::uint16_t channels, WallClock wall = {});
  // Audio thread: fills all `samples` interleaved floats of the buffer.
  void render(float* out, std::size_t samples, const StreamTiming& timing);
  // Audio thread, between buffers: frames rendered in a row while nothing played, nothing was
  // due to start and the output stayed silent; the stream may rest once there are enough.
  std::uint64_t quiet_frames() const { return quiet_frames_; }
  // Audio thread: the stream rested, so the time since the previous buffer is no stall.
  void forget_previous_buffer() {
    previous_callback_.reset();
    previous_wall_.reset();
  }

 private:
  // What one buffer tells of the stream.
  struct BufferTiming {
    std::size_t frames = 0;          // at the stream's channel count
    std::uint32_t latency = 0;       // frames from the callback to the buffer being heard
    std::optional<double> interval;  // seconds since the previous callback
  };
  struct WallReading {
    std::int64_t ns = 0;
    std::optional<double> elapsed;  // seconds since the previous period's reading
  };
  // Audio thread, before the lock: the stream statistics and this buffer's timing.
  BufferTiming count_buffer(std::size_t samples, const StreamTiming& timing);
  // Audio thread, before the lock: the wall clock, also kept for the output's status.
  WallReading read_wall_clock();
  // Audio thread, engine block locked: a stall of a second or more pauses whatever plays,
  // with the gap in its anchor.
  void pause_after_stream_gap(EngineState& s, const BufferTiming& buffer, const WallReading& wall) const;

  std::shared_ptr<EngineBlock> block_;
  std::shared_ptr<SharedClock> clock_;
  std::shared_ptr<StreamStats> stats_;
  double rate_;
  std::uint16_t channels_;
  WallClock wall_;
  std::optional<std::int64_t> previous_callback_;
  std::optional<std::int64_t> previous_wall_;
  std::int64_t latest_play_ = 0;
  std::uint64_t quiet_frames_ = 0;
};

// Control thread, engine block locked: applies every queued command, destroying a parked
// object whenever one holds the queue back.
void drain_commands_to_empty(EngineState& state);

// Control thread, engine block locked: brings the engine to a stream's rate and channel
// count (also when nothing changed), rebuilding what depends on the rate.
void reconfigure(EngineState& state, std::uint32_t rate, std::uint16_t channels);

}  // namespace quav::engine
