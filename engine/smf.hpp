#pragma once
// A bounds-checked Standard MIDI File reader (plain files and RIFF RMID wrappers).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quav::engine {

struct SmfEvent {
  std::uint64_t delta = 0;
  std::uint8_t status = 0;  // full status byte: 0x80..0xEF channel messages, 0xF0/0xF7 sysex, 0xFF meta
  std::uint8_t data1 = 0;
  std::uint8_t data2 = 0;
  std::uint8_t meta_type = 0;
  std::vector<std::uint8_t> data;  // meta and sysex payloads only
};

struct SmfTrack {
  std::vector<SmfEvent> events;
};

struct SmfFile {
  std::uint16_t format = 0;
  std::uint16_t division = 0;  // bit 15 set: SMPTE time code
  std::vector<SmfTrack> tracks;
};

Result<SmfFile> read_smf(std::string_view bytes);

}  // namespace quav::engine
