#pragma once
// "update-checked.json": when the feed last answered, so the feed query can say, without any
// identifier, whether this is the installation's first answered check, and its first in this ISO
// week and this calendar month. Also the manifest address the query goes to.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "updates/log_sink.hpp"

namespace quav::updates {

inline constexpr const char* kMarkerFile = "update-checked.json";
inline constexpr const char* kMarkerTarget = "quavelin_lib::updates::marker";

struct Marker {
  std::optional<std::string> answered;  // 2025-01-27: the first answered run's date
  std::optional<std::string> week;      // 2025-W05: ISO week of the last answered run
  std::optional<std::string> month;     // 2025-01
  bool operator==(const Marker&) const = default;
};

struct MarkerRead {
  enum class Kind { None, Unreadable, Read };
  Kind kind = Kind::None;
  Marker marker;  // Read only; an unreadable marker counts as present with nothing in it
};

using Day = std::chrono::year_month_day;

Day utc_today();
std::string date_text(Day day);
std::string iso_week_text(Day day);
std::string month_text(Day day);

// Parses the marker's text: an object of "answered", "week", "month" (each text or null; other
// members ignored), or an array of exactly those three values.
Result<Marker> parse_marker(std::string_view text);
// Logs a warning and answers Unreadable when the file exists but can't be read or parsed.
MarkerRead read_update_marker(const std::optional<std::filesystem::path>& config_folder, const LogSink& log);

// The due flags first, week, month (in that order), then the placeholders that are filled just
// before the request: os={{target}}&arch={{arch}}&v={{current_version}}.
std::string feed_query(const MarkerRead& read, Day today);
// base + "/latest.json?" + query, or "this build's update feed is no address".
Result<std::string> manifest_url(std::string_view feed_base, std::string_view query);

// Writes the new marker when it differs from what was read; "answered" keeps its first date.
void remember_feed_answer(const std::optional<std::filesystem::path>& config_folder, const MarkerRead& read, Day today,
                          const LogSink& log);

}  // namespace quav::updates
