/*
 * Assembles the tuner's state from its parts and renders it as JSON. The ordered JSON type keeps
 * keys as inserted, so the statement order here sets the output order.
 */
#include "tuner/state.hpp"

#include <algorithm>

namespace quav::tuner {

nlohmann::ordered_json input_device_json(const InputDevice& device) {
  nlohmann::ordered_json j;
  j["id"] = device.id;
  j["name"] = device.name;
  return j;
}

TunerState build_tuner_state(MicrophoneAccess access, std::vector<InputDevice> devices,
                             std::optional<InputDevice> chosen, const TunerStatus& status) {
  TunerState s;
  s.access = access;
  // Must run before devices and chosen are moved from below. With an empty device list, any choice
  // counts as missing.
  if (chosen && std::none_of(devices.begin(), devices.end(), [&](const InputDevice& d) { return d.id == chosen->id; }))
    s.missing = chosen;
  s.devices = std::move(devices);
  s.chosen = std::move(chosen);
  s.heard = status.heard;
  s.failed = status.failure.has_value();
  return s;
}

nlohmann::ordered_json tuner_state_json(const TunerState& state) {
  auto optional = [](const std::optional<InputDevice>& d) {
    return d ? input_device_json(*d) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json j;
  j["access"] = access_text(state.access);
  // Created as an array up front so that no devices gives [] and not null.
  j["devices"] = nlohmann::ordered_json::array();
  for (const InputDevice& d : state.devices) j["devices"].push_back(input_device_json(d));
  j["chosen"] = optional(state.chosen);
  j["heard"] = optional(state.heard);
  j["missing"] = optional(state.missing);
  j["failed"] = state.failed;
  return j;
}

}  // namespace quav::tuner
