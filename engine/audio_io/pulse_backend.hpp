#pragma once
// The PulseAudio backend (also PipeWire desktops through their PulseAudio server): the
// asynchronous client API on a threaded main loop; sinks are the output devices, sources the
// inputs (a sink's monitor source among them).
#include <memory>

#include "engine/audio_io/device.hpp"

namespace quav::audio_io {

class PulseBackend : public Backend {
 public:
  // Connects to the server named by the environment; no server is spawned.
  static Result<std::unique_ptr<PulseBackend>> connect(LogFn log);
  ~PulseBackend() override;

  std::string_view name() const override { return "pulse"; }
  Result<std::vector<DeviceInfo>> list_devices() override;
  std::optional<DeviceInfo> default_output() override;
  Result<DeviceFormat> output_format(const std::string& id) override;
  std::vector<std::uint32_t> buffer_choices(const std::string& id) override;
  Result<std::unique_ptr<OutputStream>> open_output(const std::string& id, const StreamConfig& config,
                                                    DataCallback data, ErrorCallback error) override;
  std::optional<DeviceInfo> default_input() override;
  Result<DeviceFormat> input_format(const std::string& id) override;
  // The callbacks run on the main loop's thread, which is the capture thread here.
  Result<std::unique_ptr<InputStream>> open_input(const std::string& id, const StreamConfig& config,
                                                  CaptureCallback data, ErrorCallback error) override;
  // Listeners run on the main loop's thread.
  int add_change_listener(std::function<void()> listener) override;
  void remove_change_listener(int key) override;
  // The context subscribes to sink and server changes; a lost connection is told once, then
  // reconnecting is up to whoever asks next.
  bool tells_changes() const override;

  struct Impl;

 private:
  explicit PulseBackend(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quav::audio_io
