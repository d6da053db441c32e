#include "engine/tone/resampler.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <numeric>
#include <string>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quav::tone {

namespace {
// Neither side's chunk falls below this.
constexpr std::size_t kMinChunk = 128;
constexpr std::size_t kMaxTaps = 2048;
// The dot products' vector width, and the taps per phase come in whole groups of four of them:
// a remainder shorter than the unrolled loop costs more than the taps it saves.
constexpr std::size_t kLanes = 8;
constexpr std::size_t kTapGroup = 4 * kLanes;
// Coefficient rows are padded to this many floats (one cache line), so each starts on a line.
constexpr std::size_t kRowAlign = 16;
// Floats past the chunk in the buffer, never written: the AVX-512 kernel reads whole cache lines,
// up to two vectors past the last window's start plus its taps.
constexpr std::size_t kBufferSpare = 32;
// The band kept flat and the stopband's depth: every image and alias of the input lands at or
// above the lower rate's Nyquist frequency, where the stopband starts. 150 dB leaves the float
// arithmetic's own noise (about -150 dB of a full-scale sine) as the floor.
constexpr double kPassbandHz = 20000;
constexpr double kPassbandShare = 0.92;  // of the lower Nyquist frequency, at low rates
constexpr double kStopbandDb = 150;

// Modified Bessel function of the first kind, order 0.
double bessel_i0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 500 && term > 1e-21 * sum; ++k) {
    const double f = x / (2.0 * k);
    term *= f * f;
    sum += term;
  }
  return sum;
}
}  // namespace

// Output frame m reads the coefficients of phase (m * down) % up at input frame (m * down) / up;
// each phase has one row, the rows numbered in the order the walk takes them. A chunk holds each
// row's frames `per_row` times, up frames apart, and each frame's taps are a window of the
// buffer. The walk takes rows in pairs whose windows start 0 or one vector (8 or 16 frames)
// apart, so that one vector load of the input serves both rows, and runs each pair for two
// frames of the chunk at once, so that one load of a coefficient serves both frames: four
// outputs for about one load per multiply-add. Rows left without a partner run two frames at a
// time.
struct ResamplerWalk {
  const float* coefficients;
  std::size_t row;  // floats per row
  std::size_t taps;
  std::size_t up, down, per_row;
  const std::uint32_t* first_out;  // per row: its first output frame in the chunk
  const std::uint32_t* first_in;   // and where that frame's window starts in the buffer
  const ResamplerPair* pairs;
  std::size_t pair_count;
};

