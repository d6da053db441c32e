#pragma once
// A small Standard MIDI File reader for the render tool: channel messages with their
// times in seconds, every length checked against the file.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quav::sf2_synth::tools {

struct MidiEvent {
  double seconds = 0;
  std::uint8_t status = 0;  // command with the channel bits, 0x80..0xEF
  std::uint8_t data1 = 0, data2 = 0;
};

struct MidiFile {
  std::uint16_t format = 0;
  std::uint16_t tracks = 0;
  std::vector<MidiEvent> events;  // in time order; equal times keep track and file order
  double length_seconds = 0;
};

Result<MidiFile> read_smf(std::string_view bytes);

}  // namespace quav::sf2_synth::tools
