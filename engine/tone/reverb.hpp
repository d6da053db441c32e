#pragma once
// The strips' shared stereo reverb: two units of 8 combs and 4 allpasses each.
#include <array>
#include <cstdint>
#include <vector>

namespace quav::tone {

inline constexpr std::array<int, 8> kCombLengths = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
inline constexpr std::array<int, 4> kAllpassLengths = {556, 441, 341, 225};
inline constexpr int kLeftSpread = 0;
inline constexpr int kRightSpread = 23;
inline constexpr double kBaseRate = 44100.0;

struct Comb {
  std::vector<float> buffer;
  std::uint64_t index = 0;
  float store = 0;
};
struct Allpass {
  std::vector<float> buffer;
  std::uint64_t index = 0;
};

struct ReverbUnit {
  std::array<Comb, 8> combs;
  std::array<Allpass, 4> allpasses;
  void clear() noexcept;
};

// Control thread: delay lengths round((base + spread) * rate / 44100), at least 1 frame.
ReverbUnit build_reverb_unit(double rate, int spread);

// Render thread: one frame of one unit.
float reverb_tick(ReverbUnit& unit, float input, float feedback) noexcept;

}  // namespace quav::tone
