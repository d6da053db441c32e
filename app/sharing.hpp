#pragma once
// The user's answer about what may be sent, as "sharing.json" keeps it.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/guarded.hpp"

namespace quav::app {

struct Answer {
  bool asked = false;
  bool error_reports = false;
  bool usage_statistics = false;
  std::optional<std::string> id;
  bool operator==(const Answer&) const = default;
};

struct Sharing {
  std::optional<std::filesystem::path> path;  // none without a configuration folder
  Guarded<Answer> answer;
};

struct SharingSnapshot {
  std::optional<std::string> id;
  bool asked = false;
  bool error_reports = false;
  bool usage_statistics = false;
};

// A missing or unreadable file gives the default answer.
Answer read_sharing_answer(const std::filesystem::path& path);
// A poisoned lock gives no id and every switch off.
SharingSnapshot sharing_snapshot(Sharing& sharing);
// {available, asked, errorReports, usageStatistics}
nlohmann::ordered_json sharing_state_json(const SharingSnapshot& s);

}  // namespace quav::app
