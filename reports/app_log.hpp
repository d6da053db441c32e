#pragma once
// The end of the application's own log, for the reports to carry.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quav::reports {

// The last `limit` non-empty lines of "{product}.log" and, when it holds fewer, of the newest
// "{product}_*.log" before it; oldest first. Never fails: what cannot be read makes it shorter.
std::vector<std::string> collect_app_log(const std::filesystem::path& log_folder, std::size_t limit,
                                         std::string_view product = "Quavelin");

}  // namespace quav::reports
