#pragma once
// The update state as the commands and the exit read it.
#include <atomic>
#include <string>

#include <nlohmann/json.hpp>

#include "base/guarded.hpp"

namespace quav::app {

class App;

struct UpdateState {
  enum class Kind { Idle, Checking, Installing, Installed, Failed };
  Kind kind = Kind::Idle;
  std::string version;  // installing and installed only
  bool operator==(const UpdateState&) const = default;
};

struct Updates {
  Guarded<UpdateState> state;
  std::atomic<bool> install_at_exit{false};
};

nlohmann::ordered_json update_state_json(const UpdateState& s);
UpdateState current_update_state(Updates& updates);

// Starts an installer kept for a restart when it is newer than this version; true when one started.
// This build has no updater, so nothing is ever kept.
bool install_kept_update(App& app);

inline constexpr const char* kNoUpdater = "updates are not available in this build";

}  // namespace quav::app
