#pragma once
// "last-start.json" and "panic.json": how each start learns how the run before it ended.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quav::app {

struct LastStart {
  std::uint64_t at = 0;
  std::optional<std::string> language;
  std::optional<std::string> version;
  bool ended = false;
  bool operator==(const LastStart&) const = default;
};

// Compact, keys "at", "language", "version", "ended"; absent optionals left out.
std::string last_start_json(const LastStart& record);
// "at" required; "language"/"version" missing or null mean absent; "ended" missing means false.
std::optional<LastStart> parse_last_start(std::string_view text);
std::optional<LastStart> read_last_start(const std::filesystem::path& folder);
// Creates the folder and replaces the file atomically; failures are ignored.
void write_last_start(const std::filesystem::path& folder, const LastStart& record);
// The read-modify-write of the writers during a run, serialised with every other writer so that no
// change is lost. False (and nothing written) when there is no record to change.
bool update_last_start(const std::filesystem::path& folder, const std::function<void(LastStart&)>& change);
// The start's step: reads the previous record and writes the fresh one under the same lock.
std::optional<LastStart> replace_last_start(const std::filesystem::path& folder, const LastStart& fresh);

struct PanicRecord {
  std::string time, version, thread, message, location;
  bool operator==(const PanicRecord&) const = default;
};

std::string panic_record_json(const PanicRecord& record);
Result<PanicRecord> parse_panic_record(std::string_view text);

// Reads "panic.json" in the log folder and logs it: Warn when it cannot be parsed (and deletes it,
// as nothing could ever read it), Error with its fields when it can. A record that parses stays
// until `remove_panic_record`, once something keeps the crash. None without a folder or a file.
std::optional<PanicRecord> read_previous_panic(const std::optional<std::filesystem::path>& log_folder);
// Deletes "panic.json"; a failure is ignored.
void remove_panic_record(const std::optional<std::filesystem::path>& log_folder);

struct PreviousRun {
  std::string run;  // "first", "off", "panic", "quit" or "unknown"
  std::optional<std::string> version;
  bool operator==(const PreviousRun&) const = default;
};

PreviousRun decide_previous_run(const std::optional<LastStart>& previous, bool panic_read);

// The process-wide panic recorder. Once installed, an uncaught exception (std::terminate), a fatal
// signal and every record_panic call write "panic.json" unless it already exists, so the first
// failure of a run is the one kept. The signal path only uses async-signal-safe calls.
void install_panic_recorder(std::string version, std::filesystem::path panic_file);
bool panic_recorder_installed();
// Records a failure caught by a handler or task: the current thread's name, the message, the place.
void record_panic(std::string_view message, std::string_view location);
// Puts the previous terminate and signal handlers back (tests only).
void uninstall_panic_recorder();

}  // namespace quav::app
