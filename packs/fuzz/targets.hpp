#pragma once
// The fuzz entries over the SFZ reader and each sample decoder, shared by the libFuzzer programs
// and the mutation loop of the unit tests.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quav::packs::fuzz {

enum class Target { Sfz, Wav, Flac, Ogg };

// Any bytes must give a result or a clean error. For Sfz the bytes up to the first NUL are the
// instrument's text and the rest is the text of "inc.sfz" beside it.
int run(Target target, const std::uint8_t* data, std::size_t size);

// Small valid inputs that reach every path the target has.
std::vector<std::string> seeds(Target target);

}  // namespace quav::packs::fuzz
