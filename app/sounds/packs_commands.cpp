// The sound-pack commands this build answers itself.
#include "app/dispatch/dispatch.hpp"
#include "app/sounds/commands.hpp"
#include "app/sounds/sounds.hpp"

namespace quav::app {

void handlers::beats_kit_pack(App& app, Request& request, const Command&) {
  auto sounds = take_state<Sounds>(app, request, "sounds");
  if (!sounds) return;
  auto g = sounds->beats_kit.lock();
  request.resolve(*g ? nlohmann::ordered_json(**g) : nlohmann::ordered_json(nullptr));
}

}  // namespace quav::app
