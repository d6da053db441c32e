/*
 * Works out at start which release notes the user has not been shown, fetches them through a
 * function the caller supplies, and records on disk that they were shown. load_whats_new comes
 * first and puts the debt into the guarded Owed value. whats_new_owed turns that debt into one
 * JSON answer but leaves it standing while there are notes to show. whats_new_seen then clears it
 * and writes the running version to the seen file, which the next start compares with its own
 * version.
 */
#include "updates/whats_new.hpp"

#include <algorithm>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/utf8.hpp"
#include "updates/marker.hpp"

namespace quav::updates {

namespace {

// Rebuilds the text from the parsed fields, since it becomes part of a file name in the feed:
// 1.4.0 with pre {"beta", "2"} and build {"7"} gives "1.4.0-beta.2+7".
std::string version_text(const SemVer& v) {
  std::string t = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  for (std::size_t i = 0; i < v.pre.size(); ++i) t += (i ? "." : "-") + v.pre[i];
  for (std::size_t i = 0; i < v.build.size(); ++i) t += (i ? "." : "+") + v.build[i];
  return t;
}

// A missing file is an error here, while a missing index is not one in whats_new_owed. The UTF-8
// check matters because the text ends up in a JSON string, and the JSON library throws by default
// when it dumps invalid UTF-8.
Result<std::string> read_version_notes(const NotesFetch& fetch, const std::string& version) {
  auto got = fetch("notes/" + version + ".md");
  if (!got) return err(std::move(got).error());
  if (!*got) return err("they are not in the feed");
  if (!is_valid_utf8(**got)) return err("they are not text");
  return std::move(**got);
}

// Keeps the order of the pairs it is given. Their version names go to the log alone; the "version"
// in the answer is the running one.
nlohmann::ordered_json answer(const WhatsNew& state, const std::vector<std::pair<std::string, std::string>>& read,
                              const LogSink& log) {
  std::string names;
  nlohmann::ordered_json notes = nlohmann::ordered_json::array();
  for (const auto& [version, text] : read) {
    if (!names.empty()) names += ", ";
    names += version;
    notes.push_back(text);
  }
  log_to(log, LogLevel::Info, kWhatsNewTarget, "What's New: shows " + names);
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["version"] = state.running_text;
  o["notes"] = std::move(notes);
  return o;
}

}  // namespace

std::unique_ptr<WhatsNew> load_whats_new(const std::optional<std::filesystem::path>& config_folder,
                                         std::string_view running_version, const LogSink& log) {
  auto state = std::make_unique<WhatsNew>();
  state->running_text = std::string(running_version);
  if (auto v = parse_semver(running_version)) state->running = *v;
  if (!config_folder) {
    log_to(log, LogLevel::Warn, kWhatsNewTarget, "What's New: no config folder to remember the version in");
    return state;
  }
  state->seen_file = *config_folder / kSeenFile;
  // Moves state out, so a caller must return the result at once. Writing the running version
  // replaces the unreadable file, and as nothing is marked owed, this start shows no notes.
  auto start_anew = [&](const std::string& why) {
    log_to(log, LogLevel::Warn, kWhatsNewTarget,
           "What's New: the last version shown can't be read, starting anew: " + why);
    remember_version_shown(*state, log);
    return std::move(state);
  };
  auto text = read_file_if_exists(*state->seen_file, 1 << 16);
  if (!text) return start_anew(text.error());
  if (!*text) {
    std::error_code ec;
    // With no seen file, the marker tells an earlier installation from a first start. Links are
    // not followed, so a dangling link counts as present, and an error while looking counts as a
    // first start.
    if (std::filesystem::symlink_status(*config_folder / kMarkerFile, ec).type() !=
            std::filesystem::file_type::not_found &&
        !ec) {
      // The application ran before, in a version that did not yet record the notes shown.
      state->owed.lock()->owed = true;
      return state;
    }
    remember_version_shown(*state, log);  // a first start owes nothing
    return state;
  }
  auto parsed = parse_json_strict(**text);
  if (!parsed) return start_anew(parsed.error());
  if (!parsed->is_object())
    return start_anew("invalid type: " + describe_json_unexpected(*parsed) + ", expected an object");
  auto it = parsed->find("version");
  if (it == parsed->end()) return start_anew("missing field `version`");
  if (!it->is_string()) return start_anew("invalid type: " + describe_json_unexpected(*it) + ", expected a string");
  auto seen = parse_semver(it->get<std::string>());
  if (!seen) return start_anew(seen.error());
  // The same version or a downgrade owes nothing and leaves the file as it is. With 1.2.0 seen and
  // 1.4.0 running, the debt is what lies above 1.2.0, up to and including 1.4.0.
  if (compare_semver(*seen, state->running) < 0) {
    auto g = state->owed.lock();
    g->owed = true;
    g->after = *seen;
  }
  return state;
}

Result<std::optional<std::string>> fetch_notes_file(net::HttpClient& client, std::string_view feed_base,
                                                    std::string_view path) {
  auto got = client.get(std::string(feed_base) + "/" + std::string(path), {}, kNotesCap);
  if (!got) {
    if (got.error().kind == net::FailureKind::TooLarge)
      return err("the answer is over " + std::to_string(kNotesCap) + " bytes");
    return err(got.error().text);
  }
  if (got->status == 404) return std::optional<std::string>();
  if (got->status != 200) return err("the feed answered " + std::to_string(got->status));
  return std::optional<std::string>(std::move(got->body));
}

Result<nlohmann::ordered_json> whats_new_owed(WhatsNew& state, const NotesFetch& fetch, const LogSink& log) {
  Owed owed;
  {
    // Takes a copy so that the lock is not held while the feed is being asked.
    auto g = state.owed.lock();
    owed = *g;
  }
  if (!owed.owed) return nlohmann::ordered_json(nullptr);
  auto fail = [&](std::string text) {
    log_to(log, LogLevel::Warn, kWhatsNewTarget, "What's New: " + text);
    return err(std::move(text));
  };
  auto index = fetch("notes/index.json");
  if (!index) return fail("the list of notes could not be read: " + index.error());
  std::vector<SemVer> selected;
  // A feed without an index leaves the selection empty, which clears the debt below.
  if (*index) {
    auto parsed = parse_json_strict(**index);
    if (!parsed) return fail("the list of notes could not be read: " + parsed.error());
    if (!parsed->is_array())
      return fail("the list of notes could not be read: invalid type: " + describe_json_unexpected(*parsed) +
                  ", expected a list");
    for (const auto& item : *parsed) {
      // Entries that are no plain release are passed over without failing the list. With 1.2.0
      // shown last and 1.4.0 running, a list of 1.2.0, 1.3.0, 1.4.0-rc.1, 1.4.0 and 1.5.0 leaves
      // 1.3.0 and 1.4.0.
      if (!item.is_string()) continue;
      auto v = parse_semver(item.get<std::string>());
      if (!v || !v->pre.empty() || !v->build.empty()) continue;
      if (compare_semver(*v, state.running) > 0) continue;
      if (owed.after && compare_semver(*v, *owed.after) <= 0) continue;
      selected.push_back(*v);
    }
  }
  std::sort(selected.begin(), selected.end(),
            [](const SemVer& a, const SemVer& b) { return compare_semver(a, b) > 0; });
  // std::unique drops equal neighbours, so it relies on the sort above; a version listed twice
  // would otherwise be fetched and shown twice.
  selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
  if (selected.empty()) {
    whats_new_seen(state, log);
    return nlohmann::ordered_json(nullptr);
  }
  std::vector<std::pair<std::string, std::string>> read;
  bool failed = false;
  for (const auto& v : selected) {
    const std::string version = version_text(v);
    auto text = read_version_notes(fetch, version);
    if (text) {
      read.emplace_back(version, std::move(*text));
    } else {
      failed = true;
      log_to(log, LogLevel::Warn, kWhatsNewTarget,
             "What's New: the notes of " + version + " could not be read: " + text.error());
    }
  }
  // One readable text is enough for an answer; those that failed are then just logged.
  if (read.empty() && failed) return fail("none of the notes could be read");
  return answer(state, read, log);
}

// Asks for running_text exactly as it was given at start, and neither looks at the debt nor
// changes it.
Result<nlohmann::ordered_json> whats_new_running(WhatsNew& state, const NotesFetch& fetch, const LogSink& log) {
  auto text = read_version_notes(fetch, state.running_text);
  if (!text) {
    std::string message = "the notes of " + state.running_text + " could not be read: " + text.error();
    log_to(log, LogLevel::Warn, kWhatsNewTarget, "What's New: " + message);
    return err(std::move(message));
  }
  return answer(state, {{state.running_text, std::move(*text)}}, log);
}

void whats_new_seen(WhatsNew& state, const LogSink& log) {
  bool was_owed = false;
  {
    // The lock ends with this block, before the disk is touched. A second call finds nothing owed
    // and writes nothing.
    auto g = state.owed.lock();
    was_owed = g->owed;
    *g = Owed{};
  }
  if (was_owed) remember_version_shown(state, log);
}

void remember_version_shown(const WhatsNew& state, const LogSink& log) {
  if (!state.seen_file) return;
  std::error_code ec;
  std::filesystem::create_directories(state.seen_file->parent_path(), ec);
  if (ec) {
    log_to(log, LogLevel::Warn, kWhatsNewTarget,
           "What's New: the version shown could not be remembered: " + ec.message());
    return;
  }
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["version"] = state.running_text;
  // A failed write is only logged. The next start then still finds the older version, or no file,
  // and decides the debt from that.
  if (auto st = write_file_atomic(*state.seen_file, dump_json(o) + "\n"); !st)
    log_to(log, LogLevel::Warn, kWhatsNewTarget,
           "What's New: the version shown could not be remembered: " + st.error());
}

}  // namespace quav::updates
