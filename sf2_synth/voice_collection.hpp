#pragma once
// The fixed pool of voices of one synthesizer: the active ones are always the first
// `active_count` entries. Render thread only; nothing here allocates after construction.
#include <cstddef>
#include <vector>

#include "sf2_synth/voice.hpp"

namespace quav::sf2_synth {

struct VoiceCollection {
  std::vector<SynthVoice> voices;
  std::size_t active_count = 0;

  // Always yields a voice to start at once: the same exclusive class on the channel, a
  // free voice, or the one with the lowest priority (then the longest played, then the
  // lowest index).
  SynthVoice& request(const InstrumentRegion& region, int channel);
  // Removes the active voice at `index` by swapping it with the last active voice.
  void remove_at(std::size_t index);
};

}  // namespace quav::sf2_synth
