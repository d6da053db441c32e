#include "app/updates/updates.hpp"

#include "app/app.hpp"
#include "app/dispatch/dispatch.hpp"
#include "app/lib.hpp"
#include "app/updates/commands.hpp"
#include "shell/log.hpp"

namespace quav::app {

nlohmann::ordered_json update_state_json(const UpdateState& s) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  switch (s.kind) {
    case UpdateState::Kind::Idle: o["kind"] = "idle"; break;
    case UpdateState::Kind::Checking: o["kind"] = "checking"; break;
    case UpdateState::Kind::Installing:
      o["kind"] = "installing";
      o["version"] = s.version;
      break;
    case UpdateState::Kind::Installed:
      o["kind"] = "installed";
      o["version"] = s.version;
      break;
    case UpdateState::Kind::Failed: o["kind"] = "failed"; break;
  }
  return o;
}

UpdateState current_update_state(Updates& updates) { return *updates.state.lock(); }

bool install_kept_update(App&) { return false; }

void handlers::update_state(App& app, Request& request, const Command&) {
  auto updates = take_state<Updates>(app, request, "updates");
  if (!updates) return;
  request.resolve(update_state_json(current_update_state(*updates)));
}

void handlers::check_for_updates(App& app, Request& request, const Command&) {
  if (!take_state<Updates>(app, request, "updates")) return;
  // There is no update check in this build; reporting "checking" would promise one.
  request.fail(kNoUpdater);
}

void handlers::restart_to_update(App& app, Request& request, const Command&) {
  auto updates = take_state<Updates>(app, request, "updates");
  if (!updates) return;
  if (current_update_state(*updates).kind == UpdateState::Kind::Installed) {
    shell::log_info("quavelin_lib::updates", "Restarting to update");
    updates->install_at_exit.store(true);
    if (!app.host().request_exit(0)) {
      // The loop will not deliver its exit: close the run here so the kept update still installs.
      shell::log_error("quavelin_lib::updates", "the event loop could not be asked to exit; ending the run here");
      request.resolve();
      run_exit_sequence(app);
      app.services().end_process(0);
      return;
    }
  }
  request.resolve();
}

}  // namespace quav::app
