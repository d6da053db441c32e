#pragma once
// Synchronous fixed-ratio resampler: every input chunk of input_chunk() frames gives exactly
// output_chunk() frames, the chunks keeping the exact ratio of the two rates. A polyphase
// Kaiser-windowed sinc, flat to 20 kHz (or 92 % of the lower Nyquist frequency, if that is
// lower) and 150 dB down from the lower Nyquist frequency up, so images and aliases stay under
// the float arithmetic's own noise. Polyphase rather than FFT-based: the FFT library's butterflies for the prime
// factors such ratios contain (7 in 44100) allocate on every run, which the render thread cannot have.
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "base/line_allocator.hpp"
#include "base/result.hpp"

namespace quav::tone {

struct ResamplerWalk;
// Two coefficient rows run together; `second` is kUnpaired for a row that runs alone.
struct ResamplerPair {
  std::uint32_t first, second;
  bool shifted;  // second's window starts one vector (8 or 16 frames) after first's, else with it
};
inline constexpr std::uint32_t kUnpaired = 0xffffffff;
using ResamplerKernel = void (*)(const ResamplerWalk&, const float* buffer, float* out) noexcept;

// Largest chunk at either rate; rates whose ratio needs more are refused.
inline constexpr std::size_t kMaxResamplerChunk = 16384;

class Resampler {
 public:
  // Which dot products run: the widest the CPU has (AVX-512, or AVX2 with FMA, else plain), or at
  // most AVX2, or the plain ones (for comparing the forms).
  enum class Kernels { kBest, kAvx2, kPortable };
  // Control thread. The input chunk is min_chunk rounded up to the rates' own block size.
  static Result<Resampler> create(std::uint32_t from_rate, std::uint32_t to_rate, std::size_t min_chunk,
                                  Kernels kernels = Kernels::kBest);

  std::size_t input_chunk() const { return in_chunk_; }
  std::size_t output_chunk() const { return out_chunk_; }
  // Delay of the low-pass, a whole number of output frames.
  double delay() const { return delay_; }

  // Render thread: one chunk in, one chunk out; allocates nothing.
  void process(const float* in, float* out) noexcept;
  void clear() noexcept;

 private:
  std::size_t in_chunk_ = 0, out_chunk_ = 0;
  std::uint64_t up_ = 1, down_ = 1;  // output frame m sits at input frame m * down / up
  std::size_t taps_ = 0;             // per phase
  std::size_t row_ = 0;              // floats from one phase's row to the next
  double delay_ = 0;
  LineFloats storage_;                               // up rows, one per phase in the walk's order, taps reversed
  LineFloats buffer_;                                // taps - 1 frames of history, the chunk, spare
  std::vector<std::uint32_t> first_out_, first_in_;  // per row, see ResamplerWalk
  std::vector<ResamplerPair> pairs_;
  ResamplerKernel kernel_ = nullptr;  // AVX-512, or AVX2 and FMA, where the CPU has them
};

}  // namespace quav::tone
