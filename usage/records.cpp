/*
 * Turns usage records into JSON lines and back, makes their ids and times, and names, lists and
 * deletes the waiting files. recorded_line and read_recorded are a pair: what the first leaves
 * out, the second accepts as absent. rolled_file_name and list_waiting_usage_files are another,
 * since the listing parses the time and count back out of the name and relies on its zero padding
 * for age order. The time-zone name is the one value kept between calls.
 */
#include "usage/records.hpp"

#include <unistd.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"

namespace quav::usage {
namespace {

std::string hex_of(const unsigned char* bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// Parses unsigned decimal digits with one optional leading "+".
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value never wraps. At 1844674407370955161 a next digit 5
    // still fits and gives UINT64_MAX, while 6 lowers the limit to 1844674407370955160 and the
    // text is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::string> detect_timezone() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string_view name(tz);
    if (name.front() == ':') name.remove_prefix(1);
    // Only names such as "Europe/Paris" count; a rule such as "CET-1CEST" or an absolute path
    // falls through to the system files. The slash search comes first, so front() is not reached
    // when TZ was just ":".
    if (name.find('/') != std::string_view::npos && name.front() != '/') return std::string(name);
  }
  char target[512];
  ssize_t n = ::readlink("/etc/localtime", target, sizeof target - 1);
  if (n > 0) {
    // readlink writes no terminator, so the length has to come from n.
    std::string link(target, static_cast<std::size_t>(n));
    std::size_t at = link.find("zoneinfo/");
    // The 9 is the length of "zoneinfo/": a link ending in "zoneinfo/Europe/Paris" gives
    // "Europe/Paris".
    if (at != std::string::npos && at + 9 < link.size()) return link.substr(at + 9);
  }
  if (FILE* f = std::fopen("/etc/timezone", "r")) {
    char line[256] = {0};
    bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    std::string name = got ? std::string(line) : std::string();
    while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
    if (!name.empty()) return name;
  }
  return std::nullopt;
}

}  // namespace

std::string recorded_line(const Recorded& r) {
  Json j = Json::object();
  j["uuid"] = r.uuid;
  j["at"] = r.at;
  j["name"] = r.name;
  // read_recorded refuses a line whose props is not an object, so anything else is written as an
  // empty one.
  j["props"] = r.props.is_object() ? r.props : Json::object();
  j["run"] = r.run;
  if (r.screen) j["screen"] = *r.screen;
  j["version"] = r.version;
  j["os"] = r.os;
  j["macos"] = r.macos;
  j["build"] = r.build;
  if (r.timezone) j["timezone"] = *r.timezone;
  return dump_json(j);
}

std::optional<Recorded> read_recorded(std::string_view line) {
  auto parsed = parse_json_strict_ordered(line);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  const Json& j = *parsed;
  Recorded r;
  auto text = [&](const char* key, std::string& out) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  // Missing and null both pass and leave the field unset; a value of another type fails the whole
  // line.
  auto optional_text = [&](const char* key, std::optional<std::string>& out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  auto props = j.find("props");
  if (props == j.end() || !props->is_object()) return std::nullopt;
  r.props = *props;
  if (!text("uuid", r.uuid) || !text("at", r.at) || !text("name", r.name) || !text("run", r.run) ||
      !text("version", r.version) || !text("os", r.os) || !text("macos", r.macos) || !text("build", r.build) ||
      !optional_text("screen", r.screen) || !optional_text("timezone", r.timezone))
    return std::nullopt;
  return r;
}

std::string random_hex() {
  unsigned char bytes[10];
  random_bytes(bytes, sizeof bytes);
  return hex_of(bytes, sizeof bytes);
}

std::string random_file_tag() {
  unsigned char bytes[4];
  random_bytes(bytes, sizeof bytes);
  return hex_of(bytes, sizeof bytes);
}

std::string new_event_id(std::uint64_t ms, std::string_view random) {
  char time_hex[13];
  // The mask keeps 48 bits, so the text is at most 12 digits and fits the buffer with its
  // terminator. 1700000000000 gives "018bcfe56800".
  std::snprintf(time_hex, sizeof time_hex, "%012llx", static_cast<unsigned long long>(ms & 0xFFFFFFFFFFFFull));
  std::string digits;
  for (char c : random) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))
      digits += c;
    else if (c >= 'A' && c <= 'F')
      digits += static_cast<char>(c - 'A' + 'a');
    if (digits.size() == 19) break;
  }
  // Padding also guarantees the 3 + 4 + 12 digits that the views below cut out. They point into
  // digits, which must not change after this.
  digits.resize(19, '0');
  std::string_view a(digits.data(), 3), b(digits.data() + 3, 4), c(digits.data() + 7, 12);
  int first_b = b[0] <= '9' ? b[0] - '0' : b[0] - 'a' + 10;
  // The UUID variant needs the top bits 10, so only the digit's low two bits survive and the
  // result is 8, 9, a or b. For example 'f' is 15, and (15 & 3) | 8 is 11, 'b'.
  char variant = "0123456789abcdef"[(first_b & 3) | 8];
  std::string id;
  id.reserve(36);
  id.append(time_hex, 8).append("-").append(time_hex + 8, 4).append("-7").append(a).append("-");
  id += variant;
  id.append(b.substr(1)).append("-").append(c);
  return id;
}

