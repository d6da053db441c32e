#pragma once
// The engine commands: transport, speed, loop, click, channels and volume, the metronome, the
// drone and auditions, and loading pieces. Each decodes its arguments, fills one engine command
// and queues it; none waits for the audio thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "engine/command.hpp"
#include "engine/control.hpp"

namespace quav::app {

class App;
struct Request;
struct Command;

// The readers of the commands' records; an error is the reader's message, before the command
// layer puts the argument's name around it.
Result<engine::MetronomeSettings> read_metronome_settings(const nlohmann::json& settings);
// The drone command: off for null.
Result<engine::EngineCommand> read_drone(const nlohmann::json& drone);
Result<std::vector<engine::AuditionNoteRequest>> read_audition_notes(const nlohmann::json& notes);
// Program 27 for none; a program of 128 or more is the caller's "No General-MIDI program {}".
Result<std::optional<engine::AuditionTarget>> read_audition_target(const std::optional<nlohmann::json>& target);
// The audition the engine installs: notes with a velocity outside 1..127 are skipped too, and a
// note's end sorts before another's start at the same moment.
std::unique_ptr<engine::Audition> make_audition(std::vector<engine::AuditionNoteRequest> notes,
                                                const engine::AuditionTarget& target);

// Raises `newest` to `generation` when that is larger.
void raise_generation(std::atomic<std::uint64_t>& newest, std::uint64_t generation);

namespace handlers {
void engine_play(App&, Request&, const Command&);
void engine_play_with_count_in(App&, Request&, const Command&);
void engine_pause(App&, Request&, const Command&);
void engine_stop(App&, Request&, const Command&);
void engine_seek(App&, Request&, const Command&);
void engine_set_speed(App&, Request&, const Command&);
void engine_set_loop(App&, Request&, const Command&);
void engine_set_click(App&, Request&, const Command&);
void engine_set_click_subdivision(App&, Request&, const Command&);
void engine_set_audible_channels(App&, Request&, const Command&);
void engine_set_channel_gain(App&, Request&, const Command&);
void engine_set_volume(App&, Request&, const Command&);
void engine_set_drone(App&, Request&, const Command&);
void engine_audition(App&, Request&, const Command&);
void engine_audition_stop(App&, Request&, const Command&);
void metronome_start(App&, Request&, const Command&);
void metronome_update(App&, Request&, const Command&);
// Runs as a task: builds the piece off the main thread; only the newest generation is queued.
void engine_load(App&, Request&, const Command&);
}  // namespace handlers

}  // namespace quav::app
