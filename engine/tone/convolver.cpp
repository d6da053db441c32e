#include "engine/tone/convolver.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace quav::tone {

Convolver::Convolver(std::size_t block, std::size_t partitions)
    : block_(block),
      bins_(block + 1),
      partitions_(partitions),
      fft_(std::make_unique<RealFft>(static_cast<int>(2 * block))),
      ir_re_(partitions * bins_),
      ir_im_(partitions * bins_),
      in_re_(partitions * bins_),
      in_im_(partitions * bins_),
      acc_re_(bins_),
      acc_im_(bins_),
      block_in_(2 * block),
      time_out_(2 * block),
      overlap_(block),
      spec_(bins_) {}

Result<Convolver> Convolver::create(std::span<const float> ir, std::size_t partition) {
  if (ir.empty()) return err("the impulse response is empty");
  if (ir.size() > kMaxImpulseFrames)
    return err("the impulse response is too long (" + std::to_string(ir.size()) + " frames, at most " +
               std::to_string(kMaxImpulseFrames) + ")");
  // Powers of two keep the FFT on its radix-2 and -4 paths, which never allocate.
  if (partition < 1 || partition > 65536 || (partition & (partition - 1)) != 0)
    return err("the partition size must be a power of two up to 65536");
  for (float v : ir)
    if (!std::isfinite(v)) return err("the impulse response holds a value that is not a number");

  const std::size_t parts = (ir.size() + partition - 1) / partition;
  Convolver c(partition, parts);
  c.ir_length_ = ir.size();
  const float scale = 1.0f / static_cast<float>(2 * partition);
  std::vector<float> padded(2 * partition);
  for (std::size_t p = 0; p < parts; ++p) {
    std::fill(padded.begin(), padded.end(), 0.0f);
    const std::size_t from = p * partition, len = std::min(partition, ir.size() - from);
    std::copy_n(ir.begin() + from, len, padded.begin());
    c.fft_->forward(padded.data(), c.spec_.data());
    for (std::size_t b = 0; b < c.bins_; ++b) {
      c.ir_re_[p * c.bins_ + b] = c.spec_[b].r * scale;
      c.ir_im_[p * c.bins_ + b] = c.spec_[b].i * scale;
    }
  }
  return c;
}

void Convolver::clear() noexcept {
  std::fill(in_re_.begin(), in_re_.end(), 0.0f);
  std::fill(in_im_.begin(), in_im_.end(), 0.0f);
  std::fill(block_in_.begin(), block_in_.end(), 0.0f);
  std::fill(overlap_.begin(), overlap_.end(), 0.0f);
  slot_ = 0;
  fill_ = 0;
}

void Convolver::process(const float* in, float* out, std::size_t n) noexcept {
  const std::size_t bins = bins_;
  while (n > 0) {
    const std::size_t m = std::min(n, block_ - fill_);
    if (fill_ == 0) {
      // The older blocks' share of this block's output is fixed once the block starts.
      std::fill(acc_re_.begin(), acc_re_.end(), 0.0f);
      std::fill(acc_im_.begin(), acc_im_.end(), 0.0f);
      for (std::size_t p = 1; p < partitions_; ++p) {
        const std::size_t s = (slot_ + partitions_ - p) % partitions_;
        const float* xr = &in_re_[s * bins];
        const float* xi = &in_im_[s * bins];
        const float* hr = &ir_re_[p * bins];
        const float* hi = &ir_im_[p * bins];
        float* ar = acc_re_.data();
        float* ai = acc_im_.data();
        for (std::size_t b = 0; b < bins; ++b) {
          ar[b] += xr[b] * hr[b] - xi[b] * hi[b];
          ai[b] += xr[b] * hi[b] + xi[b] * hr[b];
        }
      }
    }
    std::copy_n(in, m, block_in_.begin() + fill_);
    fft_->forward(block_in_.data(), spec_.data());
    float* xr = &in_re_[slot_ * bins];
    float* xi = &in_im_[slot_ * bins];
    for (std::size_t b = 0; b < bins; ++b) {
      xr[b] = spec_[b].r;
      xi[b] = spec_[b].i;
      spec_[b].r = acc_re_[b] + xr[b] * ir_re_[b] - xi[b] * ir_im_[b];
      spec_[b].i = acc_im_[b] + xr[b] * ir_im_[b] + xi[b] * ir_re_[b];
    }
    fft_->inverse(spec_.data(), time_out_.data());
    for (std::size_t i = 0; i < m; ++i) out[i] = time_out_[fill_ + i] + overlap_[fill_ + i];
    fill_ += m;
    in += m;
    out += m;
    n -= m;
    if (fill_ == block_) {
      std::copy_n(time_out_.begin() + block_, block_, overlap_.begin());
      std::fill_n(block_in_.begin(), block_, 0.0f);
      slot_ = (slot_ + 1) % partitions_;
      fill_ = 0;
    }
  }
}

}  // namespace quav::tone
