/*
 * Keeps the user's consent to error reports and usage statistics, in memory behind a lock and in a
 * JSON file, and serves the commands that read or change it. A new choice passes through
 * change_answer, which settles the switches and the id, then keep_answer, which writes the file,
 * and only then replaces the answer in memory. Other code reads consent through sharing_snapshot,
 * a copy taken under the lock. Normalising on both reading and changing keeps one rule: no switch
 * is on without a valid id. The interface language and the opening of the privacy page are handled
 * here as well.
 */
#include "app/usage/sharing.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include "app/dispatch/dispatch.hpp"
#include "app/reports/crash.hpp"
#include "app/reports/error_report.hpp"
#include "app/reports/report.hpp"
#include "app/usage/commands.hpp"
#include "app/usage/usage.hpp"
#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/uuid.hpp"
#include "shell/log.hpp"

extern char** environ;

#ifndef QUAV_PRIVACY_NOTICE_URL
#define QUAV_PRIVACY_NOTICE_URL "https://quavelin.morlend.com/privacy"
#endif

namespace quav::app {

const char* const kPrivacyNoticeUrl = QUAV_PRIVACY_NOTICE_URL;

namespace {

constexpr const char* kSharingTarget = "quavelin_lib::sharing";
constexpr const char* kNotKept = "the answer about what may be sent could not be kept: ";

// True when the stored answer allows something the new one refuses.
bool allows_refused(const Answer& stored, const Answer& now) {
  // Only a switch going from on to off counts. Stored on/on against a new on/off gives true;
  // stored off/off against on/on gives false, since a lost yes merely leaves less allowed.
  return (stored.error_reports && !now.error_reports) || (stored.usage_statistics && !now.usage_statistics);
}

}  // namespace

// Falls back to the default answer as a whole, never to a half-read one: a file that is not a JSON
// object, or holds a value of the wrong type, allows nothing and counts as not asked.
Answer read_sharing_answer(const std::filesystem::path& path) {
  auto text = read_file(path, 1 << 20);
  if (!text) return {};
  auto parsed = parse_json_strict(*text);
  if (!parsed || !parsed->is_object()) return {};
  const auto& o = *parsed;
  Answer a;
  // Returns false only for a value of the wrong type. A missing or null key is accepted and leaves
  // the default of false.
  auto flag = [&](const char* key, bool& out) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return true;
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
  };
  if (!flag("asked", a.asked) || !flag("errorReports", a.error_reports) || !flag("usageStatistics", a.usage_statistics))
    return {};
  // An id that is not a string rejects the whole file, but a string of the wrong form is left to
  // normalize_answer, which drops it with both switches and keeps "asked".
  if (auto it = o.find("id"); it != o.end() && !it->is_null()) {
    if (!it->is_string()) return {};
    a.id = it->get<std::string>();
  }
  return normalize_answer(std::move(a));
}

// The order matters: an invalid id is cleared first, so that the second test then turns its
// switches off too.
Answer normalize_answer(Answer a) {
  if (a.id && !is_analytics_id(*a.id)) a.id.reset();
  if (!a.id) a.error_reports = a.usage_statistics = false;
  return a;
}

// Copies all fields under one lock, so a caller never sees an id from one answer beside switches
// from another.
SharingSnapshot sharing_snapshot(Sharing& sharing) {
  auto g = sharing.answer.lock();
  if (g.poisoned()) return {};
  return {g->id, g->asked, g->error_reports, g->usage_statistics};
}

// The id is left out, so the front end learns the switches but not the identifier.
nlohmann::ordered_json sharing_state_json(const SharingSnapshot& s) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["available"] = true;
  o["asked"] = s.asked;
  o["errorReports"] = s.error_reports;
  o["usageStatistics"] = s.usage_statistics;
  return o;
}

std::string sharing_answer_json(const Answer& a) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["asked"] = a.asked;
  o["errorReports"] = a.error_reports;
  o["usageStatistics"] = a.usage_statistics;
  o["id"] = a.id ? nlohmann::ordered_json(*a.id) : nlohmann::ordered_json(nullptr);
  return dump_json(o);
}

