/*
 * Turns an update state into the JSON the page reads and copies the current state out; its
 * install_kept_update answers false without trying anything.
 */
#include "app/updates.hpp"

#include "app/app.hpp"

namespace quav::app {

nlohmann::ordered_json update_state_json(const UpdateState& s) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  switch (s.kind) {
    case UpdateState::Kind::Idle: o["kind"] = "idle"; break;
    case UpdateState::Kind::Checking: o["kind"] = "checking"; break;
    // Only the installing and installed kinds carry a version.
    case UpdateState::Kind::Installing: o["kind"] = "installing"; o["version"] = s.version; break;
    case UpdateState::Kind::Installed: o["kind"] = "installed"; o["version"] = s.version; break;
    case UpdateState::Kind::Failed: o["kind"] = "failed"; break;
  }
  return o;
}

// The temporary guard lives until the copy is made.
UpdateState current_update_state(Updates& updates) { return *updates.state.lock(); }

bool install_kept_update(App&) { return false; }

}  // namespace quav::app
