#pragma once
// Control-side services around the engine: sending commands, forwarding anchors and
// freeing retired objects, the metronome seed, and reading a piece from its JSON form.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "engine/anchor.hpp"
#include "engine/command.hpp"
#include "engine/engine.hpp"
#include "engine/score.hpp"

namespace quav::engine {

inline constexpr std::string_view kNoAudioOutput = "no audio output";
inline constexpr std::string_view kQueueFull = "the engine's queue is full";

// Pushes one command; with no engine "no audio output", with a full ring "the engine's
// queue is full" (the command and its object are dropped here, on the sender's thread).
Status send_engine_command(ControlEnds* ends, EngineCommand command);

// One "engine-anchor" entry.
struct AnchorEntry {
  std::string_view source;  // "piece" or "metronome"
  double heardAtMs = 0;
  double scoreMs = 0;
  double scale = 1;
  bool playing = false;
  bool jump = false;
  double bpm = 0;
  std::int32_t beat = -1;
  bool onset = false;
  bool ended = false;
  std::uint32_t countInBeat = 0;
  std::uint32_t bar = 0;
};

nlohmann::ordered_json anchor_entry_json(const AnchorEntry& e);

// The anchor as the page gets it, timed by a clock reading:
// heardAtMs = (anchor frame - clock frame) / anchor rate * 1000 + clock ns / 1e6 - gapMs.
AnchorEntry time_anchor(const PositionAnchor& anchor, const SharedClock::Reading& clock);

// One forwarder round: pops every anchor and retired object (destroying the objects) and
// turns the anchors into entries timed by the shared clock. Nothing before the clock's first
// publication.
std::vector<AnchorEntry> forward_engine_anchors(ControlEnds& ends, const SharedClock& clock,
                                                std::vector<PositionAnchor>* raw = nullptr);

// Metronome settings as the front end sends them, before clamping.
struct MetronomeRequest {
  std::int64_t startBar = 0;
  bool has_ramp = false;
  std::int64_t ramp_start = 0, ramp_target = 0, ramp_increase = 0, ramp_every = 0;
  MetronomeSound sound;
  std::int64_t bpm = 120;
  bool countIn = false;
  bool muted = false;
  std::uint8_t subdivision = 0;
  std::int64_t beats = 4;
  std::vector<bool> accents;
  std::int64_t skipPercent = 0;
};

// The clamps every metronome start and update applies before sending.
MetronomeSettings clamp_metronome_settings(const MetronomeRequest& request);

// One note of an audition request, as the front end sends it.
struct AuditionNoteRequest {
  std::uint32_t key = 60;
  std::uint8_t velocity = 100;
  std::uint8_t string = 0;
  double offsetMs = 0, lengthMs = 0, releaseMs = 0;
};
// Where an audition sounds: a sound slot on the pieces sampler, or a General-MIDI program.
struct AuditionTarget {
  bool on_sampler = false;
  std::uint8_t slot_or_program = 0;
};

// Builds the audition the engine installs: at most 64 usable notes, each a note on and a
// note off, sorted by time; unusable notes (key above 127, velocity 0, times not finite,
// negative offset or release, length not above 0) are skipped. No target plays program 0.
std::unique_ptr<Audition> build_audition(const std::vector<AuditionNoteRequest>& notes,
                                         const std::optional<AuditionTarget>& target);

// The seed of a metronome start: wall-clock nanoseconds since 1970 (mod 2^64), or 1 before.
std::uint64_t metronome_seed();

// Reads the engine piece (object or array form) into a load request with its events
// converted; the error is the reader's text.
Result<LoadRequest> load_request_from_json(const nlohmann::json& piece);

}  // namespace quav::engine
