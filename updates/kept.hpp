#pragma once
// The update kept for a restart: the verified new executable and its record in the cache folder's
// "update" folder. At the next start (or at exit after a restart for it) the record is read again,
// the executable verified again while it is copied beside the installed one, and the copy renamed
// over it; the new executable is then started with --after-update. The installed program is kept
// aside until then and put back when the new one cannot start.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "updates/feed.hpp"
#include "updates/log_sink.hpp"

namespace quav::updates {

inline constexpr const char* kKeptTarget = "quavelin_lib::updates::kept::run";
inline constexpr const char* kKeptFolder = "update";
inline constexpr const char* kKeptExecutable = "setup";
inline constexpr const char* kKeptRecord = "update.json";
inline constexpr const char* kDownloadPart = "setup.part";
inline constexpr const char* kAfterUpdate = "--after-update";

struct KeptRecord {
  std::string version;
  std::string signature;  // base64 of the minisign signature text
};

// {"version", "signature"} (other members ignored) or [version, signature].
Result<KeptRecord> parse_kept_record(std::string_view text);

// Moves a verified download (the ".part" file in the kept folder) into place as the kept
// executable, after removing the old record, then writes the record: each through a temporary
// name and a rename, so an older record is never paired with a newer executable. The kept file
// stays 0600. Answers its size, or "it could not be kept for the restart: …".
Result<std::uint64_t> keep_update_for_restart(const std::filesystem::path& kept_folder, const std::string& version,
                                              const std::string& signature, const std::filesystem::path& part);

// Starts a program without waiting for it; the error is the system's text.
using Spawn = std::function<Status(const std::filesystem::path& program, const std::vector<std::string>& argv)>;
Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& argv);

struct ApplySettings {
  std::optional<std::filesystem::path> kept_folder;
  UpdaterSettings updater;
  std::string running_version;
  std::filesystem::path executable;    // the installed program, replaced in its own folder
  std::vector<std::string> arguments;  // passed to the new program after --after-update
  LogSink log;
  Spawn spawn = &spawn_detached;
};

// True when the kept update replaced the executable and its new process was started: the caller
// then releases the single-instance lock and ends with status 0. Every refusal removes the kept
// folder; nothing is kept that failed a check. A new program that cannot be started (no program,
// another architecture) gives the installed one back its place.
bool install_kept_update(const ApplySettings& settings);

}  // namespace quav::updates
