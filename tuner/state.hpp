#pragma once
// The tuner's state as the front end sees it: the payload of "tuner-state" and the answer of
// the start and choose-input commands.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tuner/consent.hpp"

namespace quav::tuner {

// An input as the user sees it; inputs are matched by id alone, byte for byte.
struct InputDevice {
  std::string id;
  std::string name;
  bool operator==(const InputDevice&) const = default;
};

// {"id", "name"} in that order.
nlohmann::ordered_json input_device_json(const InputDevice& device);

// What the input side reports for the state: the open input and the last failure's text.
struct TunerStatus {
  std::optional<InputDevice> heard;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::optional<std::string> failure;
};

struct TunerState {
  MicrophoneAccess access = MicrophoneAccess::Undecided;
  std::vector<InputDevice> devices;
  std::optional<InputDevice> chosen;   // none: the system's default input
  std::optional<InputDevice> heard;    // the input open now
  std::optional<InputDevice> missing;  // the choice, when it is not among the devices
  bool failed = false;
  // Field by field, devices in order: what decides whether a new state is sent.
  bool operator==(const TunerState&) const = default;
};

TunerState build_tuner_state(MicrophoneAccess access, std::vector<InputDevice> devices,
                             std::optional<InputDevice> chosen, const TunerStatus& status);

// {"access", "devices", "chosen", "heard", "missing", "failed"} in that order.
nlohmann::ordered_json tuner_state_json(const TunerState& state);

}  // namespace quav::tuner