namespace {
using Walk = ResamplerWalk;

template <class Kernel>
[[gnu::always_inline]] inline void walk(const Walk& w, const float* buffer, float* out) noexcept {
  for (std::size_t p = 0; p < w.pair_count; ++p) {
    const ResamplerPair& pair = w.pairs[p];
    const std::size_t qa = pair.first, qb = pair.second;
    const float* ca = w.coefficients + qa * w.row;
    std::size_t ma = w.first_out[qa], n = w.first_in[qa], j = 0;
    if (qb == kUnpaired) {
      for (; j + 2 <= w.per_row; j += 2, ma += 2 * w.up, n += 2 * w.down)
        Kernel::two(ca, buffer + n, buffer + n + w.down, w.taps, out + ma, out + ma + w.up);
      if (j < w.per_row) out[ma] = Kernel::one(ca, buffer + n, w.taps);
      continue;
    }
    const float* cb = w.coefficients + qb * w.row;
    std::size_t mb = w.first_out[qb];
    for (; j + 2 <= w.per_row; j += 2, ma += 2 * w.up, mb += 2 * w.up, n += 2 * w.down) {
      float* o[4] = {out + ma, out + mb, out + ma + w.up, out + mb + w.up};
      if (pair.shifted)
        Kernel::template four<true>(ca, cb, buffer + n, buffer + n + w.down, w.taps, o);
      else
        Kernel::template four<false>(ca, cb, buffer + n, buffer + n + w.down, w.taps, o);
    }
    if (j < w.per_row) {
      out[ma] = Kernel::one(ca, buffer + n, w.taps);
      out[mb] = Kernel::one(cb, buffer + n + (pair.shifted ? Kernel::kShift : 0), w.taps);
    }
  }
}

// Portable form: independent partial sums in groups of eight, which the compiler maps onto vector
// lanes without one chain of dependent adds through every tap.
struct Portable {
  static constexpr std::size_t kShift = kLanes;
  static float sum(const float* a) noexcept {
    return ((a[0] + a[4]) + (a[1] + a[5])) + ((a[2] + a[6]) + (a[3] + a[7]));
  }
  static float one(const float* __restrict c, const float* __restrict x, std::size_t n) noexcept {
    float a[kLanes] = {}, b[kLanes] = {};
    std::size_t u = 0;
    for (; u + 2 * kLanes <= n; u += 2 * kLanes)
      for (std::size_t j = 0; j < kLanes; ++j) {
        a[j] += c[u + j] * x[u + j];
        b[j] += c[u + kLanes + j] * x[u + kLanes + j];
      }
    for (; u < n; u += kLanes)
      for (std::size_t j = 0; j < kLanes; ++j) a[j] += c[u + j] * x[u + j];
    for (std::size_t j = 0; j < kLanes; ++j) a[j] += b[j];
    return sum(a);
  }
  static void two(const float* __restrict c, const float* __restrict x, const float* __restrict y, std::size_t n,
                  float* out_x, float* out_y) noexcept {
    float a[kLanes] = {}, b[kLanes] = {};
    for (std::size_t u = 0; u < n; u += kLanes)
      for (std::size_t j = 0; j < kLanes; ++j) {
        a[j] += c[u + j] * x[u + j];
        b[j] += c[u + j] * y[u + j];
      }
    *out_x = sum(a);
    *out_y = sum(b);
  }
  template <bool Shifted>
  static void four(const float* ca, const float* cb, const float* x, const float* y, std::size_t n,
                   float* const* out) noexcept {
    const std::size_t s = Shifted ? kLanes : 0;
    two(ca, x, y, n, out[0], out[2]);
    two(cb, x + s, y + s, n, out[1], out[3]);
  }
};

void run_portable(const Walk& w, const float* buffer, float* out) noexcept { walk<Portable>(w, buffer, out); }

#if defined(__x86_64__)
// Enough independent accumulators to keep both multiply-add units busy (a chain through every
// tap waits four cycles per eight taps). Unaligned loads: the history's frames start anywhere.
struct Avx2 {
  static constexpr std::size_t kShift = kLanes;
  // Holds a loaded vector in a register: left alone, the compiler folds the load into each
  // multiply-add that uses it, loading a shared coefficient once per use.
  [[gnu::target("avx2,fma")]] static __m256 held(__m256 v) noexcept {
    asm("" : "+x"(v));
    return v;
  }
  [[gnu::target("avx2,fma")]] static float sum(__m256 s) noexcept {
    __m128 q = _mm_add_ps(_mm256_castps256_ps128(s), _mm256_extractf128_ps(s, 1));
    q = _mm_add_ps(q, _mm_movehl_ps(q, q));
    q = _mm_add_ss(q, _mm_movehdup_ps(q));
    return _mm_cvtss_f32(q);
  }
  [[gnu::target("avx2,fma")]] static float one(const float* c, const float* x, std::size_t n) noexcept {
    __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
    std::size_t u = 0;
    for (; u + 4 * kLanes <= n; u += 4 * kLanes) {
      a0 = _mm256_fmadd_ps(_mm256_loadu_ps(c + u), _mm256_loadu_ps(x + u), a0);
      a1 = _mm256_fmadd_ps(_mm256_loadu_ps(c + u + 8), _mm256_loadu_ps(x + u + 8), a1);
      a2 = _mm256_fmadd_ps(_mm256_loadu_ps(c + u + 16), _mm256_loadu_ps(x + u + 16), a2);
      a3 = _mm256_fmadd_ps(_mm256_loadu_ps(c + u + 24), _mm256_loadu_ps(x + u + 24), a3);
    }
    for (; u < n; u += kLanes) a0 = _mm256_fmadd_ps(_mm256_loadu_ps(c + u), _mm256_loadu_ps(x + u), a0);
    return sum(_mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)));
  }
  [[gnu::target("avx2,fma")]] static void two(const float* c, const float* x, const float* y, std::size_t n,
                                              float* out_x, float* out_y) noexcept {
    __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
    __m256 b0 = _mm256_setzero_ps(), b1 = _mm256_setzero_ps(), b2 = _mm256_setzero_ps(), b3 = _mm256_setzero_ps();
    std::size_t u = 0;
    for (; u + 4 * kLanes <= n; u += 4 * kLanes) {
      const __m256 c0 = held(_mm256_loadu_ps(c + u)), c1 = held(_mm256_loadu_ps(c + u + 8));
      const __m256 c2 = held(_mm256_loadu_ps(c + u + 16)), c3 = held(_mm256_loadu_ps(c + u + 24));
      a0 = _mm256_fmadd_ps(c0, _mm256_loadu_ps(x + u), a0);
      b0 = _mm256_fmadd_ps(c0, _mm256_loadu_ps(y + u), b0);
      a1 = _mm256_fmadd_ps(c1, _mm256_loadu_ps(x + u + 8), a1);
      b1 = _mm256_fmadd_ps(c1, _mm256_loadu_ps(y + u + 8), b1);
      a2 = _mm256_fmadd_ps(c2, _mm256_loadu_ps(x + u + 16), a2);
      b2 = _mm256_fmadd_ps(c2, _mm256_loadu_ps(y + u + 16), b2);
      a3 = _mm256_fmadd_ps(c3, _mm256_loadu_ps(x + u + 24), a3);
      b3 = _mm256_fmadd_ps(c3, _mm256_loadu_ps(y + u + 24), b3);
    }
    for (; u < n; u += kLanes) {
      const __m256 c0 = _mm256_loadu_ps(c + u);
      a0 = _mm256_fmadd_ps(c0, _mm256_loadu_ps(x + u), a0);
      b0 = _mm256_fmadd_ps(c0, _mm256_loadu_ps(y + u), b0);
    }
    *out_x = sum(_mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)));
    *out_y = sum(_mm256_add_ps(_mm256_add_ps(b0, b1), _mm256_add_ps(b2, b3)));
  }
  // Rows a and b over windows x and y (b's windows Shifted by eight frames or not): the first
  // half of the taps summed forwards and the second backwards, each from its small outer taps
  // in towards the large middle ones, which keeps the rounding of the partial sums small.
  template <bool Shifted>
  [[gnu::target("avx2,fma")]] static void four(const float* ca, const float* cb, const float* x, const float* y,
                                               std::size_t n, float* const* out) noexcept {
    const std::size_t vectors = n / kLanes, half = vectors / 2;
    __m256 ax = _mm256_setzero_ps(), bx = ax, ay = ax, by = ax;  // the first half, forwards
    __m256 ax2 = ax, bx2 = ax, ay2 = ax, by2 = ax;               // the second half, backwards
    __m256 px = _mm256_loadu_ps(x), py = _mm256_loadu_ps(y);     // window vector v, carried up
    // window vector w + 1, carried down: only a shifted row reaches it (an unshifted row's window
    // ends before it, possibly at the end of the buffer)
    __m256 qx = Shifted ? _mm256_loadu_ps(x + n) : ax, qy = Shifted ? _mm256_loadu_ps(y + n) : ax;
    // Both halves in one loop: eight independent sums keep the multiply-adds from waiting.
    for (std::size_t v = 0, w = vectors - 1; v < half; ++v, --w) {
      const std::size_t u = v * kLanes, t = w * kLanes;
      const __m256 c = held(_mm256_loadu_ps(ca + u)), d = held(_mm256_loadu_ps(cb + u));
      const __m256 nx = _mm256_loadu_ps(x + u + kLanes), ny = _mm256_loadu_ps(y + u + kLanes);
      ax = _mm256_fmadd_ps(c, px, ax);
      ay = _mm256_fmadd_ps(c, py, ay);
      bx = _mm256_fmadd_ps(d, Shifted ? nx : px, bx);
      by = _mm256_fmadd_ps(d, Shifted ? ny : py, by);
      px = nx;
      py = ny;
      const __m256 e = held(_mm256_loadu_ps(ca + t)), f = held(_mm256_loadu_ps(cb + t));
      const __m256 mx = _mm256_loadu_ps(x + t), my = _mm256_loadu_ps(y + t);
      ax2 = _mm256_fmadd_ps(e, mx, ax2);
      ay2 = _mm256_fmadd_ps(e, my, ay2);
      bx2 = _mm256_fmadd_ps(f, Shifted ? qx : mx, bx2);
      by2 = _mm256_fmadd_ps(f, Shifted ? qy : my, by2);
      qx = mx;
      qy = my;
    }
    *out[0] = sum(_mm256_add_ps(ax, ax2));
    *out[1] = sum(_mm256_add_ps(bx, bx2));
    *out[2] = sum(_mm256_add_ps(ay, ay2));
    *out[3] = sum(_mm256_add_ps(by, by2));
  }
};

