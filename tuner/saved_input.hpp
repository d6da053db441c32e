#pragma once
// "audio-input.json": the tuner's chosen input, kept across runs.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "tuner/state.hpp"

namespace quav::tuner {

inline constexpr const char* kSavedInputFile = "audio-input.json";

struct SavedInput {
  std::optional<InputDevice> device;  // none: the system's default input
  bool operator==(const SavedInput&) const = default;
};

// Pretty-printed, two spaces per level, no line end after the closing brace.
std::string saved_input_text(const SavedInput& saved);
// An object whose "device" is null, absent, or an object with text "id" and "name" (other
// keys ignored).
Result<SavedInput> parse_saved_input(std::string_view text);
// No path, a missing, unreadable or malformed file: no choice.
std::optional<InputDevice> read_saved_input(const std::optional<std::filesystem::path>& path);
// Creates the folder if needed and replaces the file atomically.
Status write_saved_input(const std::filesystem::path& path, const SavedInput& saved);

}  // namespace quav::tuner
