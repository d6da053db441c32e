#pragma once
// WaveNets whose layers are all narrow (up to 4 channels), ungated and fast-tanh, run a kernel of
// their own. A frame of 2 or 4 channels fills only part of a register, so here each layer's
// history is kept channel by channel (each channel's samples in time order) and one register
// holds consecutive frames of one channel: every lane works. Built by make_wavenet from its
// parsed arrays; nothing outside amp_model uses this.
#include <memory>
#include <vector>

#include "amp_model/model.hpp"

namespace quav::amp_model::detail {

inline constexpr int kSmallWaveNetMaxChannels = 4;

struct SmallWaveNetLayer {
  int dilation = 1, kernel = 1;
  std::vector<float> taps;             // K x C x C: [k][row][input], tap k weighs x(t - d (K - 1 - k))
  std::vector<float> bias, mixin, b1;  // C each
  std::vector<float> w1;               // C x C: [row][input]
};

struct SmallWaveNetArray {
  int input_size = 0, channels = 0, head_size = 0;
  std::vector<float> rechannel;  // C x input_size
  std::vector<SmallWaveNetLayer> layers;
  std::vector<float> head_w;  // head_size x C
  std::vector<float> head_b;  // head_size, zeros without a head bias
};

// avx2: AVX2 with fused multiply-adds where the processor has both (else the SSE form).
std::unique_ptr<Model> make_small_wavenet(std::vector<SmallWaveNetArray> arrays, float head_scale, bool avx2);

}  // namespace quav::amp_model::detail
