#include "sf2_synth/tools/wav.hpp"

#include <algorithm>
#include <cmath>

namespace quav::sf2_synth::tools {
namespace {
void put(std::string& s, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}
}  // namespace

std::string wav_bytes(const std::vector<float>& left, const std::vector<float>& right, std::uint32_t rate) {
  const std::size_t frames = std::min(left.size(), right.size());
  const auto data_bytes = static_cast<std::uint32_t>(frames * 4);
  std::string s;
  s.reserve(44 + data_bytes);
  s += "RIFF";
  put(s, 36 + data_bytes, 4);
  s += "WAVEfmt ";
  put(s, 16, 4);
  put(s, 1, 2);  // PCM
  put(s, 2, 2);
  put(s, rate, 4);
  put(s, rate * 4, 4);
  put(s, 4, 2);
  put(s, 16, 2);
  s += "data";
  put(s, data_bytes, 4);
  for (std::size_t i = 0; i < frames; ++i)
    for (float v : {left[i], right[i]}) {
      const float c = std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f;
      put(s, static_cast<std::uint32_t>(static_cast<std::int16_t>(std::lround(c * 32767.0f))) & 0xFFFF, 2);
    }
  return s;
}

}  // namespace quav::sf2_synth::tools
