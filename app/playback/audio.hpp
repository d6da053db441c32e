#pragma once
// The audio state as commands and threads reach it: the output port (the engine, its output and
// its command queue), the General-MIDI bank's status, and the threads that serve the output. The
// output commands live in audio.cpp beside it.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/playback/gm_bank.hpp"
#include "app/startup_settings.hpp"
#include "base/guarded.hpp"
#include "base/result.hpp"
#include "engine/command.hpp"
#include "engine/output/audio_output.hpp"

namespace quav::app {

class App;
struct Reports;

inline constexpr const char* kNoAudioOutput = "no audio output";
inline constexpr const char* kEngineQueueFull = "the engine's queue is full";

// What the opener answers when the run was given no engine to open.
inline constexpr const char* kNoEngine = "the audio engine was not started";

// An opened output. Never waits for the audio thread.
class AudioOutputPort {
 public:
  virtual ~AudioOutputPort() = default;
  // "{device} · {rate} Hz · buffer {frames}"
  virtual std::string description() const = 0;
  // The saved device's name when it is not connected and the default device plays instead.
  virtual std::optional<std::string> missing_device() const { return std::nullopt; }

  // The lock every producer of commands holds around its push.
  virtual std::mutex& command_lock() { return command_mutex_; }
  // Command lock held: queues the whole command, or answers why not (kEngineQueueFull when the
  // queue has no free slot). A refused command, and whatever it owns, is freed on the calling thread.
  virtual Status push_locked(engine::EngineCommand command) = 0;
  // The engine's output, null for a port that has none.
  virtual engine::output::AudioOutput* engine_output() { return nullptr; }
  // What setup logs once the output is open.
  virtual std::vector<engine::output::LogLine> opened_lines() const;

 private:
  std::mutex command_mutex_;
};

// The newest generation of piece that engine_load was given; older loads still being built are dropped.
struct PieceLoads {
  std::atomic<std::uint64_t> newest{0};
};

class Audio {
 public:
  // `port` is null when no output could be opened; then every engine command answers "no audio output".
  explicit Audio(std::unique_ptr<AudioOutputPort> port);
  ~Audio();
  Audio(const Audio&) = delete;
  Audio& operator=(const Audio&) = delete;

  // Set at start and never replaced; the port pointer below reads it without the lock.
  Guarded<std::unique_ptr<AudioOutputPort>> output;
  const std::shared_ptr<GmBankStatus> gm_bank_status = std::make_shared<GmBankStatus>();

  AudioOutputPort* port() const { return port_; }
  engine::output::AudioOutput* engine_output() const { return port_ ? port_->engine_output() : nullptr; }
  // The threads that serve the output; stopped and joined before the output goes.
  void adopt_thread(std::jthread thread) { threads_.push_back(std::move(thread)); }

 private:
  AudioOutputPort* port_ = nullptr;
  std::vector<std::jthread> threads_;
};

// Takes the command lock for one push; the command (and its object) is dropped when refused.
Status send_engine_command(Audio& audio, engine::EngineCommand command);

// The port over the real engine, opened on the saved choice in `saved_path` (if any).
Result<std::unique_ptr<AudioOutputPort>> open_engine_port(std::shared_ptr<audio_io::Backend> backend,
                                                          std::optional<std::filesystem::path> saved_path);
// The opener of a normal run: the environment's device layer and the user's configuration folder.
Result<std::unique_ptr<AudioOutputPort>> open_default_audio(const SavedOutput& saved);

// Setup: opens the output, logs it, notes it in the report context and, once an output is open,
// starts the General-MIDI bank loader and, with an engine, the position forwarder and the device
// watcher. The state is registered by the caller.
std::shared_ptr<Audio> open_audio_state(App& app, const std::shared_ptr<Reports>& reports);

}  // namespace quav::app