[[gnu::target("avx2,fma")]] void run_avx2(const Walk& w, const float* buffer, float* out) noexcept {
  walk<Avx2>(w, buffer, out);
}

// The AVX2 kernels' arrangement on 16 lanes: the same multiply-adds in half the instructions and
// half the loads (a load of 16 floats issues at the rate of one of 8), the paired rows' windows
// 0 or 16 frames apart. The input vectors are held in registers too (32 of them here): left to
// the compiler, each was loaded again for every multiply-add that used it.
struct Avx512 {
  static constexpr std::size_t kShift = 16;
  [[gnu::target("avx512f,fma")]] static __m512 held(__m512 v) noexcept {
    asm("" : "+v"(v));
    return v;
  }
  [[gnu::target("avx512f,fma")]] static float sum(__m512 s) noexcept {
    // By the compiler's own vector shuffle: GCC 12's intrinsics for it read an undefined value it
    // then warns of.
    using Whole [[gnu::vector_size(64)]] = float;
    using Half [[gnu::vector_size(32)]] = float;
    using Quarter [[gnu::vector_size(16)]] = float;
    const Whole v = s;
    const Half h = __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7) +
                   __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15);
    const Quarter q = __builtin_shufflevector(h, h, 0, 1, 2, 3) + __builtin_shufflevector(h, h, 4, 5, 6, 7);
    const Quarter p = q + __builtin_shufflevector(q, q, 2, 3, 2, 3);
    return p[0] + p[1];
  }
  [[gnu::target("avx512f,fma")]] static float one(const float* c, const float* x, std::size_t n) noexcept {
    __m512 a0 = _mm512_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    std::size_t u = 0;
    for (; u + 64 <= n; u += 64) {
      a0 = _mm512_fmadd_ps(_mm512_loadu_ps(c + u), _mm512_loadu_ps(x + u), a0);
      a1 = _mm512_fmadd_ps(_mm512_loadu_ps(c + u + 16), _mm512_loadu_ps(x + u + 16), a1);
      a2 = _mm512_fmadd_ps(_mm512_loadu_ps(c + u + 32), _mm512_loadu_ps(x + u + 32), a2);
      a3 = _mm512_fmadd_ps(_mm512_loadu_ps(c + u + 48), _mm512_loadu_ps(x + u + 48), a3);
    }
    for (; u < n; u += 16) a0 = _mm512_fmadd_ps(_mm512_loadu_ps(c + u), _mm512_loadu_ps(x + u), a0);
    return sum(_mm512_add_ps(_mm512_add_ps(a0, a1), _mm512_add_ps(a2, a3)));
  }
  [[gnu::target("avx512f,fma")]] static void two(const float* c, const float* x, const float* y, std::size_t n,
                                                 float* out_x, float* out_y) noexcept {
    __m512 a0 = _mm512_setzero_ps(), a1 = a0, b0 = a0, b1 = a0;
    std::size_t u = 0;
    for (; u + 32 <= n; u += 32) {
      const __m512 c0 = held(_mm512_loadu_ps(c + u)), c1 = held(_mm512_loadu_ps(c + u + 16));
      a0 = _mm512_fmadd_ps(c0, _mm512_loadu_ps(x + u), a0);
      b0 = _mm512_fmadd_ps(c0, _mm512_loadu_ps(y + u), b0);
      a1 = _mm512_fmadd_ps(c1, _mm512_loadu_ps(x + u + 16), a1);
      b1 = _mm512_fmadd_ps(c1, _mm512_loadu_ps(y + u + 16), b1);
    }
    for (; u < n; u += 16) {
      const __m512 c0 = _mm512_loadu_ps(c + u);
      a0 = _mm512_fmadd_ps(c0, _mm512_loadu_ps(x + u), a0);
      b0 = _mm512_fmadd_ps(c0, _mm512_loadu_ps(y + u), b0);
    }
    *out_x = sum(_mm512_add_ps(a0, a1));
    *out_y = sum(_mm512_add_ps(b0, b1));
  }
  // Line v of a window's lines, and the 16 floats from index i on of lines lo and hi.
  [[gnu::target("avx512f,fma")]] static __m512 line(const float* l, std::size_t v) noexcept {
    return held(_mm512_load_ps(l + 16 * v));
  }
  [[gnu::target("avx512f,fma")]] static __m512 window(__m512 lo, __m512i i, __m512 hi) noexcept {
    return _mm512_permutex2var_ps(lo, i, hi);
  }
  // As Avx2::four: the first half of the taps forwards, the second backwards, both from the outer
  // taps in. The inputs are read as whole cache lines and each window vector put together from
  // two of them by one permute: a window starts anywhere in a line, and a load of 16 floats that
  // straddles two lines costs two. The buffer starts on a line and has a vector and more to
  // spare at its end, which the lines past a window's last reach into.
  template <bool Shifted>
  [[gnu::target("avx512f,fma")]] static void four(const float* ca, const float* cb, const float* x, const float* y,
                                                  std::size_t n, float* const* out) noexcept {
    const std::size_t vectors = n / 16, half = vectors / 2;
    const std::size_t kx = (reinterpret_cast<std::uintptr_t>(x) & 63) / sizeof(float);
    const std::size_t ky = (reinterpret_cast<std::uintptr_t>(y) & 63) / sizeof(float);
    const float* lx = x - kx;  // the lines the windows sit in
    const float* ly = y - ky;
    const __m512i step = _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m512i ix = _mm512_add_epi32(step, _mm512_set1_epi32(static_cast<int>(kx)));
    const __m512i iy = _mm512_add_epi32(step, _mm512_set1_epi32(static_cast<int>(ky)));
    __m512 ax = _mm512_setzero_ps(), bx = ax, ay = ax, by = ax;
    __m512 ax2 = ax, bx2 = ax, ay2 = ax, by2 = ax;
    // Forwards: window v, and line v + 1 (half of window v + 1).
    __m512 fx = line(lx, 1), fy = line(ly, 1);
    __m512 px = window(line(lx, 0), ix, fx), py = window(line(ly, 0), iy, fy);
    // Backwards: line w + 1 (half of window w), and window w + 1 for a shifted row.
    __m512 gx = line(lx, vectors), gy = line(ly, vectors);
    __m512 qx = ax, qy = ax;
    if constexpr (Shifted) {
      qx = window(gx, ix, line(lx, vectors + 1));
      qy = window(gy, iy, line(ly, vectors + 1));
    }
    for (std::size_t v = 0, w = vectors - 1; v < half; ++v, --w) {
      const std::size_t u = v * 16, t = w * 16;
      const __m512 c = held(_mm512_loadu_ps(ca + u)), d = held(_mm512_loadu_ps(cb + u));
      const __m512 hx = line(lx, v + 2), hy = line(ly, v + 2);
      const __m512 nx = window(fx, ix, hx), ny = window(fy, iy, hy);
      fx = hx;
      fy = hy;
      ax = _mm512_fmadd_ps(c, px, ax);
      ay = _mm512_fmadd_ps(c, py, ay);
      bx = _mm512_fmadd_ps(d, Shifted ? nx : px, bx);
      by = _mm512_fmadd_ps(d, Shifted ? ny : py, by);
      px = nx;
      py = ny;
      const __m512 e = held(_mm512_loadu_ps(ca + t)), f = held(_mm512_loadu_ps(cb + t));
      const __m512 kx0 = line(lx, w), ky0 = line(ly, w);
      const __m512 mx = window(kx0, ix, gx), my = window(ky0, iy, gy);
      gx = kx0;
      gy = ky0;
      ax2 = _mm512_fmadd_ps(e, mx, ax2);
      ay2 = _mm512_fmadd_ps(e, my, ay2);
      bx2 = _mm512_fmadd_ps(f, Shifted ? qx : mx, bx2);
      by2 = _mm512_fmadd_ps(f, Shifted ? qy : my, by2);
      qx = mx;
      qy = my;
    }
    *out[0] = sum(_mm512_add_ps(ax, ax2));
    *out[1] = sum(_mm512_add_ps(bx, bx2));
    *out[2] = sum(_mm512_add_ps(ay, ay2));
    *out[3] = sum(_mm512_add_ps(by, by2));
  }
};

