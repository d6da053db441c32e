#pragma once
// Partitioned FFT convolution with no added latency. The impulse response is cut into levels of
// growing partition size: the first level's partitions of B frames are convolved against the
// block still filling (transformed as it stands, so any call size gives a direct FIR's output);
// each later level, with partitions 4 times its predecessor's, starts at twice its own partition
// size into the response, which leaves it one partition of time to finish a block. That work is
// spread evenly over the first level's blocks on the calling thread, so a long response costs no
// sudden peak, no other thread and no waiting.
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "engine/tone/fft.hpp"

namespace quav::tone {

// Longest impulse response taken: about 22 s at 48 kHz.
inline constexpr std::size_t kMaxImpulseFrames = std::size_t{1} << 20;

// The partition sizes of each level and how many partitions each holds, cheapest first.
struct ConvolverLevel {
  std::size_t block = 0, offset = 0, partitions = 0;
  bool operator==(const ConvolverLevel&) const = default;
};
// Control thread: the levels that cover ir_length taps at the least estimated cost, the first
// with partitions of `partition` frames.
std::vector<ConvolverLevel> plan_convolver(std::size_t ir_length, std::size_t partition);

class Convolver {
 public:
  // Control thread. Refuses an empty or over-long response and one holding NaN or infinity.
  // An empty `levels` takes plan_convolver's choice.
  static Result<Convolver> create(std::span<const float> ir, std::size_t partition = 64,
                                  std::vector<ConvolverLevel> levels = {});

  // Render thread: out[i] = sum over k of ir[k] * in[i - k]; in and out may be the same buffer.
  void process(const float* in, float* out, std::size_t n) noexcept;
  // Render thread: forgets all past input.
  void clear() noexcept;

  std::size_t ir_length() const { return ir_length_; }
  std::size_t partition() const { return levels_.front().block; }
  std::size_t levels() const { return levels_.size(); }

 private:
  struct Level {
    std::size_t block = 0, bins = 0, partitions = 0;
    std::unique_ptr<RealFft> fft;
    std::vector<float> h_re, h_im;      // partitions x bins, scaled by 1 / (2B)
    std::vector<float> x_re, x_im;      // ring of the input blocks' spectra
    std::vector<float> acc_re, acc_im;  // the block's sum over the partitions so far
    std::vector<float> input;           // 2B: the block filling, then zeros
    std::vector<float> time;            // 2B
    std::vector<float> overlap;         // B
    std::vector<float> ready;           // 2B ring of finished output (later levels)
    std::vector<float> spec_re, spec_im;
    std::size_t slot = 0;  // ring slot of the block now filling
    std::size_t fill = 0;
    std::size_t read = 0;        // position in `ready`
    std::size_t finished = 0;    // blocks transformed since the last clear, up to 2
    std::size_t ready_half = 0;  // which half of `ready` the block under way fills
  };

  Convolver() = default;
  static Level make_level(const ConvolverLevel& plan, std::span<const float> ir, std::size_t offset);
  void first_level(const float* in, float* out, std::size_t m) noexcept;
  static void later_level_step(Level& l, std::size_t step, std::size_t steps) noexcept;

  std::size_t ir_length_ = 0;
  std::vector<Level> levels_;
};

}  // namespace quav::tone
