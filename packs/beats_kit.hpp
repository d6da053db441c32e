#pragma once
// The drum kit of the drum beats: at start a thread of its own loads the first shipped pack's
// drum kit and installs it in the engine as the kit the beats play on.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "packs/engine_link.hpp"
#include "packs/instrument.hpp"
#include "packs/sounds.hpp"

namespace quav::packs {

struct BeatsKitHooks {
  LogFn log;
  // Sends "beats-kit" with the pack id to every window.
  std::function<void(const std::string& pack_id)> emit_beats_kit;
  LoadOptions load;
};

// The thread's body; runs once. `engine` is null when no output was opened at start. Every
// failure is logged once at Warn and leaves the built-in drums playing.
void load_beats_kit(Sounds& sounds, EngineLink* engine, const BeatsKitHooks& hooks);

// The pack whose kit plays the drum beats, none until one was installed.
std::optional<std::string> beats_kit_pack(Sounds& sounds);
// The answer of `beats_kit_pack`: the id as a string, or null.
nlohmann::ordered_json beats_kit_pack_json(Sounds& sounds);

}  // namespace quav::packs
