#pragma once
// The drum beats that ship inside the program, kept as Standard MIDI Files.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace quav::engine {

struct BeatHit {
  std::uint64_t tick = 0;
  std::uint8_t key = 0;
  std::uint8_t velocity = 0;
};

struct ShippedBeat {
  std::vector<BeatHit> hits;
  std::uint32_t ppq = 480;
  std::uint32_t bars = 1;
  std::uint8_t beats = 4;
  std::uint8_t unit = 4;

  // Ticks of one pattern beat.
  std::uint64_t beat_ticks() const { return unit == 0 ? 0 : std::uint64_t{ppq} * 4 / unit; }
};

struct BeatError {
  enum class Kind { NotMidi, Format2, Timecode, NoHit, TimeSignature, TooManyBeats, TimeSignatureChange };
  Kind kind = Kind::NotMidi;
  std::string text;  // NotMidi
  std::uint8_t beats = 0;
  std::uint8_t power = 0;
  std::uint32_t ppq = 0;
  std::uint32_t bar = 0;

  // The variant's name with its fields, as the log shows it.
  std::string describe() const;
};

// Reads one beat from SMF bytes.
Result<ShippedBeat, BeatError> read_beat(std::string_view bytes);

// The shipped beat names in number order.
const std::vector<std::string_view>& shipped_beat_names();
// The stored SMF bytes of shipped beat `index` (0..7).
const std::string& shipped_beat_file(std::size_t index);
// All eight, read on the first call (thread-safe); a beat that cannot be read stops the
// program with "a shipped beat reads" and the error.
const std::vector<ShippedBeat>& shipped_beats();

}  // namespace quav::engine
