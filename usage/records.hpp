#pragma once
// Usage records as the queue files hold them, their ids and times, and the waiting files' names.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quav::usage {

using Json = nlohmann::ordered_json;

struct Recorded {
  std::string uuid;
  std::string at;
  std::string name;
  Json props = Json::object();
  std::string run;
  std::optional<std::string> screen;
  std::string version;
  std::string os;
  std::string macos;
  std::string build = "release";
  std::optional<std::string> timezone;
};

// One compact JSON line without its line feed; texts that are not UTF-8 carry U+FFFD.
std::string recorded_line(const Recorded& r);
// Keys in any order, unknown keys ignored; nullopt for a line that is not a whole record.
std::optional<Recorded> read_recorded(std::string_view line);

// 10 random bytes as 20 lower-case hexadecimal digits.
std::string random_hex();
// 4 random bytes as 8 lower-case hexadecimal digits.
std::string random_file_tag();
// The UUID v7 text of a Unix time and a text of random hexadecimal digits (others skipped,
// missing ones taken as "0").
std::string new_event_id(std::uint64_t ms, std::string_view random);
std::string uuid_v7_now();
// "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC.
std::string event_time_text(std::uint64_t ms);

// The system's IANA time-zone name, asked once per process; nullopt when it cannot be told.
const std::optional<std::string>& timezone_name();

inline constexpr const char* kOpenFileName = "open.jsonl";
// "{:013}-{:04}-{}.jsonl" of the first event's time, the event count and the tag's first 8 characters.
std::string rolled_file_name(std::uint64_t first_ms, std::uint64_t count, std::string_view tag);

struct WaitingFile {
  std::filesystem::path path;
  std::uint64_t first_ms = 0;
  std::uint64_t count = 0;
};

// The rolled files, oldest first; every other entry but "open.jsonl" is deleted.
std::vector<WaitingFile> list_waiting_usage_files(const std::filesystem::path& folder);

// Removes a folder with all it holds; "not found" counts as done. The error text otherwise.
std::optional<std::string> remove_folder(const std::filesystem::path& folder);

}  // namespace quav::usage
