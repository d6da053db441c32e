// Fuzz entry over the SoundFont reader: any bytes must give a bank or a clean error, and a
// bank that loads must play a few notes without reading outside its sample data.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "sf2_synth/synthesizer.hpp"
#include "sf2_synth/tests/sf2_builder.hpp"

namespace quav::sf2_synth::fuzz {

// Small valid banks that reach every chunk kind.
std::vector<std::string> seed_fonts() {
  using namespace testing;
  std::vector<std::string> out;
  out.push_back(build_sf2(simple_font({sine_sample(50, 8)})));
  FontRecipe f =
      simple_font({sine_sample(40, 6), sine_sample(64, 4, 22050, 69)},
                  {{{43, range(0, 63)}, {54, 1}, {57, 3}}, {{43, range(64, 127)}, {54, 3}, {8, 3000}, {9, 100}}});
  f.instruments[0].zones.insert(f.instruments[0].zones.begin(), GenList{{34, -2000}, {38, -3000}, {17, 200}});
  f.presets[0].zones.insert(f.presets[0].zones.begin(), GenList{{51, 1}, {5, 50}, {22, 100}});
  TestPreset drums;
  drums.bank = 128;
  drums.zones.push_back({{44, range(1, 100)}, {41, 0}});
  f.presets.push_back(drums);
  out.push_back(build_sf2(f));
  return out;
}

int run_one(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  auto font = sf2_read_bank(in);
  if (!font.ok()) {
    const std::string text = to_string(font.error());
    return text.empty() ? 1 : 0;
  }
  auto synth = Synthesizer::create(*font, SynthesizerSettings{22050, 64, 16});
  if (!synth.ok()) return 0;
  Synthesizer& s = **synth;
  float left[300], right[300];
  const std::size_t presets = std::min<std::size_t>((*font)->presets.size(), 4);
  for (std::size_t p = 0; p < presets; ++p) {
    const auto& preset = (*font)->presets[p];
    s.handle_midi(0, 0xB0, 0, preset.bank & 0x7F);
    s.handle_midi(0, 0xC0, preset.patch & 0x7F, 0);
    s.handle_midi(0, 0xE0, 0, 127);
    for (int key : {0, 60, 127}) s.handle_midi(0, 0x90, key, key == 60 ? 127 : 1);
    s.handle_midi(9, 0x90, 36, 100);
    s.render(left, right, 300);
    s.handle_midi(0, 0x80, 60, 0);
    s.render(left, right, 300);
    s.handle_midi(0, 0xB0, 120, 0);
    s.render(left, right, 300);
  }
  return 0;
}

}  // namespace quav::sf2_synth::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return quav::sf2_synth::fuzz::run_one(data, size);
}

#ifndef QUAV_SF2_NO_FUZZ_MAIN
// Writes the seed banks into each corpus folder named on the command line before
// libFuzzer reads it, so the run starts from real banks instead of empty input.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  const auto seeds = quav::sf2_synth::fuzz::seed_fonts();
  for (int i = 1; i < *argc; ++i) {
    const std::string arg = (*argv)[i];
    if (arg.empty() || arg[0] == '-') continue;
    for (std::size_t k = 0; k < seeds.size(); ++k) {
      std::ofstream out(arg + "/seed" + std::to_string(k) + ".sf2", std::ios::binary);
      out << seeds[k];
    }
  }
  return 0;
}
#endif
