// A libFuzzer program over one target, chosen by QUAV_FUZZ_TARGET when it is built.
#include <fstream>
#include <string>

#include "packs/fuzz/targets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return quav::packs::fuzz::run(quav::packs::fuzz::Target::QUAV_FUZZ_TARGET, data, size);
}

// Writes the seeds into each corpus folder named on the command line before libFuzzer reads it,
// so the run starts from valid input.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  const auto seeds = quav::packs::fuzz::seeds(quav::packs::fuzz::Target::QUAV_FUZZ_TARGET);
  for (int i = 1; i < *argc; ++i) {
    const std::string arg = (*argv)[i];
    if (arg.empty() || arg[0] == '-') continue;
    for (std::size_t k = 0; k < seeds.size(); ++k) {
      std::ofstream out(arg + "/seed" + std::to_string(k), std::ios::binary);
      out << seeds[k];
    }
  }
  return 0;
}
