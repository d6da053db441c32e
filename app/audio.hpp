#pragma once
// The audio state as the commands reach it: the producing end of the engine's command queue.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/guarded.hpp"
#include "base/result.hpp"

namespace quav::app {

inline constexpr const char* kNoAudioOutput = "no audio output";
inline constexpr const char* kEngineQueueFull = "the engine's queue is full";

// The fixed-size record the engine takes; kinds and fields as the engine defines them.
struct AudioCommand {
  std::uint8_t kind = 0;
  std::uint8_t arg = 0;
  std::uint32_t word = 0;
  std::uint64_t a = 0, b = 0, c = 0;
};

inline constexpr std::uint8_t kClearLoop = 11;
inline constexpr std::uint8_t kSetClickGain = 17;
inline constexpr std::uint8_t kMetronomeStop = 23;

// An opened output: the engine behind it and its command queue. Never waits for the audio thread.
class AudioOutputPort {
 public:
  virtual ~AudioOutputPort() = default;
  // False when the queue has no free slot.
  virtual bool try_push(const AudioCommand& command) = 0;
  // "{device} · {rate} Hz · buffer {frames}"
  virtual std::string description() const = 0;
  // The saved device's name when it is not connected and the default device plays instead.
  virtual std::optional<std::string> missing_device() const { return std::nullopt; }
};

struct Audio {
  explicit Audio(std::unique_ptr<AudioOutputPort> port) : output(std::move(port)) {}
  Guarded<std::unique_ptr<AudioOutputPort>> output;  // null when no output could be opened
};

Status send_engine_command(Audio& audio, const AudioCommand& command);

// The output of this build: there is no engine to open.
inline constexpr const char* kNoEngine = "the audio engine is not available in this build";

}  // namespace quav::app
