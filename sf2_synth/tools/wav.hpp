#pragma once
// 16-bit stereo PCM WAV output for the render tool.
#include <cstdint>
#include <string>
#include <vector>

namespace quav::sf2_synth::tools {

// Interleaves and clips to 16 bits.
std::string wav_bytes(const std::vector<float>& left, const std::vector<float>& right, std::uint32_t rate);

}  // namespace quav::sf2_synth::tools
