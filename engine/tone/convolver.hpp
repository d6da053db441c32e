#pragma once
// Uniform partitioned FFT convolution with no added latency: the impulse response is cut into
// partitions of B frames, each convolved in the frequency domain (FFT size 2B) against the
// matching past input block; a block still filling is transformed as it stands, so any call
// size gives the same output as a direct FIR.
#include <cstddef>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "engine/tone/fft.hpp"

namespace quav::tone {

// Longest impulse response taken: about 22 s at 48 kHz.
inline constexpr std::size_t kMaxImpulseFrames = std::size_t{1} << 20;

class Convolver {
 public:
  // Control thread. Refuses an empty or over-long response and one holding NaN or infinity.
  static Result<Convolver> create(std::span<const float> ir, std::size_t partition = 64);

  // Render thread: out[i] = sum over k of ir[k] * in[i - k]; in and out may be the same buffer.
  void process(const float* in, float* out, std::size_t n) noexcept;
  // Render thread: forgets all past input.
  void clear() noexcept;

  std::size_t ir_length() const { return ir_length_; }
  std::size_t partition() const { return block_; }

 private:
  Convolver(std::size_t block, std::size_t partitions);

  std::size_t block_, bins_, partitions_, ir_length_ = 0;
  std::unique_ptr<RealFft> fft_;
  std::vector<float> ir_re_, ir_im_;  // partitions x bins, already scaled by 1 / (2B)
  std::vector<float> in_re_, in_im_;  // ring of the input blocks' spectra
  std::vector<float> acc_re_, acc_im_;
  std::vector<float> block_in_, time_out_, overlap_;
  std::vector<kiss_fft_cpx> spec_;
  std::size_t slot_ = 0;  // ring slot of the block now filling
  std::size_t fill_ = 0;
};

}  // namespace quav::tone
