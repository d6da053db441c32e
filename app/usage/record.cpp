// The front end's usage commands and the run's start events.
#include <cmath>

#include "app/library/library_state.hpp"
#include "app/playback/audio.hpp"
#include "app/reports/report.hpp"
#include "app/usage/commands.hpp"
#include "app/usage/usage.hpp"
#include "base/json.hpp"
#include "engine/output/audio_output.hpp"
#include "usage/redaction.hpp"

namespace quav::app {

// Only a missing state or a bad argument fails the request. A refused event, or one dropped for
// lack of consent, still resolves, because record_usage_event reports nothing back.
void handlers::usage_event(App& app, Request& request, const Command&) {
  auto usage = take_state<Usage>(app, request, "usage");
  if (!usage) return;
  auto sharing = take_state<Sharing>(app, request, "sharing");
  if (!sharing) return;
  const Args args = request.args();
  QUAV_ARG(name, request, args.text("name"));
  QUAV_ARG(screen, request, args.optional_text("screen"));
  QUAV_ARG(given, request, args.optional_value("props"));
  nlohmann::ordered_json props = nlohmann::ordered_json::object();
  // Absent and null props both leave the empty object made above, while an array, number or string
  // fails the request.
  if (given && !given->is_null()) {
    if (!given->is_object()) return request.fail(args.error("props", invalid_type(*given, "a map")));
    // The arguments above lose the properties' order, which the recorded event keeps.
    auto ordered = parse_json_strict_ordered(request.body.text());
    // The request body is parsed a second time here; if that yields no props, the event goes on
    // with the empty object.
    if (ordered && ordered->is_object() && ordered->contains("props")) props = std::move((*ordered)["props"]);
  }
  record_usage_event(*usage, *sharing, name, std::move(props), std::move(screen));
  request.resolve();
}

void handlers::usage_screen(App& app, Request& request, const Command&) {
  auto usage = take_state<Usage>(app, request, "usage");
  if (!usage) return;
  auto sharing = take_state<Sharing>(app, request, "sharing");
  if (!sharing) return;
  const Args args = request.args();
  QUAV_ARG(screen, request, args.text("screen"));
  // A screen the catalogue does not name leaves the timer counting the previous screen, and the
  // request still resolves.
  if (usage_catalogue().has_screen(screen)) report_screen_time(*usage, *sharing, ScreenChange::Show, screen);
  request.resolve();
}

// The task holds the App by reference, so the App has to outlive it.
void spawn_app_start_event(App& app) {
  app.runtime().spawn_blocking([&app] { app_start_event(app); });
}

// Runs on the first interface language of the run and again when usage statistics go from off to
// on. The consent check here saves gathering facts that would be dropped; track_usage checks again
// for each of the two events, so a refusal in between still counts.
void app_start_event(App& app) {
  auto usage = app.state<Usage>();
  auto sharing = app.state<Sharing>();
  if (!usage || !sharing || !sharing_snapshot(*sharing).usage_statistics) return;
  nlohmann::ordered_json started = nlohmann::ordered_json::object();
  std::optional<std::string> language;
  if (auto reports = app.state<Reports>()) {
    started["model"] = reports->computer.model;
    started["chip"] = reports->computer.chip;
    started["memory"] = reports->computer.memory;
    // A poisoned lock is treated like a language not yet reported, and both are sent as "unknown".
    if (auto g = reports->language.lock(); !g.poisoned()) language = *g;
  }
  started["language"] = language.value_or("unknown");
  started["previous_run"] = usage->previous_run;
  if (usage->previous_version) started["previous_version"] = *usage->previous_version;
  if (auto display = app.host().primary_monitor()) {
    started["display_width"] = display->size.width;
    started["display_height"] = display->size.height;
    // JSON has no infinity or NaN, so a scale that is not finite is written as null.
    started["display_scale"] = std::isfinite(display->scale_factor) ? nlohmann::ordered_json(display->scale_factor)
                                                                    : nlohmann::ordered_json(nullptr);
  }
  if (auto audio = app.state<Audio>(); audio && audio->engine_output()) {
    const engine::output::EngineOutputStatus status = audio->engine_output()->snapshot();
    // track_usage does not check properties against the catalogue, so the device name is redacted
    // here before it is queued. With no device in use the name is left out and the rate is 0.
    if (status.in_use)
      started["output"] = usage::redact_device_name(status.in_use->name, usage::shared_personal_words());
    started["sample_rate"] = status.in_use ? status.sample_rate : 0;
    if (status.buffer_frames) started["buffer_size"] = *status.buffer_frames;
  }
  track_usage(*usage, *sharing, "started", std::move(started));

  // "started" is already queued by now, so a library that is missing or cannot be counted costs
  // only the second event.
  auto library = app.state<LibraryState>();
  if (!library) return;
  std::optional<library::LibraryCounts> counts;
  (void)with_library(*library, [&](const library::Library& store) {
    // The counts are copied out so that the event is built and queued after the library access has
    // ended.
    auto c = library::library_counts(store);
    if (c) counts = *c;
  });
  if (!counts) return;
  nlohmann::ordered_json props = nlohmann::ordered_json::object();
  props["tabs"] = counts->tabs;
  props["exercises"] = counts->exercises;
  props["routines"] = counts->routines;
  props["presets"] = counts->presets;
  props["progressions"] = counts->progressions;
  props["folders"] = counts->folders;
  track_usage(*usage, *sharing, "library", std::move(props));
}

}  // namespace quav::app
