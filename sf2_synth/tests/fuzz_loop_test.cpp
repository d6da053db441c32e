// A deterministic mutation loop over the fuzz entry, so every build (not only one with a
// fuzzing compiler) throws damaged banks at the reader and the synthesizer.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace quav::sf2_synth::fuzz {
std::vector<std::string> seed_fonts();
}

namespace {

TEST(Sf2FuzzLoop, DamagedBanksNeverCrashTheReaderOrTheSynthesizer) {
  std::mt19937 rng(20240611);
  const auto seeds = quav::sf2_synth::fuzz::seed_fonts();
  const std::uint8_t interesting[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0x35, 0x29, 0x36, 0x03};
  for (int round = 0; round < 6000; ++round) {
    std::string b = seeds[static_cast<std::size_t>(round) % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits && !b.empty(); ++e) {
      const std::size_t at = rng() % b.size();
      switch (rng() % 5) {
        case 0: b[at] = static_cast<char>(rng()); break;
        case 1: b[at] = static_cast<char>(interesting[rng() % sizeof interesting]); break;
        case 2: b.erase(at, 1 + rng() % 8); break;
        case 3: b.insert(at, std::string(1 + rng() % 8, static_cast<char>(rng()))); break;
        default: b.resize(at); break;
      }
    }
    ASSERT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()), 0) << round;
  }
}

}  // namespace
