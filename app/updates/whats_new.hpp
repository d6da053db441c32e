#pragma once
// Which What's New notes wait for the user, decided once at start.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quav::app {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers
};

Result<SemVer> parse_semver(std::string_view text);
// Semantic-version precedence: <0, 0, >0. Build metadata plays no part.
int compare_semver(const SemVer& a, const SemVer& b);

struct WaitingNotes {
  enum class Kind { None, After, All };
  Kind kind = Kind::None;
  std::string after;  // After: the last version shown
};

struct WhatsNew {
  std::optional<std::filesystem::path> config_folder;
  std::string version;
  WaitingNotes waiting;
};

// Writes "whats-new-seen.json" {"version": ...} and a line break, creating the folder.
void remember_version_shown(const std::filesystem::path& config_folder, std::string_view version);

// Reads "whats-new-seen.json" (and tests for "update-checked.json"), remembering the running
// version where a first installation or an unreadable record says so; logs as it goes.
WaitingNotes decide_waiting_notes(const std::optional<std::filesystem::path>& config_folder, std::string_view running);

}  // namespace quav::app
