/*
 * Hands out voices from a fixed pool and keeps the active ones packed at the front. A reused voice
 * keeps its place and its old contents until it is started again.
 */
#include "sf2_synth/voice_collection.hpp"

#include <utility>

namespace quav::sf2_synth {

SynthVoice& VoiceCollection::request(const InstrumentRegion& region, int channel, std::uint64_t note) {
  SynthVoice& v = choose(region, channel, note);
  v.note = note;
  return v;
}

SynthVoice& VoiceCollection::choose(const InstrumentRegion& region, int channel, std::uint64_t note) {
  const int exclusive = region.generators[gen::kExclusiveClass];
  // Class 0 means no class, so such regions cut nothing off.
  if (exclusive != 0) {
    for (std::size_t i = 0; i < active_count; ++i)
      if (voices[i].exclusive_class == exclusive && voices[i].channel == channel &&
          (note == 0 || voices[i].note != note))
        return voices[i];
  }
  if (active_count < voices.size()) return voices[active_count++];
  std::size_t chosen = 0;
  float lowest = voices[0].priority();
  for (std::size_t i = 1; i < active_count; ++i) {
    const float p = voices[i].priority();
    if (p < lowest || (p == lowest && voices[i].voice_length > voices[chosen].voice_length)) {
      chosen = i;
      lowest = p;
    }
  }
  return voices[chosen];
}

void VoiceCollection::remove_at(std::size_t index) {
  --active_count;
  // The last active voice now sits at `index`, so a loop that removes voices has to look at the
  // same index again.
  if (index != active_count) std::swap(voices[index], voices[active_count]);
}

}  // namespace quav::sf2_synth
