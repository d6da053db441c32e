#pragma once
// The SFZ subset the sampler plays: headers, opcodes and the regions they make. Runs on whatever
// thread reads the pack.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "packs/sfz/preprocessor.hpp"

namespace quav::packs {

enum class SfzTrigger : std::uint8_t { Attack = 0, Release = 1 };
enum class SfzLoopMode : std::uint8_t { NoLoop, OneShot, LoopContinuous, LoopSustain };

struct SfzControllerRange {
  std::uint8_t low = 0, high = 127;
  bool operator==(const SfzControllerRange&) const = default;
};

struct SfzRandomRange {
  float low = 0, high = 1;
  bool operator==(const SfzRandomRange&) const = default;
};

// One playable region; a `lokey` above `hikey` or a loop end before its start stays as written.
struct SfzRegion {
  std::string sample;  // relative to the SFZ file's folder, "/" separated, default path in front
  std::uint8_t lokey = 0, hikey = 127, pitch_keycenter = 60;
  std::uint8_t lovel = 1, hivel = 127;
  std::int32_t tune = 0;               // cents
  std::uint32_t offset = 0;            // frames
  float volume = 0;                    // dB
  std::optional<float> ampeg_release;  // seconds
  SfzTrigger trigger = SfzTrigger::Attack;
  SfzLoopMode loop_mode = SfzLoopMode::NoLoop;
  std::optional<std::uint32_t> loop_start, loop_end;
  std::uint32_t seq_length = 1, seq_position = 1;
  std::optional<SfzRandomRange> random;
  std::optional<SfzControllerRange> cc102, cc103, cc104;
};

struct ParsedSfz {
  std::vector<SfzRegion> regions;
};

// Expands the text (includes, defines) and reads its regions; the first bad value fails it all.
Result<ParsedSfz> parse_sfz(std::string text, SfzIncludeContext& context);

// A MIDI key number (0..127) or a note name such as c4, C#4 or bb1; nothing for anything else.
std::optional<std::uint8_t> parse_sfz_key(std::string_view text);

}  // namespace quav::packs
