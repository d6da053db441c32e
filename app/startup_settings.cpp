/*
 * Reads the saved audio output from the configuration folder and supplies the service addresses
 * fixed at compile time. read_saved_output takes the file's text through a size limit and a UTF-8
 * check, then parse_saved_output checks the JSON and its fields. The parsers return a reason for
 * each failure; the reader drops it and falls back to an empty choice.
 */
#include "app/startup_settings.hpp"

#include "app/dispatch/args.hpp"
#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/utf8.hpp"

#ifndef QUAV_ANALYTICS_ORIGIN
#define QUAV_ANALYTICS_ORIGIN "https://eu.i.posthog.com"
#endif
#ifndef QUAV_MAKER_API
#define QUAV_MAKER_API "https://api.morlend.com"
#endif
#ifndef QUAV_UPLOAD_RELAY
// Built from QUAV_MAKER_API by joining string literals, so redefining that alone moves the relay
// too, and its value must be a literal.
#define QUAV_UPLOAD_RELAY QUAV_MAKER_API "/reports/uploads"
#endif
#ifndef QUAV_ANALYTICS_PROJECT_KEY
#define QUAV_ANALYTICS_PROJECT_KEY "phc_00000000000000000000000000000000000000000000"
#endif

namespace quav::app {

using nlohmann::json;

namespace {

// 1 << 20 is 1048576 bytes, or 1 MiB.
constexpr std::size_t kMaxSettingsBytes = 1 << 20;

// Absent or null is a success holding nothing; a device of the wrong shape is an error.
Result<std::optional<DeviceJson>> optional_device(const json& object) {
  auto it = object.find("device");
  if (it == object.end() || it->is_null()) return std::optional<DeviceJson>{};
  auto d = parse_device_json(*it);
  if (!d) return err(std::move(d).error());
  return std::optional<DeviceJson>(std::move(*d));
}

std::optional<std::string> read_settings_text(const std::optional<std::filesystem::path>& folder, const char* name) {
  if (!folder) return std::nullopt;
  auto text = read_file(*folder / name, kMaxSettingsBytes);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

}  // namespace

Result<DeviceJson> parse_device_json(const json& v) {
  if (!v.is_object()) return err(invalid_type(v, "struct DeviceJson"));
  DeviceJson d;
  // The first letter alone picks the field below, so another key would need a different test.
  for (const char* key : {"id", "name"}) {
    auto it = v.find(key);
    if (it == v.end()) return err(std::string("missing field `") + key + "`");
    if (!it->is_string()) return err(invalid_type(*it, "a string"));
    (key[0] == 'i' ? d.id : d.name) = it->get<std::string>();
  }
  return d;
}

// One bad field rejects the whole text: a "bufferFrames" of -1 is no u32, so a valid device beside
// it is lost as well.
Result<SavedOutput> parse_saved_output(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return err(std::move(parsed).error());
  if (!parsed->is_object()) return err(invalid_type(*parsed, "struct SavedOutput"));
  SavedOutput out;
  auto device = optional_device(*parsed);
  if (!device) return err(std::move(device).error());
  out.device = std::move(*device);
  auto it = parsed->find("bufferFrames");
  if (it != parsed->end() && !it->is_null()) {
    auto frames = json_u32(*it);
    if (!frames) return err(invalid_value(*it, "u32"));
    out.buffer_frames = *frames;
  }
  return out;
}

SavedOutput read_saved_output(const std::optional<std::filesystem::path>& config_folder) {
  auto text = read_settings_text(config_folder, "audio-output.json");
  if (!text) return {};
  auto r = parse_saved_output(*text);
  return r ? std::move(*r) : SavedOutput{};
}

AnalyticsEndpoint analytics_endpoint() { return {QUAV_ANALYTICS_ORIGIN, QUAV_ANALYTICS_PROJECT_KEY}; }

std::string maker_api_base() { return QUAV_MAKER_API; }
std::string upload_relay_slot() { return QUAV_UPLOAD_RELAY; }

}  // namespace quav::app
