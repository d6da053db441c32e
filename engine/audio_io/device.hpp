#pragma once
// The audio device layer: device lists, the default output and input, output streams with a
// real-time render callback, capture streams with a real-time data callback, and change
// notification. Backends: PulseAudio and null.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "engine/audio_io/priority.hpp"
#include "engine/audio_io/stream_rest.hpp"

namespace quav::audio_io {

enum class SampleFormat : std::uint8_t {
  I8,
  I16,
  I24,
  I32,
  I64,
  U8,
  U16,
  U24,
  U32,
  U64,
  F32,
  F64,
  DsdU8,
  DsdU16,
  DsdU32,
};
std::string_view sample_format_name(SampleFormat f);

struct DeviceInfo {
  std::string id;    // backend prefix, a colon, the system's own name; compared byte for byte
  std::string name;  // for people; the id when the system gives no description
  bool output = false;
  bool input = false;
  bool monitor = false;  // an input that hears an output device; listed after the microphones
};

// What the device plays natively, and whether the layer converts a float stream to it.
struct DeviceFormat {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
  bool converts_float = true;
};

struct StreamConfig {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::optional<std::uint32_t> buffer_frames;  // none: the system's size
  // When given, the stream stops feeding its device while the source asks it to rest (streams
  // of backends without a way to rest keep rendering).
  std::shared_ptr<StreamRest> rest = nullptr;
};

// Monotonic instants (ns) of one buffer: when the callback runs, when its first frame is heard.
struct BufferTiming {
  std::int64_t callback_ns = 0;
  std::int64_t play_ns = 0;
  bool after_rest = false;  // the first buffer after the stream rested
};

enum class StreamErrorKind : std::uint8_t {
  Underrun,
  Overrun,  // capture data was lost: the discontinuity notice, not a failure of the stream
  RouteChanged,
  DeviceNotAvailable,
  StreamInvalidated,
  ServerFailure,
  Other,
};

struct StreamError {
  StreamErrorKind kind = StreamErrorKind::Other;
  std::string_view message;  // static text: the error path must not allocate
};

// Render thread: fill `frames` interleaved float frames of `channels` each. Must not block.
using DataCallback = std::function<void(float* out, std::size_t frames, std::uint16_t channels, const BufferTiming&)>;
// Capture thread: `count` interleaved float samples just recorded. Must not block.
using CaptureCallback = std::function<void(const float* samples, std::size_t count)>;
// Render, capture or backend thread.
using ErrorCallback = std::function<void(const StreamError&)>;

enum class LogLevel : std::uint8_t { Error, Warn, Info, Debug };
using LogFn = std::function<void(LogLevel, std::string_view)>;

class OutputStream {
 public:
  virtual ~OutputStream() = default;
  // Starts the render thread.
  virtual Status play() = 0;
  // The stream's buffer size in frames, as the system set it.
  virtual std::uint32_t buffer_frames() const = 0;
  // Stops the render thread, waits for it and releases the stream. Idempotent.
  virtual void close() = 0;
};

class InputStream {
 public:
  virtual ~InputStream() = default;
  // Starts capture: from now on the data callback runs on the layer's capture thread.
  virtual Status start() = 0;
  // Stops capture, waits for the capture thread and releases the stream. Idempotent.
  virtual void close() = 0;
};

inline constexpr std::string_view kNoInput = "Device does not support input";

class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::string_view name() const = 0;
  // Every device of both directions, in the system's order.
  virtual Result<std::vector<DeviceInfo>> list_devices() = 0;
  // The system's default output device, if any.
  virtual std::optional<DeviceInfo> default_output() = 0;
  virtual Result<DeviceFormat> output_format(const std::string& id) = 0;
  // Buffer sizes in frames the device takes; empty when the system alone decides.
  virtual std::vector<std::uint32_t> buffer_choices(const std::string& id) = 0;
  virtual Result<std::unique_ptr<OutputStream>> open_output(const std::string& id, const StreamConfig& config,
                                                            DataCallback data, ErrorCallback error) = 0;
  // The system's default input device, if any.
  virtual std::optional<DeviceInfo> default_input() { return std::nullopt; }
  // What a capture stream of the device records by default.
  virtual Result<DeviceFormat> input_format(const std::string&) { return err(std::string(kNoInput)); }
  // A capture stream of interleaved floats at the config's rate and channel count, not started.
  virtual Result<std::unique_ptr<InputStream>> open_input(const std::string&, const StreamConfig&, CaptureCallback,
                                                          ErrorCallback) {
    return err(std::string(kNoInput));
  }
  // `listener` is called (from any thread) whenever devices or the default change; it must
  // only signal, never call back into the backend. Answers a key for removing it.
  virtual int add_change_listener(std::function<void()> listener) = 0;
  // Whether the listeners hear every change while the backend is connected, so that nobody
  // needs to look for changes on a timer.
  virtual bool tells_changes() const { return false; }
  virtual void remove_change_listener(int key) = 0;
};

// The layer's error when no backend could be reached at all.
inline constexpr std::string_view kNoAudioServer = "no audio server could be reached";

struct BackendChoice {
  // "pulse", "null" or empty for the environment's choice ($QUAV_AUDIO_BACKEND, else "pulse").
  std::string name;
  LogFn log;
};

// The PulseAudio backend connected to the server, or the null backend when asked for.
// Fails with a clear text when the server cannot be reached; the caller runs without sound.
Result<std::unique_ptr<Backend>> open_backend(const BackendChoice& choice);

// Render thread, before it renders: raises the calling thread's priority as far as the system
// allows (see priority.hpp) and logs what it got whenever that differs from the last line logged.
// Ordinary priority never counts as a stream error.
RenderPriority raise_render_priority(const LogFn& log);
// For tests: the next requests behave as if the system refused every one.
void refuse_render_priority_for_tests(bool refuse);

std::int64_t monotonic_ns();

}  // namespace quav::audio_io
