#pragma once
// The folder "error-reports-waiting": one file per report, named by the time it was saved.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "reports/records.hpp"

namespace quav::reports {

inline constexpr std::uint64_t kMaxWaitingAgeMs = 2'592'000'000;  // 30 days
inline constexpr std::size_t kMaxWaitingReports = 20;

// "{13-digit ms}-{uuid}.json"
std::string waiting_file_name(std::uint64_t saved_ms, std::string_view uuid);

// Writes "{name}.tmp", syncs it and renames it into place, so a sender listing the folder meanwhile
// never meets half a report. Creates the folder. The error is the system's text.
Status save_waiting_report(const std::filesystem::path& folder, std::uint64_t saved_ms, const ErrorReport& report);

// Files whose extension is exactly "json", sorted by path; an unreadable folder gives none.
std::vector<std::filesystem::path> list_waiting_error_reports(const std::filesystem::path& folder);

// Deletes files not named by a time, older than 30 days, then all but the newest 20; also the
// ".tmp" files a save cut short left behind, once they are a minute old.
void prune_waiting_error_reports(const std::filesystem::path& folder, std::uint64_t now_ms);

// Removes the folder with everything in it; a missing folder is no failure. The error is the
// system's text.
Status remove_waiting_folder(const std::filesystem::path& folder);

}  // namespace quav::reports
