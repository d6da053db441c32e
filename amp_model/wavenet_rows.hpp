#pragma once
// WaveNets of common widths (1 to 4, 6, 8, 12 or 16 channels a layer array), fast tanh, gated or
// not, run a kernel of their own that keeps each layer's history channel by channel (each
// channel's samples in time order), so one register holds consecutive frames of one channel and
// every lane works at any width and any register size. Built by make_wavenet from its parsed
// arrays; nothing outside amp_model uses this.
#include <memory>
#include <vector>

#include "amp_model/model.hpp"

namespace quav::amp_model::detail {

// The layer widths the kernel is built for.
bool row_kernel_fits(int channels);

struct RowLayer {
  int dilation = 1, kernel = 1;
  std::vector<float> taps;         // K x Z x C: [k][row][input], tap k weighs x(t - d (K - 1 - k))
  std::vector<float> bias, mixin;  // Z each; Z = 2C when gated (the gates in the bottom C rows), else C
  std::vector<float> w1;           // C x C: [row][input]
  std::vector<float> b1;           // C
};

struct RowArray {
  int input_size = 0, channels = 0, head_size = 0;
  bool gated = false;
  std::vector<float> rechannel;  // C x input_size
  std::vector<RowLayer> layers;
  std::vector<float> head_w;  // head_size x C
  std::vector<float> head_b;  // head_size, zeros without a head bias
};

// widest: the most floats per register the kernel may use (16 AVX-512, 8 AVX2 with FMA, 4 the
// plain SSE form); it runs at the widest of those the processor has. None when an array does not
// fit.
std::unique_ptr<Model> make_row_wavenet(std::vector<RowArray> arrays, float head_scale, int widest);
// Whether m runs this kernel, and with how many floats a register (for the tests).
int row_kernel_lanes(const Model& m);

}  // namespace quav::amp_model::detail
