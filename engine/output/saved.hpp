#pragma once
// The saved output choice ("audio-output.json"), the output status as the front end sees
// it, and the one-line description of the output for the log and reports.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/output/controller.hpp"

namespace quav::engine::output {

inline constexpr const char* kSavedOutputFile = "audio-output.json";

struct SavedOutput {
  std::optional<DeviceId> device;
  std::uint32_t buffer_frames = kDefaultBufferFrames;
  bool operator==(const SavedOutput&) const = default;
};

// An object with "id" and "name" (other keys ignored) or an [id, name] pair.
Result<DeviceId> device_from_json(const nlohmann::json& value);
nlohmann::ordered_json device_json(const DeviceId& device);

// None for text that is not a valid saved choice (the caller then uses the defaults).
std::optional<SavedOutput> parse_saved_output(std::string_view text);
// Pretty-printed with two-space indents and no newline at the end.
std::string saved_output_text(const SavedOutput& saved);
// Absent, unreadable or invalid files give the defaults.
SavedOutput read_saved_output(const std::filesystem::path& path);
// Creates the folder if needed and replaces the file atomically.
Status write_saved_output(const std::filesystem::path& path, const SavedOutput& saved);

struct OutputStatus {
  std::vector<DeviceId> devices;
  std::optional<DeviceId> chosen;
  std::optional<DeviceId> in_use;
  std::optional<DeviceId> missing;
  std::uint32_t sample_rate = 0;
  std::optional<std::uint32_t> buffer_frames;
  std::vector<std::uint32_t> buffer_choices;
  double latency_ms = 0;
};

// The snapshot, the fresh device list and the choice; the caller holds the output lock.
OutputStatus current_output_status(OutputController& controller);
nlohmann::ordered_json output_status_json(const OutputStatus& status);

// "{name} · {rate} Hz · buffer {frames|the device's own}".
std::string output_description(const EngineOutputStatus& status);

}  // namespace quav::engine::output
