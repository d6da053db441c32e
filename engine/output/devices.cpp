/*
 * Turns the device layer's records into ids and names fit for the front end, and finds devices
 * among them. Every lookup by id enumerates the devices afresh, so a result reflects the list at
 * that moment.
 */
#include "engine/output/devices.hpp"

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"

namespace quav::engine::output {

std::optional<DeviceId> output_device_name(const audio_io::DeviceInfo& device) {
  // Ids and names travel to the front end as JSON text, so they must be UTF-8.
  if (device.id.empty() || !is_valid_utf8(device.id)) return std::nullopt;
  // Only the name is repaired, by writing bad bytes as replacement characters and parsing the text
  // back. An id must still match the layer's own, so a bad one drops the device instead.
  std::string name = device.name.empty() ? device.id : device.name;
  if (!is_valid_utf8(name))
    name = nlohmann::json::parse(nlohmann::json(name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
               .get<std::string>();
  return DeviceId{device.id, std::move(name)};
}

std::vector<DeviceId> list_output_devices(audio_io::Backend& backend) {
  std::vector<DeviceId> out;
  auto listed = backend.list_devices();
  if (!listed.ok()) return out;
  for (const audio_io::DeviceInfo& d : *listed) {
    if (!d.output) continue;
    if (auto id = output_device_name(d)) out.push_back(std::move(*id));
  }
  return out;
}

std::optional<DeviceId> find_output_device_by_id(audio_io::Backend& backend, const std::string& id) {
  for (DeviceId& d : list_output_devices(backend))
    if (d.id == id) return std::move(d);
  return std::nullopt;
}

std::optional<DeviceId> system_default_output(audio_io::Backend& backend) {
  auto def = backend.default_output();
  if (!def) return std::nullopt;
  auto id = output_device_name(*def);
  if (!id) return std::nullopt;
  return find_output_device_by_id(backend, id->id);
}

std::optional<DeviceId> find_output_device(audio_io::Backend& backend, const std::optional<DeviceId>& chosen) {
  // A chosen device that is not listed falls through to the default, so callers compare ids to
  // notice the switch.
  if (chosen)
    if (auto found = find_output_device_by_id(backend, chosen->id)) return found;
  return system_default_output(backend);
}

}  // namespace quav::engine::output