bool is_analytics_id(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// The random source may throw, which sharing_answer catches.
std::string random_hex_id() {
  std::uint8_t bytes[16];
  random_bytes(bytes, sizeof bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (auto b : bytes) {
    // The high four bits come first, so the byte 0xA7 becomes "a7".
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// With no id and both switches off, a change of usage statistics to true takes the candidate id
// and leaves error reports off. Turning the last switch off leaves the id empty, so a later yes
// gets a new one.
Answer change_answer(const Answer& current, const AnswerChange& change, const std::string& candidate_id) {
  Answer next;
  next.asked = true;
  next.error_reports = change.error_reports.value_or(current.error_reports);
  next.usage_statistics = change.usage_statistics.value_or(current.usage_statistics);
  if (next.error_reports || next.usage_statistics) {
    if (current.id && is_analytics_id(*current.id))
      next.id = current.id;
    else if (is_analytics_id(candidate_id))
      next.id = candidate_id;
  }
  return normalize_answer(std::move(next));
}

void keep_answer(const std::optional<std::filesystem::path>& path, const Answer& answer, const FileWriter& write) {
  // Without a folder the answer holds for this run only.
  if (!path) {
    shell::log_warn(kSharingTarget, std::string(kNotKept) + "no config folder");
    return;
  }
  Status written;
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec)
    written = err(ec.message());
  else
    written = write ? write(*path, sharing_answer_json(answer)) : write_file_atomic(*path, sharing_answer_json(answer));
  if (written) return;
  shell::log_warn(kSharingTarget, kNotKept + written.error());
  // A failed write may leave the earlier file in place. It is reread and removed only when it is
  // more permissive than the new answer; a stricter one may stay.
  if (!allows_refused(read_sharing_answer(*path), answer)) return;
  std::filesystem::remove(*path, ec);
  // If the removal fails too, the file is read once more, so the error is logged only when the old
  // consent really remains.
  if (ec && allows_refused(read_sharing_answer(*path), answer))
    shell::log_error(kSharingTarget, "a switch is off for this run, but the kept answer still says on");
}

// Dropped characters do not count towards the limit, and no separator takes their place: "en_US"
// becomes "enUS". The result may be empty, which the caller has to check.
std::string clean_language(std::string_view language) {
  std::string out;
  for (char c : language) {
    if (out.size() == 35) break;
    if (c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) out.push_back(c);
  }
  return out;
}

Status open_in_browser(const std::string& url) {
  // Only a web page is handed on: any other scheme could name a local program or file.
  if (url.rfind("https://", 0) != 0) return err("only https pages are opened");
  char name[] = "xdg-open";
  // The argument array needs writable characters, hence the copies of the program name and the
  // address.
  std::string arg = url;
  char* argv[] = {name, arg.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns the error number itself rather than setting errno.
  if (int rc = ::posix_spawnp(&pid, name, nullptr, nullptr, argv, environ); rc != 0)
    return err("xdg-open could not be started: " + std::system_category().message(rc));
  // xdg-open hands the page to the browser and ends; a failure shows in its status. One that
  // stays (a browser run in its place) is reaped later rather than holding the task.
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + seconds(5);
  // Checks every 20 ms for up to five seconds, so a quick failure is returned to the caller as an
  // error.
  while (steady_clock::now() < deadline) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
      if (WIFEXITED(status)) return err("xdg-open ended with status " + std::to_string(WEXITSTATUS(status)));
      return err("xdg-open was stopped by signal " + std::to_string(WTERMSIG(status)));
    }
    if (r < 0 && errno != EINTR) return {};  // already reaped elsewhere: nothing more to learn
    std::this_thread::sleep_for(milliseconds(20));
  }
  // The waiting is left to a detached thread so that the child does not stay a zombie. The call
  // reports success here, as no exit status is known yet.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  }).detach();
  return {};
}

void handlers::sharing_state(App& app, Request& request, const Command&) {
  auto sharing = take_state<Sharing>(app, request, "sharing");
  if (!sharing) return;
  request.resolve(sharing_state_json(sharing_snapshot(*sharing)));
}

// Applies the choice in a fixed order: a fresh run id if usage statistics are being turned on, the
// new answer kept and published, waiting data removed for each refused kind, the last-start record
// brought in line, and the start events last, since they need the new consent in place.
void handlers::sharing_answer(App& app, Request& request, const Command&) {
  auto usage = take_state<Usage>(app, request, "usage");
  if (!usage) return;
  auto sharing = take_state<Sharing>(app, request, "sharing");
  if (!sharing) return;
  auto reports = take_state<ErrorReports>(app, request, "reports");
  if (!reports) return;
  const Args args = request.args();
  // A switch missing from the request stays empty and so keeps its current value.
  QUAV_ARG(error_reports, request, args.optional_boolean("errorReports"));
  QUAV_ARG(usage_statistics, request, args.optional_boolean("usageStatistics"));

  // A yes after a no starts a fresh run, so nothing from before the yes is counted in it.
  if (usage_statistics == true && !sharing_snapshot(*sharing).usage_statistics) restart_usage_run(*usage);
  // Read before the answer changes, so that the end of the handler can tell a switch just turned
  // on from one that was on already.
  const bool was_on = sharing_snapshot(*sharing).usage_statistics;

  std::string candidate;
  try {
    candidate = random_hex_id();
  } catch (...) {
    // Without a random source there is no new id, so a first yes allows nothing.
  }
  Answer next;
  {
    // Held across the write, so a snapshot sees the old answer or the kept new one.
    auto g = sharing->answer.lock();
    // A poisoned lock counts as the default answer, so a switch the request does not name ends up
    // off.
    next = change_answer(g.poisoned() ? Answer{} : *g, AnswerChange{error_reports, usage_statistics}, candidate);
    keep_answer(sharing->path, next);
    *g = next;
  }
  // Removal depends on the new state, not on a change, so answering no again clears leftovers
  // again.
  if (!next.error_reports) remove_waiting_error_reports(*reports);
  if (!next.usage_statistics) remove_waiting_usage_events(*usage);
  shell::log_info(kSharingTarget, std::string("error reports ") + (next.error_reports ? "on" : "off") +
                                      ", usage statistics " + (next.usage_statistics ? "on" : "off"));
  if (app.paths().config) {
    // While usage statistics are off, no version is kept and the ended mark is cleared.
    update_last_start(*app.paths().config, [&](LastStart& r) {
      r.version = next.usage_statistics ? std::optional<std::string>(app.version()) : std::nullopt;
      r.ended = r.ended && next.usage_statistics;
    });
  }
  if (next.usage_statistics && !was_on) spawn_app_start_event(app);
  request.resolve(sharing_state_json({next.id, next.asked, next.error_reports, next.usage_statistics}));
}

void handlers::interface_language(App& app, Request& request, const Command&) {
  auto reports = take_state<Reports>(app, request, "reports");
  if (!reports) return;
  const Args args = request.args();
  QUAV_ARG(language, request, args.text("language"));
  const std::string kept = clean_language(language);
  // A language with no usable character leaves the earlier one in place, yet the start events
  // below may still go out.
  if (!kept.empty()) {
    if (app.paths().config) update_last_start(*app.paths().config, [&](LastStart& r) { r.language = kept; });
    auto g = reports->language.lock();
    *g = kept;
  }
  // The first report of a run starts the start events, whatever the consent says now.
  if (auto usage = app.state<Usage>(); usage && !usage->app_start_sent.exchange(true)) spawn_app_start_event(app);
  request.resolve();
}

void handlers::sharing_open_notice(App&, Request& request, const Command&) {
  request.resolve_status(open_in_browser(kPrivacyNoticeUrl));
}

}  // namespace quav::app
