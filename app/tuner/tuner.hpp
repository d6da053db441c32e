#pragma once
// The tuner state as start-up registers it; sessions come with the tuner itself.
#include <optional>
#include <vector>

#include "app/startup_settings.hpp"

namespace quav::app {

class App;

struct Tuner {
  std::optional<DeviceJson> chosen;  // none: the system's default input
  std::vector<DeviceJson> inputs;
};

// Ends a running tuner session with its usage event; nothing runs in this build.
inline void report_tuner_session(App&) {}

}  // namespace quav::app
