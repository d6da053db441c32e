// The previous run's crash waiting for the user's answer, and the commands that show and dismiss it.
#include "app/dispatch/dispatch.hpp"
#include "app/reports/commands.hpp"
#include "app/reports/error_report.hpp"

namespace quav::app {

// Returns a copy made under the guard, so the caller can build JSON or a report from it after the
// lock is released.
std::optional<PendingCrashValue> read_pending_crash(PendingCrash& pending) {
  auto g = pending.crash.lock();
  if (g.poisoned()) return std::nullopt;
  return *g;
}

// Called on dismissal and after a problem report whose request asked for the crash has been
// delivered; crash_pending answers null from then on.
void clear_pending_crash(PendingCrash& pending) {
  auto g = pending.crash.lock();
  if (g.poisoned()) return;
  g->reset();
}

nlohmann::ordered_json pending_crash_json(const PendingCrashValue& crash) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  if (crash.panic) {
    nlohmann::ordered_json p = nlohmann::ordered_json::object();
    p["message"] = crash.panic->message;
    p["location"] = crash.panic->location;
    p["thread"] = crash.panic->thread;
    o["panic"] = std::move(p);
  } else {
    // Null instead of a missing key, so the object has both keys whichever part is filled.
    o["panic"] = nullptr;
  }
  o["macos"] = nullptr;
  return o;
}

void handlers::crash_pending(App& app, Request& request, const Command&) {
  auto pending = take_state<PendingCrash>(app, request, "pending");
  if (!pending) return;
  auto crash = read_pending_crash(*pending);
  // Null is a normal answer, not a failure. Reading leaves the crash in place, so asking again
  // gives the same one until it is cleared.
  request.resolve(crash ? pending_crash_json(*crash) : nlohmann::ordered_json(nullptr));
}

void handlers::crash_dismiss(App& app, Request& request, const Command&) {
  auto pending = take_state<PendingCrash>(app, request, "pending");
  if (!pending) return;
  clear_pending_crash(*pending);
  request.resolve();
}

}  // namespace quav::app
