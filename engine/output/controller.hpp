#pragma once
// The record that owns the engine's output stream, and its life cycle: start, stop, the
// user's choice, the fallback when the device in use is lost, and the stream's errors.
// Callers serialise every member call with one mutex of their own (the output lock).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/audio_io/device.hpp"
#include "engine/engine.hpp"
#include "engine/output/devices.hpp"

namespace quav::engine::output {

// Wakes the device watcher at once when a stream reports trouble.
struct WatcherWake {
  std::mutex mutex;
  std::condition_variable cv;
  bool flag = false;
  void wake() {
    {
      std::lock_guard lock(mutex);
      flag = true;
    }
    cv.notify_all();
  }
};

// What the output layer counts beside the render period's own statistics; lock-free.
struct StreamExtras {
  std::atomic<std::uint64_t> latency_frames{0};
  std::atomic<std::uint64_t> underruns{0};
  std::atomic<std::uint64_t> other_errors{0};
  std::atomic<std::uint8_t> stream_flag{0};  // 2: the stream asks to be replaced
};

struct ActiveOutput {
  std::string id;
  std::string name;
  std::vector<std::uint32_t> buffer_choices;
  std::optional<std::uint32_t> fixed_buffer_frames;  // set when a chosen buffer size was applied
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

enum class AudioErrorKind : std::uint8_t { NoDevice, UnsupportedSampleFormat, Device };

struct AudioError {
  AudioErrorKind kind = AudioErrorKind::Device;
  audio_io::SampleFormat format = audio_io::SampleFormat::F32;
  std::string device_text;
  std::string text() const;
  static AudioError no_device() { return {AudioErrorKind::NoDevice, {}, {}}; }
  static AudioError device(std::string t) { return {AudioErrorKind::Device, {}, std::move(t)}; }
};

enum class NoticeKind : std::uint8_t {
  Lost = 1,
  MovedTo = 2,
  // The device would not open; `detail` is the layer's text. The output went to the default.
  OpenFailed = 3,
  // The chosen buffer size was not taken; the stream runs at the system's size.
  BufferNotTaken = 4,
};

struct OutputNotice {
  NoticeKind kind = NoticeKind::Lost;
  DeviceId device;
  std::string detail;
  std::optional<std::uint32_t> buffer_frames;
  // The log line this notice stands for.
  std::string text() const;
};

// The engine's snapshot of the output.
struct EngineOutputStatus {
  std::vector<std::uint32_t> buffer_choices;
  std::optional<DeviceId> in_use;
  std::optional<DeviceId> missing;
  std::optional<std::uint32_t> buffer_frames;
  double latency_ms = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// How long the output stays silent, with nothing playing, before its stream rests.
inline constexpr double kRestAfterSeconds = 2.0;

// The buffer size asked for when the user never chose one.
inline constexpr std::uint32_t kDefaultBufferFrames = 128;

struct OutputChoice {
  std::optional<DeviceId> device;
  std::optional<std::uint32_t> buffer_frames;
};

class OutputController {
 public:
  OutputController(std::shared_ptr<audio_io::Backend> backend, Engine& engine, OutputChoice choice,
                   audio_io::LogFn log = {});
  ~OutputController();
  OutputController(const OutputController&) = delete;
  OutputController& operator=(const OutputController&) = delete;

  // Opens a stream on `device` (found by the device functions), shown as `identity`.
  // Buffer-size fallbacks are added to `notices` when given.
  Result<void, AudioError> start_output(const DeviceId& device, const DeviceId& identity,
                                        std::vector<OutputNotice>* notices = nullptr);
  // Closes the running stream, if any; no period of it runs after this returns.
  void stop_output();
  // Applies the user's choice. A chosen device that will not open falls back to the default.
  std::vector<OutputNotice> choose_output(const OutputChoice& choice);
  // The device in use is gone: pause, then play on the system default if there is one.
  OutputNotice restart_output(const DeviceId& lost);

  EngineOutputStatus output_status() const;
  // Reads and clears the stream flag (2 = the stream reported an error that calls for a new one).
  std::uint8_t take_stream_flag() { return extras_->stream_flag.exchange(0); }

  const std::optional<ActiveOutput>& active() const { return active_; }
  const OutputChoice& choice() const { return choice_; }
  bool stream_running() const { return stream_ != nullptr; }
  std::vector<DeviceId>& seen_devices() { return seen_; }
  audio_io::Backend& backend() { return *backend_; }
  std::shared_ptr<audio_io::Backend> shared_backend() const { return backend_; }
  const std::shared_ptr<WatcherWake>& wake() const { return wake_; }
  const std::shared_ptr<StreamExtras>& extras() const { return extras_; }
  // Shared by every stream this controller opens: the commands' bell wakes whichever runs.
  const std::shared_ptr<audio_io::StreamRest>& rest() const { return rest_; }
  EngineBlock& block() { return *block_; }
  // A device that listed but would not open; not tried again until the device list changes
  // or the user chooses anew, so that retries never interrupt the output that does play.
  const std::optional<std::string>& refused() const { return refused_; }
  void set_refused(std::optional<std::string> id) { refused_ = std::move(id); }

 private:
  std::shared_ptr<audio_io::Backend> backend_;
  std::shared_ptr<EngineBlock> block_;
  std::shared_ptr<SharedClock> clock_;
  std::shared_ptr<StreamStats> stats_;
  std::shared_ptr<StreamExtras> extras_ = std::make_shared<StreamExtras>();
  std::shared_ptr<WatcherWake> wake_ = std::make_shared<WatcherWake>();
  std::shared_ptr<audio_io::StreamRest> rest_ = std::make_shared<audio_io::StreamRest>();
  audio_io::LogFn log_;
  std::unique_ptr<audio_io::OutputStream> stream_;
  std::vector<DeviceId> seen_;
  std::optional<ActiveOutput> active_;
  OutputChoice choice_;
  std::optional<std::string> refused_;
};

// The stream's error handler, as the device layer calls it on its own threads.
void on_stream_error(StreamExtras& extras, WatcherWake& wake, const audio_io::StreamError& error);

// Control thread, engine block locked: applies every queued command.
void drain_to_empty(EngineState& state);

}  // namespace quav::engine::output
