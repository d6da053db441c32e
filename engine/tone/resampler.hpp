#pragma once
// Synchronous fixed-ratio resampler: every input chunk of input_chunk() frames gives exactly
// output_chunk() frames. Each chunk is low-passed and moved to the other rate in the frequency
// domain (FFT of twice the chunk at each rate, overlap-add), so the chunk sizes keep the exact
// ratio of the two rates.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/result.hpp"
#include "engine/tone/fft.hpp"

namespace quav::tone {

// Largest chunk at either rate; rates whose ratio needs more are refused.
inline constexpr std::size_t kMaxResamplerChunk = 16384;

class Resampler {
 public:
  // Control thread. The input chunk is min_chunk rounded up to the rates' own block size.
  static Result<Resampler> create(std::uint32_t from_rate, std::uint32_t to_rate, std::size_t min_chunk);

  std::size_t input_chunk() const { return in_chunk_; }
  std::size_t output_chunk() const { return out_chunk_; }
  // Delay of the low-pass, in output frames.
  double delay() const { return delay_; }

  // Render thread: one chunk in, one chunk out; allocates nothing.
  void process(const float* in, float* out) noexcept;
  void clear() noexcept;

 private:
  std::size_t in_chunk_ = 0, out_chunk_ = 0, pass_bins_ = 0;
  double delay_ = 0;
  std::unique_ptr<RealFft> fwd_, inv_;
  std::vector<kiss_fft_cpx> filter_, in_spec_, out_spec_;
  std::vector<float> in_time_, out_time_, overlap_;
};

}  // namespace quav::tone
