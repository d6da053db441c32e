#pragma once
// What's New: which versions' notes the user is owed (decided once at start from
// "whats-new-seen.json"), reading them from the feed ("notes/index.json", "notes/{version}.md"),
// and remembering the version whose notes were shown.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/guarded.hpp"
#include "base/result.hpp"
#include "net/http_client.hpp"
#include "updates/log_sink.hpp"
#include "updates/semver.hpp"

namespace quav::updates {

inline constexpr const char* kWhatsNewTarget = "quavelin_lib::whats_new";
inline constexpr const char* kSeenFile = "whats-new-seen.json";
inline constexpr std::size_t kNotesCap = 65536;
inline constexpr int kNotesSeconds = 30;

struct Owed {
  bool owed = false;
  std::optional<SemVer> after;  // the last version shown; none: every version up to the running one
};

struct WhatsNew {
  std::optional<std::filesystem::path> seen_file;
  std::string running_text;
  SemVer running;
  Guarded<Owed> owed;
};

// Builds the state; never fails (what goes wrong is logged).
std::unique_ptr<WhatsNew> load_whats_new(const std::optional<std::filesystem::path>& config_folder,
                                         std::string_view running_version, const LogSink& log);

// One file of the feed's notes: its text bytes, nullopt when the feed has none (404), or an error.
using NotesFetch = std::function<Result<std::optional<std::string>>(std::string_view path)>;
Result<std::optional<std::string>> fetch_notes_file(net::HttpClient& client, std::string_view feed_base,
                                                    std::string_view path);

// The owed notes as {"version", "notes"} (newest first), or null when nothing is owed or nothing in
// range is listed (the debt is then cleared). A failure leaves the debt.
Result<nlohmann::ordered_json> whats_new_owed(WhatsNew& state, const NotesFetch& fetch, const LogSink& log);
// The running version's notes alone.
Result<nlohmann::ordered_json> whats_new_running(WhatsNew& state, const NotesFetch& fetch, const LogSink& log);
// Clears the debt; writes the seen file only when something was owed.
void whats_new_seen(WhatsNew& state, const LogSink& log);

// Writes {"version":"<running>"} and a line feed atomically, creating the folder.
void remember_version_shown(const WhatsNew& state, const LogSink& log);

}  // namespace quav::updates
