/*
 * Wraps raw event bytes in track chunks behind a file header, with big-endian sizes. Callers
 * supply the events themselves, including delta times and the end-of-track event.
 */
#pragma once
// Builds Standard MIDI Files byte by byte for the tool tests.
#include <cstddef>
#include <string>

namespace quav::sf2_synth::testing {

inline std::string be32(std::size_t v) {
  std::string s;
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
  return s;
}

inline std::string smf_track(const std::string& events) { return "MTrk" + be32(events.size()) + events; }

// Format and track count get one byte each behind a zero high byte. Division 1000 becomes 03 E8.
inline std::string smf_header(int format, int tracks, int division) {
  return std::string("MThd") + be32(6) +
         std::string{0,
                     static_cast<char>(format),
                     0,
                     static_cast<char>(tracks),
                     static_cast<char>(division >> 8),
                     static_cast<char>(division & 0xFF)};
}

// A variable-length delta time.
inline std::string smf_delta(std::size_t ticks) {
  // Seven bits a byte, low group last and unmarked: 480 becomes 83 60.
  std::string out(1, static_cast<char>(ticks & 0x7F));
  while (ticks >>= 7) out.insert(out.begin(), static_cast<char>(0x80 | (ticks & 0x7F)));
  return out;
}

}  // namespace quav::sf2_synth::testing
