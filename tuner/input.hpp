#pragma once
// The input side of the tuner: lists the capture devices and, on every pass of the tuner
// thread, opens, keeps, restarts or closes the capture input to match what should be heard.
// An open input is a capture stream, the queue its data callback fills, and a listener.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/audio_io/device.hpp"
#include "tuner/listener.hpp"
#include "tuner/state.hpp"

namespace quav::tuner {

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// A listed capture device with what the layer said of it.
struct ListedInput {
  InputDevice device;
  audio_io::DeviceInfo info;
};

// The capture devices in the layer's order; empty when there is no layer or it cannot list.
std::vector<ListedInput> list_input_devices(audio_io::Backend* backend);
std::vector<InputDevice> input_device_list(audio_io::Backend* backend);

struct InputEvent {
  enum class Kind : std::uint8_t { ListeningOn, ListeningEnded, Lost, ListeningAnew, CouldNotOpen };
  Kind kind = Kind::ListeningOn;
  InputDevice device;
  std::string error;  // CouldNotOpen only
  bool operator==(const InputEvent&) const = default;
};

struct CaptureCounters {
  std::atomic<std::uint64_t> delivered{0};
  std::atomic<std::uint64_t> dropped{0};
};

// Capture thread: copies the whole frames that fit into the queue (a trailing partial frame is
// ignored) and counts the frames delivered and dropped. Never blocks, allocates or waits.
audio_io::CaptureCallback capture_callback(std::shared_ptr<SampleQueue> queue,
                                           std::shared_ptr<CaptureCounters> counters, std::uint16_t channels);
// Every stream error but the discontinuity notice asks for a restart.
audio_io::ErrorCallback capture_error_callback(std::shared_ptr<std::atomic<bool>> restart);

// The queue's size in samples: a quarter of a second, at least one frame.
std::size_t capture_queue_capacity(std::uint32_t rate, std::uint16_t channels);

class InputState {
 public:
  InputState(std::shared_ptr<audio_io::Backend> backend, ReadingSink reading_sink,
             SteadyClock clock = &std::chrono::steady_clock::now);
  ~InputState();
  InputState(const InputState&) = delete;
  InputState& operator=(const InputState&) = delete;

  // Tuner thread, under the tuner's shared lock: refreshes the device list and makes the open
  // input match; answers what happened, in order.
  std::vector<InputEvent> reconcile(bool listen, const std::optional<std::string>& chosen_id);
  TunerStatus status() const;
  const std::vector<InputDevice>& devices() const { return devices_; }
  audio_io::Backend* backend() const { return backend_.get(); }
  const ReadingSink& reading_sink() const { return reading_sink_; }

  // Frames the open input's callback delivered and dropped so far.
  struct Figures {
    std::uint64_t delivered = 0;
    std::uint64_t dropped = 0;
  };
  std::optional<Figures> figures() const;

 private:
  struct OpenInput;
  struct OpenFailure {
    InputDevice device;
    std::string error;
    std::chrono::steady_clock::time_point retry_at;
  };

  bool restart_wanted(OpenInput& open, const std::vector<ListedInput>& listed);
  void open_target(const ListedInput& target, bool anew, std::vector<InputEvent>& events);
  Result<std::unique_ptr<OpenInput>> try_open(const ListedInput& target);
  void close_open();

  std::shared_ptr<audio_io::Backend> backend_;
  ReadingSink reading_sink_;
  SteadyClock clock_;
  std::unique_ptr<OpenInput> open_;
  std::vector<InputDevice> devices_;
  std::optional<OpenFailure> failure_;
};

}  // namespace quav::tuner
