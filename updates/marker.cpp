/*
 * Keeps a small JSON marker of when the feed last answered and turns it into the flags of the next
 * query. One MarkerRead serves a whole check: feed_query compares it with today's week and month,
 * and remember_feed_answer compares it with the marker to be written. Weeks and months are
 * compared as text, so both sides must come from the same formatting functions. Trouble with the
 * marker is logged and never stops a check.
 */
#include "updates/marker.hpp"

#include <cstdio>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "updates/state.hpp"

namespace quav::updates {

namespace {

// Pads to two digits, 5 to "05", so that equal dates always give equal text.
std::string two(unsigned n) {
  char text[8];
  std::snprintf(text, sizeof text, "%02u", n);
  return text;
}

// The outer result says whether the type was acceptable, the inner optional whether there was a
// text: null is a valid answer without one.
Result<std::optional<std::string>> text_or_null(const nlohmann::json& v, const char* name) {
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string())
    return err(std::string("invalid type for `") + name + "`: " + describe_json_unexpected(v) +
               ", expected a string or null");
  return std::optional<std::string>(v.get<std::string>());
}

}  // namespace

Day utc_today() { return Day{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())}; }

std::string date_text(Day d) {
  return std::to_string(static_cast<int>(d.year())) + "-" + two(static_cast<unsigned>(d.month())) + "-" +
         two(static_cast<unsigned>(d.day()));
}

std::string iso_week_text(Day d) {
  using namespace std::chrono;
  const sys_days day{d};
  // The ISO week belongs to the year of its Thursday.
  const unsigned iso_weekday = weekday{day}.iso_encoding();  // Monday 1 .. Sunday 7
  // Moves to the Thursday of the same Monday-to-Sunday week. Monday 2025-01-27 gives 4 - 1 = 3
  // days on, 2025-01-30; that is 29 days after January 1, and 29 / 7 + 1 = 5, so 2025-W05. Near
  // New Year the year can differ from the date's own: 2024-12-30 has its Thursday on 2025-01-02
  // and becomes 2025-W01.
  const sys_days thursday = day + days{4 - static_cast<int>(iso_weekday)};
  const year y = year_month_day{thursday}.year();
  const int week = static_cast<int>((thursday - sys_days{y / January / 1}).count() / 7) + 1;
  return std::to_string(static_cast<int>(y)) + "-W" + two(static_cast<unsigned>(week));
}

std::string month_text(Day d) {
  return std::to_string(static_cast<int>(d.year())) + "-" + two(static_cast<unsigned>(d.month()));
}

Result<Marker> parse_marker(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return err(std::move(parsed).error());
  static const char* kNames[] = {"answered", "week", "month"};
  Marker m;
  // Runs parallel to kNames, and this order is also that of the array form, so the two lists must
  // change together.
  std::optional<std::string>* fields[] = {&m.answered, &m.week, &m.month};
  if (parsed->is_array()) {
    if (parsed->size() != 3) return err("invalid length " + std::to_string(parsed->size()) + ", expected 3 values");
    for (int i = 0; i < 3; ++i) {
      auto v = text_or_null((*parsed)[i], kNames[i]);
      if (!v) return err(std::move(v).error());
      *fields[i] = std::move(*v);
    }
    return m;
  }
  if (!parsed->is_object()) return err("invalid type: " + describe_json_unexpected(*parsed) + ", expected a marker");
  for (int i = 0; i < 3; ++i) {
    auto it = parsed->find(kNames[i]);
    // A missing member is the same as null and leaves its field empty. A member of a wrong type
    // fails the whole marker instead.
    if (it == parsed->end()) continue;
    auto v = text_or_null(*it, kNames[i]);
    if (!v) return err(std::move(v).error());
    *fields[i] = std::move(*v);
  }
  return m;
}

MarkerRead read_update_marker(const std::optional<std::filesystem::path>& config_folder, const LogSink& log) {
  if (!config_folder) return {};
  auto unreadable = [&](const std::string& why) {
    log_to(log, LogLevel::Warn, kMarkerTarget,
           "Update check: the feed's last answer can't be read, the week and the month taken as due: " + why);
    return MarkerRead{MarkerRead::Kind::Unreadable, {}};
  };
  auto text = read_file_if_exists(*config_folder / kMarkerFile, 1 << 16);
  if (!text) return unreadable(text.error());
  // No file yet gives Kind::None, as does a missing config folder, and the next query then counts
  // as the first.
  if (!*text) return {};
  auto marker = parse_marker(**text);
  if (!marker) return unreadable(marker.error());
  return {MarkerRead::Kind::Read, std::move(*marker)};
}

std::string feed_query(const MarkerRead& read, Day today) {
  std::string q;
  auto add = [&](std::string_view part) {
    if (!q.empty()) q += '&';
    q += part;
  };
  const bool none = read.kind == MarkerRead::Kind::None;
  if (none) add("first");
  // An unreadable marker has empty fields, which equal no text, so week and month are due but
  // "first" is not sent. With 2025-W05 and 2025-01 stored, 2025-02-01 is still in W05, so only
  // "month" is added.
  if (none || read.marker.week != iso_week_text(today)) add("week");
  if (none || read.marker.month != month_text(today)) add("month");
  add("os={{target}}");
  add("arch={{arch}}");
  add("v={{current_version}}");
  return q;
}

Result<std::string> manifest_url(std::string_view feed_base, std::string_view query) {
  // An absolute https address with a host, and nothing the query could be confused with.
  constexpr std::string_view kScheme = "https://";
  const bool ok = feed_base.starts_with(kScheme) && feed_base.size() > kScheme.size() &&
                  feed_base.find_first_of("?#{} \t\r\n") == std::string_view::npos &&
                  feed_base[kScheme.size()] != '/' && !feed_base.ends_with("/");
  if (!ok) return err("this build's update feed is no address");
  return std::string(feed_base) + "/latest.json?" + std::string(query);
}

// Meant for after the feed has answered: calling it without an answer would use up flags the feed
// never received.
void remember_feed_answer(const std::optional<std::filesystem::path>& config_folder, const MarkerRead& read, Day today,
                          const LogSink& log) {
  Marker fresh;
  // The first date is carried over only from a marker that was read and holds one; otherwise today
  // becomes the first date.
  fresh.answered = read.kind == MarkerRead::Kind::Read && read.marker.answered ? read.marker.answered
                                                                               : std::optional(date_text(today));
  fresh.week = iso_week_text(today);
  fresh.month = month_text(today);
  // A further answer in the same week and month changes nothing, so the file is not rewritten.
  if (read.kind == MarkerRead::Kind::Read && read.marker == fresh) return;
  if (!config_folder) {
    log_to(log, LogLevel::Warn, kRunTarget, "Update check: no config folder to remember the feed's answer in");
    return;
  }
  std::error_code ec;
  std::filesystem::create_directories(*config_folder, ec);
  if (ec) {
    log_to(log, LogLevel::Warn, kRunTarget, "Update check: the feed's answer could not be remembered: " + ec.message());
    return;
  }
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["answered"] = *fresh.answered;
  o["week"] = *fresh.week;
  o["month"] = *fresh.month;
  if (auto st = write_file_atomic(*config_folder / kMarkerFile, dump_json(o) + "\n"); !st)
    log_to(log, LogLevel::Warn, kRunTarget, "Update check: the feed's answer could not be remembered: " + st.error());
}

}  // namespace quav::updates
