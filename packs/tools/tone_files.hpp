#pragma once
// The tone files of the shipped packs, made here rather than recorded: a small amp model whose
// weights are set by hand, and a synthesised cabinet impulse response.
#include <cstdint>
#include <string>
#include <vector>

namespace quav::packs::tone_files {

// A WaveNet amp-model file (two units, one layer) built by hand: a gentle treble lift, then two
// tanh units with offsets, a hard one and a soft one, summed with their resting output taken off.
// The result is an asymmetric soft clipper; no training is involved.
std::string crunch_amp_model();

inline constexpr std::uint32_t kCabinetRate = 48000;
// A closed-back guitar cabinet's response: a low resonance, two presence peaks, a high-pass
// below 70 Hz and a steep roll-off above 5 kHz, scaled to unit energy.
std::vector<float> cabinet_response();

}  // namespace quav::packs::tone_files
