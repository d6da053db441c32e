#pragma once
// What the sounds loader and the drum-kit thread need of the audio output and the log, behind a
// small interface: the app implements it over its audio state (see `output_link`), tests with a
// fake.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "engine/command.hpp"

namespace quav::packs {

enum class LogLevel : std::uint8_t { Info, Warn, Error };
// (level, target, text)
using LogFn = std::function<void(LogLevel, std::string_view, std::string_view)>;

class EngineLink {
 public:
  virtual ~EngineLink() = default;

  // The running output's rate, read under the output lock; 0 when no device runs.
  virtual std::uint32_t sample_rate() = 0;

  enum class Push { Pushed, RateChanged, NoOutput, QueueFull, Superseded };
  // Holds the output lock throughout. Queues `command` (taking the command lock) only while the
  // output still runs at `rate` and `current()` holds; otherwise the command is dropped here.
  // `now` gets the running rate (0 when none).
  virtual Push push_for_rate(std::uint32_t rate, engine::EngineCommand command, const std::function<bool()>& current,
                             std::uint32_t* now) = 0;

  // Returns once the General-MIDI bank has loaded or failed, or after `timeout`.
  virtual void wait_for_gm_bank(std::chrono::milliseconds timeout) = 0;
};

}  // namespace quav::packs
