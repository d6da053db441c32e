#pragma once
// Output devices as the engine names, lists and finds them through the device layer.
#include <optional>
#include <string>
#include <vector>

#include "engine/audio_io/device.hpp"

namespace quav::engine::output {

struct DeviceId {
  std::string id;
  std::string name;
  bool operator==(const DeviceId&) const = default;
};

// None when the device has no readable id; the id stands in for a missing name.
std::optional<DeviceId> output_device_name(const audio_io::DeviceInfo& device);
// Devices that can play, in the layer's order; empty when enumeration fails.
std::vector<DeviceId> list_output_devices(audio_io::Backend& backend);
std::optional<DeviceId> find_output_device_by_id(audio_io::Backend& backend, const std::string& id);
// The system default output, when it is also one of the listed output devices.
std::optional<DeviceId> system_default_output(audio_io::Backend& backend);
// The chosen device by id, else the system default.
std::optional<DeviceId> find_output_device(audio_io::Backend& backend, const std::optional<DeviceId>& chosen);

}  // namespace quav::engine::output
