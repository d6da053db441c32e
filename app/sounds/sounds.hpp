#pragma once
// The sounds state as start-up registers it, and what the pack commands and the drum-kit thread
// need of the application: the engine link over the audio output and the log.
#include <memory>

#include "packs/engine_link.hpp"
#include "packs/sounds.hpp"

namespace quav::app {

class App;
class Audio;

using packs::Sounds;

// Writes the packs library's lines through the application's logger.
void write_packs_log(packs::LogLevel level, std::string_view target, std::string_view text);

// The link over the engine's output, waiting on the General-MIDI bank; null without an engine.
std::unique_ptr<packs::EngineLink> output_link(const std::shared_ptr<Audio>& audio);

// Setup: the sounds state over "Sound Packs" in the data folder and "packs" in the resources,
// registered, then the drum-kit thread, which nothing waits for.
void manage_sounds(App& app, const std::shared_ptr<Audio>& audio);

}  // namespace quav::app
