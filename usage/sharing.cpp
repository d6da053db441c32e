/*
 * Keeps the answer about what may be sent, in memory and in a JSON file. The constructor loads the
 * file, snapshot hands out copies, and answer merges a change, writes it through keep and then
 * runs the caller's effects. One mutex guards the answer in memory and the writing of the file.
 * Both reading and changing pass through normalize_answer, so no switch is on without a
 * well-formed id.
 */
#include "usage/sharing.hpp"

#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/uuid.hpp"

namespace quav::usage {
namespace {

constexpr const char* kTarget = "quavelin_lib::sharing";
constexpr std::size_t kMaxAnswerBytes = 64 * 1024;

bool is_hex_id(const std::string& id) {
  if (id.size() != 32) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

}  // namespace

Answer normalize_answer(Answer answer) {
  // A malformed id is treated like none, which also turns both switches off: sharing needs an id
  // of 32 hexadecimal digits.
  if (answer.id && !is_hex_id(*answer.id)) answer.id.reset();
  if (!answer.id) answer.error_reports = answer.usage_statistics = false;
  return answer;
}

// Any failure, from an unreadable file to one key of the wrong type, gives a default Answer
// instead of a half-read one. A missing key just keeps its default.
Answer read_sharing_answer(const std::filesystem::path& path) {
  auto bytes = read_file(path, kMaxAnswerBytes);
  if (!bytes.ok()) return {};
  auto parsed = parse_json_strict(*bytes);
  if (!parsed.ok() || !parsed->is_object()) return {};
  const auto& j = *parsed;
  Answer a;
  auto flag = [&](const char* key, bool& out) {
    auto it = j.find(key);
    if (it == j.end()) return true;
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
  };
  if (!flag("asked", a.asked) || !flag("errorReports", a.error_reports) || !flag("usageStatistics", a.usage_statistics))
    return {};
  if (auto it = j.find("id"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return {};
    a.id = it->get<std::string>();
  }
  return normalize_answer(std::move(a));
}

std::string sharing_answer_json(const Answer& a) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["asked"] = a.asked;
  j["errorReports"] = a.error_reports;
  j["usageStatistics"] = a.usage_statistics;
  // The key is written even without an id, as null, which read_sharing_answer takes as no id.
  j["id"] = a.id ? nlohmann::ordered_json(*a.id) : nlohmann::ordered_json(nullptr);
  return dump_json(j);
}

std::string sharing_state_payload(bool asked, bool error_reports, bool usage_statistics) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["available"] = true;
  j["asked"] = asked;
  j["errorReports"] = error_reports;
  j["usageStatistics"] = usage_statistics;
  return dump_json(j);
}

// 16 bytes give 32 digits, the length is_hex_id demands.
std::string random_hex_id() {
  unsigned char bytes[16];
  random_bytes(bytes, sizeof bytes);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

Sharing::Sharing(std::optional<std::filesystem::path> answer_file, LogSink log)
    : file_(std::move(answer_file)), log_(std::move(log)) {
  if (file_) answer_ = read_sharing_answer(*file_);
}

SharingSnapshot Sharing::snapshot() const {
  std::lock_guard lock(mu_);
  return answer_;
}

// Runs with mu_ held by answer, so it must not call snapshot, which would lock the same mutex
// again. Failures are logged and not returned.
void Sharing::keep(const Answer& answer) {
  if (!file_) {
    log_to(log_, LogLevel::Warn, kTarget, "the answer about what may be sent could not be kept: no config folder");
    return;
  }
  std::error_code ec;
  std::filesystem::create_directories(file_->parent_path(), ec);
  // Replaced whole, so a crash leaves the old answer or the new one, never a torn file.
  Status written = ec ? Status(err(ec.message())) : write_file_atomic(*file_, sharing_answer_json(answer));
  if (written.ok()) return;
  log_to(log_, LogLevel::Warn, kTarget, "the answer about what may be sent could not be kept: " + written.error());
  // Looks only for a switch that the file has on and the new answer has off, since that would
  // resume sending at the next start. The opposite mismatch merely loses a yes.
  auto still_on = [&] {
    Answer kept = read_sharing_answer(*file_);
    return (kept.error_reports && !answer.error_reports) || (kept.usage_statistics && !answer.usage_statistics);
  };
  if (!still_on()) return;
  // Removing a file may work where writing one failed. The second check reads the path again
  // instead of relying on ec.
  std::filesystem::remove(*file_, ec);
  if (still_on())
    log_to(log_, LogLevel::Error, kTarget, "a switch is off for this run, but the kept answer still says on");
}

SharingSnapshot Sharing::answer(std::optional<bool> error_reports, std::optional<bool> usage_statistics,
                                const Effects& fx) {
  // Runs while the old answer still holds, so the new run is in place before other threads can see
  // usage statistics on.
  if (usage_statistics.value_or(false) && !snapshot().usage_statistics && fx.restart_usage_run) fx.restart_usage_run();
  bool usage_was_on = snapshot().usage_statistics;
  // Made before locking, so the caller's function does not run under mu_; it goes unused when an
  // id exists or both switches end up off.
  std::string candidate = fx.random_id ? fx.random_id() : random_hex_id();

  Answer now;
  {
    // Merging, writing and storing form one step, so two concurrent answers cannot leave the file
    // and memory in different orders. An argument left out keeps that switch as it was.
    std::lock_guard lock(mu_);
    now.asked = true;
    now.error_reports = error_reports.value_or(answer_.error_reports);
    now.usage_statistics = usage_statistics.value_or(answer_.usage_statistics);
    // The id survives while either switch is on. With both off it is dropped, so switching on
    // later starts under a new one.
    if (now.error_reports || now.usage_statistics) now.id = answer_.id ? answer_.id : std::optional(candidate);
    now = normalize_answer(std::move(now));
    keep(now);
    // Stored even if keep failed: this run follows the new answer in any case.
    answer_ = now;
  }
  // The effects run after the lock is released, so they may call snapshot. Removal happens on
  // every answer that leaves a switch off, not just when it changes.
  if (!now.error_reports && fx.remove_waiting_error_reports) fx.remove_waiting_error_reports();
  if (!now.usage_statistics && fx.remove_waiting_usage_events) fx.remove_waiting_usage_events();
  log_to(log_, LogLevel::Info, kTarget,
         std::string("error reports ") + (now.error_reports ? "on" : "off") + ", usage statistics " +
             (now.usage_statistics ? "on" : "off"));
  if (fx.update_last_start) fx.update_last_start(now.usage_statistics);
  // Only a change from off to on spawns the event; repeating a yes does not.
  if (now.usage_statistics && !usage_was_on && fx.spawn_app_start_event) fx.spawn_app_start_event();
  return now;
}

}  // namespace quav::usage
