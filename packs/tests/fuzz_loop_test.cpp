// A deterministic mutation loop over the fuzz entries, so every build (not only one with a
// fuzzing compiler) throws damaged instruments and sample files at the readers.
#include <gtest/gtest.h>

#include <random>

#include "packs/fuzz/targets.hpp"

namespace quav::packs::fuzz {
namespace {

std::string mutate(std::string b, std::mt19937& rng) {
  static const char interesting[] = {'\0', '\x01', '\x7F', '\x80', '\xFF', '<', '=', '$', '#', '/', '*', '\n', ' '};
  const int edits = 1 + static_cast<int>(rng() % 8);
  for (int e = 0; e < edits && !b.empty(); ++e) {
    const std::size_t at = rng() % b.size();
    switch (rng() % 5) {
      case 0: b[at] = static_cast<char>(rng()); break;
      case 1: b[at] = interesting[rng() % sizeof interesting]; break;
      case 2: b.erase(at, 1 + rng() % 8); break;
      case 3: b.insert(at, std::string(1 + rng() % 8, static_cast<char>(rng()))); break;
      default: b.resize(at); break;
    }
  }
  return b;
}

TEST(PacksFuzzLoop, DamagedInputNeverCrashesAReader) {
  std::mt19937 rng(20240611);
  for (Target t : {Target::Sfz, Target::Wav, Target::Flac, Target::Ogg}) {
    const auto inputs = seeds(t);
    ASSERT_FALSE(inputs.empty());
    for (const auto& s : inputs) ASSERT_EQ(run(t, reinterpret_cast<const std::uint8_t*>(s.data()), s.size()), 0);
    for (int round = 0; round < 1500; ++round) {
      const std::string b = mutate(inputs[static_cast<std::size_t>(round) % inputs.size()], rng);
      ASSERT_EQ(run(t, reinterpret_cast<const std::uint8_t*>(b.data()), b.size()), 0)
          << static_cast<int>(t) << " round " << round;
    }
  }
}

}  // namespace
}  // namespace quav::packs::fuzz
