#pragma once
// What the tuner needs of the application around it. The app's glue implements this over the
// shell, the logger and the usage recorder; tests implement it with recorders.
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "engine/audio_io/device.hpp"

namespace quav::tuner {

class TunerHost {
 public:
  virtual ~TunerHost() = default;
  // Any thread: sends the event to every window of the front end; a failure is dropped.
  virtual void emit(std::string_view event, nlohmann::ordered_json payload) = 0;
  // Any thread: runs `task` on the main thread, or drops it once the event loop has stopped.
  virtual void post_main(std::function<void()> task) = 0;
  // Main thread: whether the window labelled "main" exists, is visible and is not minimised
  // (minimised is asked only of a visible window). A failed query counts as not shown.
  virtual bool main_window_shown() = 0;
  // Tuner thread: one record under the log target "quavelin_lib::tuner", written only when
  // its level is enabled.
  virtual void log(audio_io::LogLevel level, std::string_view message) = 0;
  // Records a usage event through the checked door (consent, catalogue, redaction); does
  // nothing while the usage and consent states are not registered.
  virtual void record_usage(std::string_view event, nlohmann::ordered_json properties) = 0;
  // Opens the system's microphone settings; the failure's text is the command's rejection.
  virtual Status open_microphone_settings() = 0;
};

}  // namespace quav::tuner
