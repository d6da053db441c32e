#pragma once
// The engine's playable piece and how it is built from a load request (control side).
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "engine/channels.hpp"

namespace quav::engine {

enum class EventKind : std::uint8_t {
  NoteOn = 0,
  NoteOff = 1,
  ControlChange = 2,
  ProgramChange = 3,
  PitchBend = 4,
  PluckStart = 5,
  PluckEnd = 6,
};

struct PieceEvent {
  EventKind kind = EventKind::NoteOn;
  std::uint8_t channel = 0;
  std::uint8_t data1 = 0;  // for a pitch bend, the low byte of the 14-bit value
  std::uint8_t data2 = 0;  // for a pitch bend, the high byte
  std::uint32_t pluck = 0;
  std::uint64_t tick = 0;

  static PieceEvent bend(std::uint64_t tick, std::uint8_t channel, std::uint16_t value) {
    return PieceEvent{EventKind::PitchBend,
                      channel,
                      static_cast<std::uint8_t>(value & 0xFF),
                      static_cast<std::uint8_t>(value >> 8),
                      0,
                      tick};
  }
  std::uint16_t bend_value() const { return static_cast<std::uint16_t>(data1 | (data2 << 8)); }
  // The word that travels to a sound source.
  std::uint64_t packed() const {
    return static_cast<std::uint64_t>(kind) | (std::uint64_t{channel} << 8) | (std::uint64_t{data1} << 16) |
           (std::uint64_t{data2} << 24) | (std::uint64_t{pluck} << 32);
  }
};

// Where in the sample a pluck's note begins.
enum Cue : std::uint8_t { kCueStart = 0, kCueAfterAttack = 1, kCueSlideStep = 2 };

struct CurvePoint {
  std::uint64_t tick = 0;
  float value = 0;  // cents
};

struct Pluck {
  std::vector<CurvePoint> curve;
  std::uint64_t tick = 0;
  std::uint64_t endTick = 0;
  float gain = 1;
  float vibrato = 0;
  std::uint8_t letRing = 0;
  std::uint8_t cue = kCueStart;  // a Cue
  std::uint8_t channel = 0;
  std::uint8_t string = 0;
  std::uint8_t key = 0;
  std::uint8_t velocity = 0;
  std::uint8_t technique = 0;
  std::uint8_t stroke = 0;
};

struct PieceClick {
  std::uint64_t tick = 0;
  bool barStart = false;
};

struct ChannelRoute {
  std::uint8_t sampled = 0;
  std::uint8_t slot = 0;
};

struct TempoSegment {
  std::uint64_t tick = 0;
  double bpm = 120;
  double seconds = 0;
};

struct ChannelState {
  std::uint8_t rpn_msb = 127;
  std::uint8_t rpn_lsb = 127;
  std::uint16_t bend = 8192;
  std::uint8_t bank = 0;
  std::uint8_t program = 0;
  std::uint8_t modulation = 0;
  std::uint8_t volume = 100;
  std::uint8_t pan = 64;
  std::uint8_t expression = 127;
  std::uint8_t sustain = 0;
  std::uint8_t bend_range = 2;

  void apply(const PieceEvent& e);
  bool operator==(const ChannelState&) const = default;
};

struct PassSnapshot {
  std::array<ChannelState, kChannelCount> channels;
  std::uint64_t tick = 0;
  std::uint64_t first_event = 0;
};

struct TempoEntry {
  std::uint64_t tick = 0;
  double bpm = 0;
};

struct SampledEntry {
  std::uint8_t channel = 0;
  std::uint8_t slot = 0;
};

struct LoadRequest {
  std::uint32_t ppq = 960;
  std::uint64_t beatTicks = 960;
  std::uint64_t endTick = 0;
  std::vector<TempoEntry> tempos;
  std::vector<PieceEvent> events;  // kinds 0 to 4
  std::vector<PieceClick> clicks;
  std::vector<std::uint64_t> passes;
  std::vector<Pluck> plucks;
  std::vector<SampledEntry> sampled;
};

enum class PieceError : std::uint8_t {
  ZeroResolution = 0,
  TempoMustStartAtTickZero = 1,
  InvalidBpm = 2,
  InvalidMessage = 3,
  InvalidPluck = 4,
};
std::string_view piece_error_name(PieceError e);

// Immutable once built; the audio thread only reads it.
class Piece {
 public:
  std::vector<PieceEvent> events;
  std::vector<PieceClick> clicks;
  std::vector<TempoSegment> tempos;
  std::vector<PassSnapshot> snapshots;
  std::vector<Pluck> plucks;
  std::array<ChannelRoute, kChannelCount> routing{};
  std::uint64_t beatTicks = 960;
  std::uint64_t endTick = 0;
  std::uint64_t used_channels = 0;
  std::uint32_t ppq = 960;

  // Score time of a tick and back through the tempo map (binary searches).
  double seconds_at_tick(double tick) const;
  double tick_at_seconds(double seconds) const;
  double end_seconds() const { return seconds_at_tick(static_cast<double>(endTick)); }
  // Number of events (clicks) whose time is strictly before `seconds`.
  std::uint64_t event_cursor_at(double seconds) const;
  std::uint64_t click_cursor_at(double seconds) const;
  // The last snapshot whose tick is not after `tick` (a negative tick counts as 0).
  const PassSnapshot& snapshot_at(double tick) const;
};

// Control side. Consumes the request; on error nothing of it survives.
Result<Piece, PieceError> build_piece(LoadRequest request);
std::vector<PassSnapshot> snapshot_channels(const std::vector<PieceEvent>& events,
                                            const std::vector<std::uint64_t>& pass_ticks);

}  // namespace quav::engine
