#include "engine/tone/convolver.hpp"

#include "engine/tone/cpu_clones.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace quav::tone {

namespace {

// Partition growth from one level to the next, and the largest partition (FFT size twice that).
constexpr std::size_t kGrowth = 4;
constexpr std::size_t kMaxLevelBlock = 16384;
// Estimated cost of one FFT butterfly pass per sample against one complex multiply-add per bin.
constexpr double kFftCost = 1.5;

template <int N>
struct Lanes {
  using type [[gnu::vector_size(N * sizeof(float))]] = float;
};
using Lane8 = Lanes<8>::type;

[[gnu::always_inline]] inline void load8(Lane8& v, const float* p) { std::memcpy(&v, p, sizeof v); }
[[gnu::always_inline]] inline void store8(float* p, const Lane8& v) { std::memcpy(p, &v, sizeof v); }

// acc += sum over partitions p in [from, to) of x[slot - p] * h[p], x a ring of `ring` spectra.
// The loop runs over the partitions inside a run of 16 bins, so the sums stay in registers
// across every partition and each spectrum value is read once: the four products of a complex
// multiply go to four sums of their own, which keeps the multiply-adds independent.
QUAV_CPU_CLONES void multiply_accumulate(float* __restrict ar, float* __restrict ai, const float* __restrict x_re,
                                         const float* __restrict x_im, const float* __restrict h_re,
                                         const float* __restrict h_im, std::size_t bins, std::size_t slot,
                                         std::size_t ring, std::size_t from, std::size_t to) noexcept {
  if (from >= to) return;
  const std::size_t first = (slot + ring - from % ring) % ring;
  std::size_t b = 0;
  for (; b + 16 <= bins; b += 16) {
    Lane8 rr[2] = {}, ii[2] = {}, ri[2] = {}, ir[2] = {};
    std::size_t s = first;
    for (std::size_t p = from; p < to; ++p) {
      const float* xr = x_re + s * bins + b;
      const float* xi = x_im + s * bins + b;
      const float* hr = h_re + p * bins + b;
      const float* hi = h_im + p * bins + b;
      for (int k = 0; k < 2; ++k) {
        Lane8 vxr, vxi, vhr, vhi;
        load8(vxr, xr + 8 * k);
        load8(vxi, xi + 8 * k);
        load8(vhr, hr + 8 * k);
        load8(vhi, hi + 8 * k);
        rr[k] += vxr * vhr;
        ii[k] += vxi * vhi;
        ri[k] += vxr * vhi;
        ir[k] += vxi * vhr;
      }
      s = s == 0 ? ring - 1 : s - 1;
    }
    for (int k = 0; k < 2; ++k) {
      Lane8 vr, vi;
      load8(vr, ar + b + 8 * k);
      load8(vi, ai + b + 8 * k);
      vr += rr[k] - ii[k];
      vi += ri[k] + ir[k];
      store8(ar + b + 8 * k, vr);
      store8(ai + b + 8 * k, vi);
    }
  }
  for (; b < bins; ++b) {
    float re = 0, im = 0;
    std::size_t s = first;
    for (std::size_t p = from; p < to; ++p) {
      const float xr = x_re[s * bins + b], xi = x_im[s * bins + b];
      const float hr = h_re[p * bins + b], hi = h_im[p * bins + b];
      re += xr * hr - xi * hi;
      im += xr * hi + xi * hr;
      s = s == 0 ? ring - 1 : s - 1;
    }
    ar[b] += re;
    ai[b] += im;
  }
}

double level_cost(std::size_t block, std::size_t partitions) {
  const double b = static_cast<double>(block);
  return kFftCost * 4.0 * std::log2(2.0 * b) + static_cast<double>(partitions) * (b + 1.0) / b;
}

}  // namespace

std::vector<ConvolverLevel> plan_convolver(std::size_t ir_length, std::size_t partition) {
  const std::size_t length = std::max<std::size_t>(ir_length, 1);
  std::vector<ConvolverLevel> best{{partition, 0, (length + partition - 1) / partition}};
  double best_cost = level_cost(partition, best[0].partitions);
  // Level k >= 1 has partitions of partition * 4^k and starts at twice that; the last level
  // takes whatever the response has left.
  std::vector<ConvolverLevel> plan;
  for (std::size_t block = partition * kGrowth; block <= kMaxLevelBlock && 2 * block < length; block *= kGrowth) {
    plan.clear();
    std::size_t at = 0, b = partition;
    for (; b < block; b *= kGrowth) {
      const std::size_t end = 2 * b * kGrowth;
      plan.push_back({b, at, (end - at) / b});
      at = end;
    }
    plan.push_back({block, at, (length - at + block - 1) / block});
    double cost = 0;
    for (const auto& l : plan) cost += level_cost(l.block, l.partitions);
    if (cost < best_cost) {
      best_cost = cost;
      best = plan;
    }
  }
  return best;
}

