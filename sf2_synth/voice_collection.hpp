#pragma once
// The fixed pool of voices of one synthesizer: the active ones are always the first
// `active_count` entries. Render thread only; nothing here allocates after construction.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sf2_synth/voice.hpp"

namespace quav::sf2_synth {

struct VoiceCollection {
  std::vector<SynthVoice> voices;
  std::size_t active_count = 0;

  // Always yields a voice to start at once: the same exclusive class on the channel, a
  // free voice, or the one with the lowest priority (then the longest played, then the
  // lowest index). `note` tells the note-on apart: regions of one note (a stereo pair of
  // one class, say) never take each other's voice. The voice is marked with it.
  SynthVoice& request(const InstrumentRegion& region, int channel, std::uint64_t note = 0);
  // Removes the active voice at `index` by swapping it with the last active voice.
  void remove_at(std::size_t index);

 private:
  SynthVoice& choose(const InstrumentRegion& region, int channel, std::uint64_t note);
};

}  // namespace quav::sf2_synth
