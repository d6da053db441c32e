#pragma once
// A sound pack's manifest ("pack.json") and `read_pack`, which reads one pack folder whole and
// either returns it or refuses it with one text. No state, no lock; any thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "packs/sfz/parser.hpp"

namespace quav::packs {

struct Instrument {
  std::string id, name;
  std::string role;  // "electric", "bass" or "drums"
  std::string sfz;   // as written, relative to the pack folder
  std::vector<std::string> uses;
};

struct Eq {
  float low = 0, mid = 0, high = 0;  // dB
};

struct Reverb {
  float mix = 0, size = 0;  // 0..1
};

struct Tone {
  std::string id, name, use;
  std::optional<std::string> amp, cab;  // as written
  Eq eq;
  Reverb reverb;
  float input_db = 0, output_db = 0;
};

struct Manifest {
  std::uint32_t format = 0;
  std::string id, name, version, licence;
  std::vector<std::string> credits;
  std::vector<Instrument> instruments;
  std::vector<Tone> tones;
};

// A pack that passed every check; immutable once returned.
struct Pack : Manifest {
  std::filesystem::path folder;
  std::vector<ParsedSfz> parsed_sfz;               // one per instrument
  std::vector<std::vector<std::string>> included;  // each instrument's include paths
};

bool is_tone_use(std::string_view use);
bool is_role(std::string_view role);

Result<Pack> read_pack(const std::filesystem::path& folder);

}  // namespace quav::packs