[[gnu::target("avx512f,fma")]] void run_avx512(const Walk& w, const float* buffer, float* out) noexcept {
  walk<Avx512>(w, buffer, out);
}
#endif

// The kernel and how far apart its paired rows' windows start.
struct Picked {
  ResamplerKernel run;
  std::size_t shift;
};
Picked pick_kernel(Resampler::Kernels which) {
#if defined(__x86_64__)
  if (which == Resampler::Kernels::kBest && __builtin_cpu_supports("avx512f")) return {&run_avx512, Avx512::kShift};
  if (which != Resampler::Kernels::kPortable && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
    return {&run_avx2, Avx2::kShift};
#endif
  return {&run_portable, Portable::kShift};
}
}  // namespace

Result<Resampler> Resampler::create(std::uint32_t from, std::uint32_t to, std::size_t min_chunk, Kernels kernels) {
  if (from == 0 || to == 0) return err("a resampler needs two rates above 0 Hz");
  const std::uint64_t g = std::gcd(from, to);
  const std::uint64_t a = from / g, b = to / g;
  const std::uint64_t want = std::max<std::uint64_t>(min_chunk, 1);
  std::uint64_t k = std::max((want + a - 1) / a, (kMinChunk + b - 1) / b);
  k = std::max(k, (kMinChunk + a - 1) / a);
  if (a * k > kMaxResamplerChunk || b * k > kMaxResamplerChunk)
    return err(std::to_string(from) + " Hz and " + std::to_string(to) + " Hz have no resampling chunk of at most " +
               std::to_string(kMaxResamplerChunk) + " frames");

  Resampler r;
  r.in_chunk_ = a * k;
  r.out_chunk_ = b * k;
  r.up_ = b;
  r.down_ = a;

  // Kaiser-windowed sinc at the up-sampled rate (up x from), its length set by the transition
  // band from the passband edge to the lower Nyquist frequency. Every phase is an exact row of
  // it: the ratio is rational, so no phase is interpolated.
  const double upsampled = static_cast<double>(r.up_) * from;
  const double stop = 0.5 * std::min(from, to);
  const double pass = std::min(kPassbandHz, kPassbandShare * stop);
  const double width = (stop - pass) / upsampled;  // cycles per up-sampled frame
  const double length = std::ceil((kStopbandDb - 7.95) / (14.36 * width)) + 1;
  // Room for the centre's move onto a whole output frame below.
  const auto phase_taps =
      static_cast<std::size_t>(std::ceil((length + 2.0 * static_cast<double>(r.down_)) / static_cast<double>(r.up_)));
  r.taps_ = std::min(kMaxTaps, (phase_taps + kTapGroup - 1) / kTapGroup * kTapGroup);
  r.row_ = (r.taps_ + kRowAlign - 1) / kRowAlign * kRowAlign;
  const std::size_t len = r.up_ * r.taps_;
  // The centre falls on a whole output frame, so delay() is a whole number of frames.
  const std::size_t centre = (len - 1) / 2 / r.down_ * r.down_;
  const double cutoff = 0.5 * (pass + stop) / upsampled;
  const double beta = 0.1102 * (kStopbandDb - 8.7);
  const double half = static_cast<double>(centre);
  std::vector<double> h(len, 0.0);
  double sum = 0;
  const double window_scale = 1 / bessel_i0(beta);
  for (std::size_t i = 0; i <= 2 * centre && i < len; ++i) {
    const double x = static_cast<double>(i) - half;
    const double sinc = x == 0 ? 2 * cutoff : std::sin(2 * std::numbers::pi * cutoff * x) / (std::numbers::pi * x);
    const double t = half > 0 ? x / half : 0;
    h[i] = sinc * bessel_i0(beta * std::sqrt(std::max(0.0, 1 - t * t))) * window_scale;
    sum += h[i];
  }
  const double gain = static_cast<double>(r.up_) / sum;
  r.delay_ = static_cast<double>(centre / r.down_);
  r.buffer_.assign(r.taps_ - 1 + r.in_chunk_ + kBufferSpare, 0.0f);
  // Each phase's first output frame in a chunk and where its taps start.
  std::vector<std::uint32_t> first_out(r.up_), first_in(r.up_);
  for (std::uint64_t m = 0; m < r.up_; ++m) {
    first_out[m * r.down_ % r.up_] = static_cast<std::uint32_t>(m);
    first_in[m * r.down_ % r.up_] = static_cast<std::uint32_t>(m * r.down_ / r.up_);
  }
  // Rows whose windows start a multiple of the kernel's vector apart share their input loads:
  // sorted by where their windows start within the vector, then by where they start, neighbours
  // 0 or one vector apart pair up.
  const Picked kernel = pick_kernel(kernels);
  const std::size_t shift = kernel.shift;
  std::vector<std::uint32_t> order(r.up_);
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](std::uint32_t p, std::uint32_t q) {
    const auto key = [&](std::uint32_t i) { return std::pair(first_in[i] % shift, first_in[i]); };
    return key(p) < key(q);
  });
  // The rows are stored, and numbered, in that order, which is the order the walk reads them in:
  // the coefficients stream through memory front to back, chunk after chunk, where rows taken in
  // phase order left the prefetcher a jump at every pair.
  r.first_out_.resize(r.up_);
  r.first_in_.resize(r.up_);
  for (std::size_t i = 0; i < r.up_; ++i) {
    r.first_out_[i] = first_out[order[i]];
    r.first_in_[i] = first_in[order[i]];
  }
  r.pairs_.clear();
  for (std::uint32_t i = 0; i < r.up_; ++i) {
    if (i + 1 < r.up_) {
      const std::uint32_t gap = r.first_in_[i + 1] - r.first_in_[i];
      if (r.first_in_[i + 1] % shift == r.first_in_[i] % shift && (gap == 0 || gap == shift)) {
        r.pairs_.push_back({i, i + 1, gap == shift});
        ++i;
        continue;
      }
    }
    r.pairs_.push_back({i, kUnpaired, false});
  }
  // y[m] = sum over t of h[phase + t * up] * x[n0 - t]; reversed in t, each row padded to a whole
  // cache line. The storage's allocator puts it on a line in every copy (the resampler is copied
  // out of create()); a row off a line makes every other coefficient load straddle two lines, and
  // with 16 lanes every one.
  r.storage_.assign(r.up_ * r.row_, 0.0f);
  float* rows = r.storage_.data();
  for (std::size_t i = 0; i < r.up_; ++i)
    for (std::size_t t = 0; t < r.taps_; ++t)
      rows[i * r.row_ + (r.taps_ - 1 - t)] = static_cast<float>(h[order[i] + t * r.up_] * gain);
  r.kernel_ = kernel.run;
  return r;
}

void Resampler::clear() noexcept { std::fill(buffer_.begin(), buffer_.end(), 0.0f); }

void Resampler::process(const float* in, float* out) noexcept {
  const std::size_t hist = taps_ - 1;
  std::copy_n(in, in_chunk_, buffer_.begin() + hist);
  // buffer_[n0 + u] pairs with input frame n0 - (taps - 1) + u.
  const Walk w{storage_.data(),  row_,          taps_,        up_, down_, out_chunk_ / up_, first_out_.data(),
               first_in_.data(), pairs_.data(), pairs_.size()};
  kernel_(w, buffer_.data(), out);
  const auto end = buffer_.begin() + static_cast<std::ptrdiff_t>(hist + in_chunk_);
  std::copy(end - static_cast<std::ptrdiff_t>(hist), end, buffer_.begin());
}

}  // namespace quav::tone
