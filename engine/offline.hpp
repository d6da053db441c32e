#pragma once
// Drives the engine without a device: push commands, render periods of chosen lengths at
// chosen stream instants, and collect the audio and the anchors.
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/control.hpp"
#include "engine/engine.hpp"

namespace quav::engine {

struct EngineState;

class OfflineRenderer {
 public:
  // The wall clock starts at `wall_start_ns` and follows the stream instants.
  explicit OfflineRenderer(std::uint32_t rate = 48000, std::uint16_t channels = 2,
                           const std::vector<ShippedBeat>* beats = nullptr,
                           std::int64_t wall_start_ns = 1'700'000'000'000'000'000);

  // The command handed back when the ring is full.
  std::optional<EngineCommand> push(EngineCommand command);
  Status send(EngineCommand command) { return send_engine_command(&engine_.control, std::move(command)); }

  // Renders one period of `frames` frames. The callback instant defaults to the frames
  // rendered so far; the play instant is `latency_frames` after it.
  void period(std::size_t frames, std::optional<std::int64_t> callback_ns = std::nullopt,
              std::uint32_t latency_frames = 0);
  // Renders `total` frames in periods of `period_frames`.
  void render(std::size_t total, std::size_t period_frames);

  // Pops anchors (and frees retired objects) into `anchors` and `entries`.
  void collect();

  std::uint32_t rate() const { return rate_; }
  std::uint16_t channels() const { return channels_; }
  std::uint64_t frames_rendered() const { return frames_rendered_; }
  EngineState& state();
  Engine& engine() { return engine_; }
  // Skips collecting audio (benchmarks).
  void keep_audio(bool keep) { keep_audio_ = keep; }

  std::vector<float> audio;  // interleaved
  std::vector<PositionAnchor> anchors;
  std::vector<AnchorEntry> entries;

 private:
  static std::int64_t wall_now(void* self);

  std::uint32_t rate_;
  std::uint16_t channels_;
  Engine engine_;
  std::optional<RenderCallback> callback_;
  std::int64_t wall_start_ns_;
  std::int64_t current_instant_ns_ = 0;
  std::uint64_t frames_rendered_ = 0;
  std::vector<float> buffer_;
  bool keep_audio_ = true;
};

}  // namespace quav::engine
