// Fuzz entry over the Standard MIDI File reader: any bytes must give a file or a clean error, and
// what a file holds must stay within what the bytes could have carried.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/smf.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto file = quav::engine::read_smf(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!file.ok()) {
    if (file.error().empty()) std::abort();
    return 0;
  }
  std::size_t payload = 0, events = 0;
  for (const auto& track : file->tracks) {
    events += track.events.size();
    for (const auto& e : track.events) payload += e.data.size();
  }
  if (payload > size || events > size) std::abort();
  return 0;
}