Convolver::Level Convolver::make_level(const ConvolverLevel& plan, std::span<const float> ir, std::size_t offset) {
  Level l;
  const std::size_t B = plan.block;
  l.block = B;
  l.bins = B + 1;
  l.partitions = plan.partitions;
  l.fft = std::make_unique<RealFft>(2 * B);
  l.h_re.assign(l.partitions * l.bins, 0.0f);
  l.h_im.assign(l.partitions * l.bins, 0.0f);
  l.x_re.assign(l.partitions * l.bins, 0.0f);
  l.x_im.assign(l.partitions * l.bins, 0.0f);
  l.acc_re.assign(l.bins, 0.0f);
  l.acc_im.assign(l.bins, 0.0f);
  l.input.assign(2 * B, 0.0f);
  l.time.assign(2 * B, 0.0f);
  l.overlap.assign(B, 0.0f);
  if (offset > 0) l.ready.assign(2 * B, 0.0f);
  l.spec_re.assign(l.bins, 0.0f);
  l.spec_im.assign(l.bins, 0.0f);
  const float scale = 1.0f / static_cast<float>(2 * B);
  std::vector<float> padded(2 * B);
  for (std::size_t p = 0; p < l.partitions; ++p) {
    std::fill(padded.begin(), padded.end(), 0.0f);
    const std::size_t from = offset + p * B;
    if (from < ir.size()) std::copy_n(ir.begin() + from, std::min(B, ir.size() - from), padded.begin());
    float* hr = &l.h_re[p * l.bins];
    float* hi = &l.h_im[p * l.bins];
    l.fft->forward(padded.data(), hr, hi);
    for (std::size_t b = 0; b < l.bins; ++b) {
      hr[b] *= scale;
      hi[b] *= scale;
    }
  }
  return l;
}

Result<Convolver> Convolver::create(std::span<const float> ir, std::size_t partition,
                                    std::vector<ConvolverLevel> levels) {
  if (ir.empty()) return err("the impulse response is empty");
  if (ir.size() > kMaxImpulseFrames)
    return err("the impulse response is too long (" + std::to_string(ir.size()) + " frames, at most " +
               std::to_string(kMaxImpulseFrames) + ")");
  // Powers of two keep the FFT on its radix-2 and -4 paths, which never allocate.
  if (partition < 1 || partition > 65536 || (partition & (partition - 1)) != 0)
    return err("the partition size must be a power of two up to 65536");
  for (float v : ir)
    if (!std::isfinite(v)) return err("the impulse response holds a value that is not a number");

  if (levels.empty()) levels = plan_convolver(ir.size(), partition);
  // Each later level must start at twice its partition size, right where the one before ends,
  // with partitions a power-of-two multiple of the first level's.
  bool fits = levels[0].block == partition && levels[0].offset == 0;
  for (std::size_t k = 1; fits && k < levels.size(); ++k) {
    const auto& l = levels[k];
    const auto& prev = levels[k - 1];
    fits = l.block >= 2 * partition && l.block <= 65536 && (l.block & (l.block - 1)) == 0 && l.offset == 2 * l.block &&
           prev.offset + prev.partitions * prev.block == l.offset;
  }
  const auto& last = levels.back();
  if (!fits || last.offset + last.partitions * last.block < ir.size())
    return err("the convolver's levels do not cover the impulse response");

  Convolver c;
  c.ir_length_ = ir.size();
  for (const auto& l : levels) c.levels_.push_back(make_level(l, ir, l.offset));
  return c;
}

void Convolver::clear() noexcept {
  for (Level& l : levels_) {
    for (auto* v : {&l.x_re, &l.x_im, &l.input, &l.overlap, &l.ready}) std::fill(v->begin(), v->end(), 0.0f);
    l.slot = l.fill = l.read = l.finished = l.ready_half = 0;
  }
}

