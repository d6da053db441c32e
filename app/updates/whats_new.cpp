/*
 * Serves the What's New commands over a state loaded from the config folder and the running
 * version. The two reading commands share read_notes, which takes the state, makes an HTTPS client
 * and hands the chosen reader a fetch function bound to the update feed. Marking the notes as seen
 * needs no client.
 */
#include "app/updates/whats_new.hpp"

#include "app/app.hpp"
#include "app/dispatch/dispatch.hpp"
#include "app/updates/commands.hpp"
#include "app/updates/updates.hpp"
#include "net/http_client.hpp"

namespace quav::app {

std::shared_ptr<WhatsNew> make_whats_new(const std::optional<std::filesystem::path>& config_folder,
                                         std::string_view running_version) {
  return std::shared_ptr<WhatsNew>(updates::load_whats_new(config_folder, running_version, updates_log()));
}

namespace {

using Read = Result<nlohmann::ordered_json> (*)(WhatsNew&, const updates::NotesFetch&, const updates::LogSink&);

// Both reading commands: a fresh client of their own, the feed's notes read one after another.
void read_notes(App& app, Request& request, Read read) {
  auto state = take_state<WhatsNew>(app, request, "state");
  if (!state) return;
  auto client = net::make_http_client(updates::kNotesSeconds);
  if (!client) {
    updates_log()(updates::LogLevel::Warn, updates::kWhatsNewTarget, "What's New: no HTTPS client could be made");
    request.fail("no HTTPS client could be made");
    return;
  }
  // The settings come back by value, so the address is copied out before that temporary goes.
  const std::string base = updater_settings(app).feed_base;
  // The lambda refers to the local client and address, so a reader may call it only until it
  // returns and must not keep it.
  updates::NotesFetch fetch = [&](std::string_view path) { return updates::fetch_notes_file(*client, base, path); };
  auto answer = read(*state, fetch, updates_log());
  if (!answer) {
    request.fail(answer.error());
    return;
  }
  request.resolve(std::move(*answer));
}

}  // namespace

namespace handlers {

void whats_new(App& app, Request& request, const Command&) { read_notes(app, request, &updates::whats_new_owed); }

void whats_new_running(App& app, Request& request, const Command&) {
  read_notes(app, request, &updates::whats_new_running);
}

void whats_new_seen(App& app, Request& request, const Command&) {
  auto state = take_state<WhatsNew>(app, request, "state");
  if (!state) return;
  updates::whats_new_seen(*state, updates_log());
  request.resolve();
}

}  // namespace handlers

}  // namespace quav::app