std::string uuid_v7_now() { return new_event_id(now_unix_ms(), random_hex()); }

std::string event_time_text(std::uint64_t ms) {
  std::int64_t days = static_cast<std::int64_t>(ms / 86400000);
  std::uint64_t in_day = ms % 86400000;
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  std::int64_t z = days + 719468;
  // Day numbers here start at 0000-03-01, which puts the leap day at the end of a year; 146097
  // days make 400 years. For day 19675, z is 739143, era 5, doe 8658, yoe 23, doy 258 and mp 8,
  // which gives 2023-11-14.
  std::int64_t era = z / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the year that began in March, so they belong to the next calendar
  // year.
  if (m <= 2) ++y;
  char out[64];
  std::snprintf(out, sizeof out, "%04lld-%02lld-%02lldT%02llu:%02llu:%02llu.%03lluZ", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d), static_cast<unsigned long long>(in_day / 3600000),
                static_cast<unsigned long long>(in_day / 60000 % 60),
                static_cast<unsigned long long>(in_day / 1000 % 60), static_cast<unsigned long long>(in_day % 1000));
  return out;
}

const std::optional<std::string>& timezone_name() {
  static const std::optional<std::string> name = detect_timezone();
  return name;
}

// The padding makes names sort by time as plain text. 1700000000000, 50 and "a1b2c3d4e5" give
// "1700000000000-0050-a1b2c3d4.jsonl"; a shorter tag is used whole.
std::string rolled_file_name(std::uint64_t first_ms, std::uint64_t count, std::string_view tag) {
  char out[64];
  std::snprintf(out, sizeof out, "%013llu-%04llu-", static_cast<unsigned long long>(first_ms),
                static_cast<unsigned long long>(count));
  return std::string(out) + std::string(tag.substr(0, 8)) + ".jsonl";
}

std::vector<WaitingFile> list_waiting_usage_files(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::vector<WaitingFile> kept;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that is missing or cannot be opened counts as having no waiting files.
  if (ec) return kept;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (p.filename() == kOpenFileName) continue;
    std::string stem = p.stem().string();
    std::size_t dash1 = stem.find('-');
    std::optional<std::uint64_t> first, count;
    if (dash1 != std::string::npos && is_valid_utf8(stem)) {
      std::size_t dash2 = stem.find('-', dash1 + 1);
      first = parse_u64(std::string_view(stem).substr(0, dash1));
      // In "1700000000000-0050-a1b2c3d4" the dashes are at 13 and 18, so 4 characters are read and
      // the count is 50. The tag is not checked, and may even be missing.
      count = parse_u64(
          std::string_view(stem).substr(dash1 + 1, dash2 == std::string::npos ? std::string::npos : dash2 - dash1 - 1));
    }
    if (first && count && p.extension() == ".jsonl") {
      kept.push_back({p, *first, *count});
    } else {
      std::error_code ignored;
      // Listing has this side effect: a stray file placed in the folder is gone after the next
      // call. Directories stay, and a failed removal is ignored.
      if (!fs::is_directory(p, ignored)) fs::remove(p, ignored);
    }
  }
  // All paths share the folder, so this compares names; send_usage depends on the order when it
  // drops the oldest files.
  std::sort(kept.begin(), kept.end(), [](const WaitingFile& a, const WaitingFile& b) { return a.path < b.path; });
  return kept;
}

std::optional<std::string> remove_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return ec.message();
  return std::nullopt;
}

}  // namespace quav::usage
