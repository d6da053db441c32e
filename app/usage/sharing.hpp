#pragma once
// The user's answer about what may be sent, as "sharing.json" keeps it.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/guarded.hpp"
#include "base/result.hpp"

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

// A missing or unreadable file gives the default answer; what is read is normalised.
Answer read_sharing_answer(const std::filesystem::path& path);
// An id that is not an analytics id is dropped, and without an id nothing may be sent.
Answer normalize_answer(Answer answer);
// A poisoned lock gives no id and every switch off.
SharingSnapshot sharing_snapshot(Sharing& sharing);
// {available, asked, errorReports, usageStatistics}
nlohmann::ordered_json sharing_state_json(const SharingSnapshot& s);

// The file's form: compact, always the four keys in this order, `id` null when absent.
std::string sharing_answer_json(const Answer& answer);
// An analytics id: exactly 32 hexadecimal digits, either case.
bool is_analytics_id(std::string_view id);
// 16 random bytes as 32 lower-case hexadecimal digits.
std::string random_hex_id();

struct AnswerChange {
  std::optional<bool> error_reports;
  std::optional<bool> usage_statistics;
};

// The answer after the user's choice: asked, each given switch replaced, the id kept (or the
// candidate taken when there is no valid one) while anything is allowed and forgotten otherwise.
Answer change_answer(const Answer& current, const AnswerChange& change, const std::string& candidate_id);

using FileWriter = std::function<Status(const std::filesystem::path&, std::string_view)>;
// Writes the answer to its file. When that fails it is logged, and a stored answer that still
// allows what is now refused is deleted, so the refusal holds at the next start too.
void keep_answer(const std::optional<std::filesystem::path>& path, const Answer& answer,
                 const FileWriter& write = nullptr);

// The language tag as reports keep it: "-", ASCII letters and digits only, at most 35 of them.
std::string clean_language(std::string_view language);

// The privacy notice page, a setting of the build.
extern const char* const kPrivacyNoticeUrl;
// Opens a web page in the desktop's browser through xdg-open.
Status open_in_browser(const std::string& url);

}  // namespace quav::app
