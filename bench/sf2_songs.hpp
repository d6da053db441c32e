#pragma once
// Three dense General-MIDI songs written as Standard MIDI Files (format 1, one track per
// channel), the same bytes on every run: a piano solo, a mid-sized band and a sixteen-channel
// band with drums. They carry program changes, pitch bends, sustain and the usual controllers.
#include <string>
#include <vector>

namespace quav::bench {

struct GeneratedSong {
  std::string name;   // also the file's stem
  std::string bytes;  // the whole .mid file
};

std::vector<GeneratedSong> sf2_generated_songs();

}  // namespace quav::bench
