#pragma once
// The tolerant reader of the saved audio output, and the analytics service's address.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace quav::app {

struct DeviceJson {
  std::string id;
  std::string name;
  bool operator==(const DeviceJson&) const = default;
};

// "audio-output.json"
struct SavedOutput {
  std::optional<DeviceJson> device;
  std::optional<std::uint32_t> buffer_frames;
  bool operator==(const SavedOutput&) const = default;
};

inline constexpr std::uint32_t kDefaultBufferFrames = 128;

// {"id": text, "name": text}, both required; other keys ignored.
Result<DeviceJson> parse_device_json(const nlohmann::json& v);
Result<SavedOutput> parse_saved_output(std::string_view text);
// Any failure (no folder, no file, unreadable, not UTF-8, malformed) means nothing is saved.
SavedOutput read_saved_output(const std::optional<std::filesystem::path>& config_folder);

struct AnalyticsEndpoint {
  std::string origin;
  std::string project_key;
};

// A setting of the build: the same pair every time.
AnalyticsEndpoint analytics_endpoint();
// The maker's API base (https, no trailing "/"), a setting of the build.
std::string maker_api_base();
// Where the upload relay hands out slots for a report's attachment, a setting of the build.
std::string upload_relay_slot();

}  // namespace quav::app
