#pragma once
// The output side of the app's audio state: the engine, its output controller behind the
// output lock, the command ring's ends behind the command lock, and the saved choice.
// Whoever needs both locks takes the output lock first.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/beat.hpp"
#include "engine/engine.hpp"
#include "engine/output/controller.hpp"
#include "engine/output/saved.hpp"

namespace quav::engine::output {

class AudioOutput {
 public:
  struct Options {
    std::shared_ptr<audio_io::Backend> backend;
    std::optional<std::filesystem::path> saved_path;  // none: the choice is neither read nor written
    const std::vector<ShippedBeat>* beats = nullptr;  // default: the shipped beats
    audio_io::LogFn log;
  };

  // Reads the saved choice and opens the output on it, else on the system default. Notices
  // (a chosen device that would not open, a buffer size not taken) go to `notices`.
  static Result<std::unique_ptr<AudioOutput>, AudioError> open(Options options,
                                                               std::vector<OutputNotice>* notices = nullptr);
  ~AudioOutput();

  // What one of the choose calls did; the caller notes, logs and emits after it returns.
  struct Change {
    OutputStatus status;
    EngineOutputStatus snapshot;  // for the output description
    std::vector<OutputNotice> notices;
  };
  Change choose_device(std::optional<DeviceId> device);
  Change choose_latency(std::uint32_t buffer_frames);
  OutputStatus status();
  EngineOutputStatus snapshot();

  // The running output's rate, 0 when none runs (output lock taken here).
  std::uint32_t sample_rate();

  // Queues a command (command lock taken here).
  Status send(EngineCommand command);

  enum class PushOutcome { Pushed, RateChanged, NoOutput, QueueFull };
  // For objects built for a rate: queues the command only while the output still runs at
  // `rate` (output lock, then command lock). Otherwise the command is dropped here and
  // `current_rate` tells the rate to build for next.
  PushOutcome push_for_rate(std::uint32_t rate, EngineCommand command, std::uint32_t* current_rate = nullptr);

  std::mutex& output_lock() { return output_mutex_; }
  std::mutex& command_lock() { return command_mutex_; }
  OutputController& controller() { return *controller_; }  // output lock held
  ControlEnds& control() { return engine_.control; }       // command lock held
  const std::shared_ptr<SharedClock>& clock() const { return engine_.clock; }
  const std::shared_ptr<WatcherWake>& wake() const { return controller_->wake(); }
  const std::shared_ptr<audio_io::StreamRest>& rest() const { return controller_->rest(); }
  const std::optional<std::filesystem::path>& saved_path() const { return saved_path_; }
  Engine& engine() { return engine_; }

 private:
  AudioOutput() = default;
  Change apply_choice(const OutputChoice& choice);

  std::mutex output_mutex_;
  std::mutex command_mutex_;
  Engine engine_;
  std::unique_ptr<OutputController> controller_;
  std::optional<std::filesystem::path> saved_path_;
  std::uint32_t buffer_frames_ = kDefaultBufferFrames;
};

struct LogLine {
  audio_io::LogLevel level = audio_io::LogLevel::Info;
  std::string text;
  bool operator==(const LogLine&) const = default;
};

// What setup logs once the output is open: the fallback notices, "the chosen output {} is not
// connected" when the choice is missing, then "audio output {description}".
std::vector<LogLine> opened_log_lines(const EngineOutputStatus& snapshot, const std::vector<OutputNotice>& notices);
// What a choose command logs after its change: the fallback notices (moves are not logged
// there), then "audio output {description}".
std::vector<LogLine> chosen_log_lines(const AudioOutput::Change& change);
// The text setup logs when no output could be opened.
std::string open_failure_text(const AudioError& error);

}  // namespace quav::engine::output
