#pragma once
// The readers of the playback commands' records. An error is the reader's message, before the
// command layer puts the argument's name around it.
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

Result<engine::MetronomeSettings> read_metronome_settings(const nlohmann::json& settings);
// "none", "eighth" or "triplet" (0, 1, 2), also as a one-key object such as {"eighth": null}.
Result<std::uint8_t> read_subdivision(const nlohmann::json& v);
// The drone command: off for null.
Result<engine::EngineCommand> read_drone(const nlohmann::json& drone);
Result<std::vector<engine::AuditionNoteRequest>> read_audition_notes(const nlohmann::json& notes);
// Program 27 for none; a program of 128 or more is the caller's "No General-MIDI program {}".
Result<std::optional<engine::AuditionTarget>> read_audition_target(const std::optional<nlohmann::json>& target);
// The audition the engine installs: notes with a velocity outside 1..127 are skipped too, and a
// note's end sorts before another's start at the same moment.
std::unique_ptr<engine::Audition> make_audition(std::vector<engine::AuditionNoteRequest> notes,
                                                const engine::AuditionTarget& target);

}  // namespace quav::app