void Convolver::first_level(const float* in, float* out, std::size_t m) noexcept {
  Level& l = levels_.front();
  const std::size_t bins = l.bins;
  if (l.fill == 0 && m == l.block) {
    // A whole block in one call, the usual case: every partition in one pass, once the block's
    // own spectrum is known.
    std::copy_n(in, m, l.input.begin());
    l.fft->forward(l.input.data(), &l.x_re[l.slot * bins], &l.x_im[l.slot * bins]);
    std::fill(l.acc_re.begin(), l.acc_re.end(), 0.0f);
    std::fill(l.acc_im.begin(), l.acc_im.end(), 0.0f);
    multiply_accumulate(l.acc_re.data(), l.acc_im.data(), l.x_re.data(), l.x_im.data(), l.h_re.data(), l.h_im.data(),
                        bins, l.slot, l.partitions, 0, l.partitions);
    l.fft->inverse(l.acc_re.data(), l.acc_im.data(), l.time.data());
    for (std::size_t i = 0; i < m; ++i) out[i] = l.time[i] + l.overlap[i];
    l.fill = m;
    return;
  }
  if (l.fill == 0) {
    // The older blocks' share of this block's output is fixed once the block starts.
    std::fill(l.acc_re.begin(), l.acc_re.end(), 0.0f);
    std::fill(l.acc_im.begin(), l.acc_im.end(), 0.0f);
    multiply_accumulate(l.acc_re.data(), l.acc_im.data(), l.x_re.data(), l.x_im.data(), l.h_re.data(), l.h_im.data(),
                        bins, l.slot, l.partitions, 1, l.partitions);
  }
  std::copy_n(in, m, l.input.begin() + l.fill);
  const float* xr = &l.x_re[l.slot * bins];
  const float* xi = &l.x_im[l.slot * bins];
  l.fft->forward(l.input.data(), &l.x_re[l.slot * bins], &l.x_im[l.slot * bins]);
  const float* hr = l.h_re.data();
  const float* hi = l.h_im.data();
  float* sr = l.spec_re.data();
  float* si = l.spec_im.data();
  for (std::size_t b = 0; b < bins; ++b) {
    sr[b] = l.acc_re[b] + xr[b] * hr[b] - xi[b] * hi[b];
    si[b] = l.acc_im[b] + xr[b] * hi[b] + xi[b] * hr[b];
  }
  l.fft->inverse(sr, si, l.time.data());
  for (std::size_t i = 0; i < m; ++i) out[i] = l.time[l.fill + i] + l.overlap[l.fill + i];
  l.fill += m;
}

void Convolver::later_level_step(Level& l, std::size_t step, std::size_t steps) noexcept {
  if (l.finished == 0) return;
  const std::size_t bins = l.bins, P = l.partitions;
  if (step == 0) {
    std::fill(l.acc_re.begin(), l.acc_re.end(), 0.0f);
    std::fill(l.acc_im.begin(), l.acc_im.end(), 0.0f);
  }
  multiply_accumulate(l.acc_re.data(), l.acc_im.data(), l.x_re.data(), l.x_im.data(), l.h_re.data(), l.h_im.data(),
                      bins, l.slot, P, step * P / steps, (step + 1) * P / steps);
  if (step + 1 < steps) return;
  l.fft->inverse(l.acc_re.data(), l.acc_im.data(), l.time.data());
  float* dst = &l.ready[l.ready_half * l.block];
  for (std::size_t i = 0; i < l.block; ++i) dst[i] = l.time[i] + l.overlap[i];
  std::copy_n(l.time.begin() + l.block, l.block, l.overlap.begin());
}

void Convolver::process(const float* in, float* out, std::size_t n) noexcept {
  Level& first = levels_.front();
  const std::size_t B0 = first.block;
  while (n > 0) {
    const std::size_t m = std::min(n, B0 - first.fill);
    // Every level takes its input before any output is written: in and out may be one buffer.
    for (std::size_t k = 1; k < levels_.size(); ++k) {
      Level& l = levels_[k];
      std::copy_n(in, m, l.input.begin() + l.fill);
      l.fill += m;
    }
    first_level(in, out, m);
    for (std::size_t k = 1; k < levels_.size(); ++k) {
      Level& l = levels_[k];
      const float* r = &l.ready[l.read];
      for (std::size_t i = 0; i < m; ++i) out[i] += r[i];
      l.read = (l.read + m) % (2 * l.block);
    }
    in += m;
    out += m;
    n -= m;
    if (first.fill < B0) continue;

    std::copy_n(first.time.begin() + B0, B0, first.overlap.begin());
    std::fill_n(first.input.begin(), B0, 0.0f);
    first.slot = (first.slot + 1) % first.partitions;
    first.fill = 0;
    // A later level's block j, complete at (j + 1) * B, is first heard at (j + 2) * B: its work
    // runs in B / B0 even steps, the last one B0 frames before it is heard.
    for (std::size_t k = 1; k < levels_.size(); ++k) {
      Level& l = levels_[k];
      if (l.fill == l.block) {
        l.slot = (l.slot + 1) % l.partitions;
        l.fft->forward(l.input.data(), &l.x_re[l.slot * l.bins], &l.x_im[l.slot * l.bins]);
        l.fill = 0;
        if (l.finished > 0) l.ready_half ^= 1;
        l.finished = std::min<std::size_t>(l.finished + 1, 2);
      }
      later_level_step(l, l.fill / B0, l.block / B0);
    }
  }
}

}  // namespace quav::tone
