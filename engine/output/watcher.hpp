#pragma once
// The device watcher: at once on a stream error or a device change, and every 250 ms while no
// stream runs or the backend cannot tell its changes, it compares the device list, follows the
// user's choice and falls back when a device is lost.
// It never changes the choice. What it reports goes out through injected hooks.
#include <atomic>
#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/output/audio_output.hpp"

namespace quav::engine::output {

struct WatcherHooks {
  std::function<void(std::string_view event, const nlohmann::ordered_json& payload)> emit;
  audio_io::LogFn log;
  // The output in use changed: the report context's audio text becomes this description.
  std::function<void(const std::string& description)> note_output;
};

enum class ChangeKind : std::uint8_t { DevicesChanged, Lost, Moved, Restarted };

struct WatcherChange {
  ChangeKind kind = ChangeKind::DevicesChanged;
  DeviceId device;  // Lost: the lost device; Moved: the device now in use
};

class DeviceWatcher {
 public:
  DeviceWatcher(AudioOutput& audio, WatcherHooks hooks,
                std::chrono::milliseconds wait = std::chrono::milliseconds(250));
  ~DeviceWatcher();

  // One pass without waiting (tests); answers what it changed, after reporting it.
  std::vector<WatcherChange> pass();
  // Waits (until woken, and at most the interval while polling), then makes a pass.
  std::vector<WatcherChange> wait_and_pass(std::stop_token stop = {});
  // The thread body: passes until stop is requested.
  void run(std::stop_token stop);

 private:
  AudioOutput& audio_;
  WatcherHooks hooks_;
  std::chrono::milliseconds wait_;
  int listener_ = 0;
  std::atomic<bool> poll_{true};  // set by each pass
};

// {"kind":"deviceLost","device":name}
nlohmann::ordered_json audio_notice_json(const std::string& device_name);

}  // namespace quav::engine::output
