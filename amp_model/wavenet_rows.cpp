// The channel-major WaveNet kernel (see wavenet_rows.hpp). Every buffer is a set of channel rows,
// and a register holds N consecutive frames of one row. A layer's output rows are taken R at a time
// (a gated layer's R activation rows with their R gate rows), over F registers of frames: the
// R x F sums stay in registers, each input register loaded serves every row of the group, and each
// weight, broadcast once, all F registers. Blocks run on to a whole kStep frames: the frames past
// the block land where the next block writes before anything reads them.
//
// A layer of up to 4 rows (one group) runs in one pass, its activations kept in registers for the
// mixer. A wider one runs in three passes over the block, each keeping only its own values in
// registers: its sums z into rows of the block, the activations in place (and into the head sum),
// then the mixer (fused into one pass, the standard WaveNet's wide layers ran about 12 % slower
// with AVX2).
#include "amp_model/wavenet_rows.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "amp_model/activations.hpp"
#include "amp_model/lanes.hpp"

namespace quav::amp_model::detail {

namespace {

// Frames per call of an array kernel, as make_wavenet's chunks.
constexpr int kChunk = 128;
// Every block is run to a multiple of this: the widest register's frames.
constexpr int kStep = 16;
static_assert(kChunk % kStep == 0);
// Room a history has past twice its length before it is rewound (copied to the front).
constexpr int kRoom = 1024;

template <int N>
[[gnu::always_inline]] inline void load(Lane<N>& v, const float* p) {
  std::memcpy(&v, p, sizeof v);
}
template <int N>
[[gnu::always_inline]] inline void store(float* p, const Lane<N>& v) {
  std::memcpy(p, &v, sizeof v);
}

// Output rows a group takes: up to 4, or 2 of a gated layer (each with its gate row), dividing
// the width.
constexpr int group_rows(int channels, bool gated) {
  for (int r = gated ? 2 : 4; r > 1; --r)
    if (channels % r == 0) return r;
  return 1;
}

// A layer's shape at N floats a register: R output rows a group (RZ sums with the gates) and F
// registers of frames a step: RZ x F sums, up to 12 of the 16 registers of SSE and AVX2 beside
// the inputs and a broadcast weight, up to 16 of AVX-512's 32 (8 or 24 ran 5-15 % slower there,
// and 8 with AVX2 5 % slower on the standard WaveNet).
template <int C, bool G, int N>
struct Shape {
  static constexpr int R = group_rows(C, G);
  static constexpr int RZ = G ? 2 * R : R;
  static constexpr int kGroups = C / R;
  static constexpr int F = std::clamp((N == 16 ? 16 : 12) / RZ, 1, 4);
};

struct Layer {
  int dilation = 1, kernel = 1;
  int hist = 0;    // frames of past input a frame reads: d (K - 1)
  int stride = 0;  // floats per channel row of buf
  int cursor = 0;  // the row position of the block now running
  // By group of rows: taps [group][k][input][RZ], bias and mixin [group][RZ], w1 [group of an
  // ungated layer's][input][its rows]; a gate row's taps, bias and mixin halved (see gate()).
  std::vector<float> taps, bias, mixin, w1, b1;
  std::vector<float> buf;      // C rows of `stride`
  std::vector<float> settled;  // C rows of `hist`: the history as the warm-up left it
};

struct Array;
using ArrayRun = void (*)(Array& a, const float* in, const float* cond, int n, int nv);

struct Array {
  int input_size = 0, channels = 0, head_size = 0;
  std::vector<float> rechannel, head_w, head_b;
  std::vector<Layer> layers;
  // Rows of kChunk: the head sum, the last layer's output and the head's output (head_acc starts
  // each block as the previous array's head_out), and a wide layer's sums, then activations.
  std::vector<float> head_acc, out, head_out, z;
  ArrayRun run = nullptr;
};

// Makes room in a history for nv more frames, rewinding it when the room is used up.
void make_room(Layer& l, int channels, int nv) {
  if (l.cursor + nv <= l.stride) return;
  for (int r = 0; r < channels; ++r) {
    float* row = l.buf.data() + static_cast<std::ptrdiff_t>(r) * l.stride;
    std::memmove(row, row + l.cursor - l.hist, static_cast<std::size_t>(l.hist) * sizeof(float));
  }
  l.cursor = l.hist;
}

// a times the gate, sigmoid z = 0.5 + 0.5 tanh(z / 2), its sum holding z / 2 already.
template <int N>
[[gnu::always_inline]] inline void gate(Lane<N>& a, const Lane<N>& half_z) {
  Lane<N> s = half_z;
  fast_tanh_lanes(s);
  a *= 0.5f + 0.5f * s;
}

// Runs step.run<F>(t) over the nv frames: steps of F registers, then of 2, then 1, never leaving
// a step of one register where a larger one fits (its few sums would wait on each other).
template <int F, class Step>
[[gnu::always_inline]] inline void for_steps(const Step& step, int N, int nv) {
  int t = 0, m = nv / N;
  for (; m >= F && m - F != 1; m -= F, t += F * N) step.template run<F>(t);
  for (; m >= 2; m -= 2, t += 2 * N) step.template run<2>(t);
  if (m == 1) step.template run<1>(t);
}

// The sums of frames t .. t + N F: acc = bias + mixin cond + conv(x), for group g's rows.
template <int C, bool G, int N, int F, int RZ>
[[gnu::always_inline]] inline void conv_sums(Lane<N> (&acc)[RZ][F], const Layer& l, const float* cond, int g, int t) {
  static_assert(RZ == Shape<C, G, N>::RZ);
  const std::ptrdiff_t st = l.stride;
  {
    Lane<N> cv[F];
#pragma GCC unroll 8
    for (int f = 0; f < F; ++f) load<N>(cv[f], cond + t + f * N);
    const float* b = l.bias.data() + g * RZ;
    const float* m = l.mixin.data() + g * RZ;
#pragma GCC unroll 8
    for (int r = 0; r < RZ; ++r)
#pragma GCC unroll 8
      for (int f = 0; f < F; ++f) acc[r][f] = cv[f] * m[r] + b[r];
  }
  const float* w = l.taps.data() + static_cast<std::ptrdiff_t>(g) * l.kernel * C * RZ;
  const float* past = l.buf.data() + l.cursor + t - l.hist;
  for (int k = 0; k < l.kernel; ++k) {
    const float* x = past + static_cast<std::ptrdiff_t>(k) * l.dilation;
#pragma GCC unroll 16
    for (int c = 0; c < C; ++c) {
      Lane<N> xv[F];
#pragma GCC unroll 8
      for (int f = 0; f < F; ++f) load<N>(xv[f], x + c * st + f * N);
#pragma GCC unroll 8
      for (int r = 0; r < RZ; ++r) {
        const float wr = w[c * RZ + r];
#pragma GCC unroll 8
        for (int f = 0; f < F; ++f) acc[r][f] += xv[f] * wr;
      }
    }
    w += C * RZ;
  }
}

// A narrow layer (one group) over frames t .. t + N F in one pass: a = tanh z (times the gate)
// into the head sum, then dst = x + b1 + w1 a from the activations in registers.
template <int C, bool G, int N>
struct NarrowStep {
  const Layer& l;
  const float* cond;
  float* head;
  float* dst;
  std::ptrdiff_t dst_stride;

  template <int F>
  [[gnu::always_inline]] void run(int t) const {
    constexpr int R = Shape<C, G, N>::R;
    static_assert(R == C);
    Lane<N> a[Shape<C, G, N>::RZ][F];
    conv_sums<C, G, N, F>(a, l, cond, 0, t);
#pragma GCC unroll 4
    for (int r = 0; r < C; ++r) {
      float* h = head + r * kChunk + t;
#pragma GCC unroll 8
      for (int f = 0; f < F; ++f) {
        fast_tanh_lanes(a[r][f]);
        if constexpr (G) gate<N>(a[r][f], a[R + r][f]);
        Lane<N> s;
        load<N>(s, h + f * N);
        s += a[r][f];
        store<N>(h + f * N, s);
      }
    }
    const float* now = l.buf.data() + l.cursor + t;
    // One row at a time: each weight broadcast serves F registers already in hand.
#pragma GCC unroll 4
    for (int r = 0; r < C; ++r) {
      Lane<N> o[F];
      const float b = l.b1[r];
#pragma GCC unroll 8
      for (int f = 0; f < F; ++f) {
        load<N>(o[f], now + r * l.stride + f * N);
        o[f] += b;
      }
#pragma GCC unroll 4
      for (int c = 0; c < C; ++c) {
        const float wr = l.w1[c * C + r];
#pragma GCC unroll 8
        for (int f = 0; f < F; ++f) o[f] += a[c][f] * wr;
      }
#pragma GCC unroll 8
      for (int f = 0; f < F; ++f) store<N>(dst + r * dst_stride + f * N + t, o[f]);
    }
  }
};

// A wide layer's first pass: every group's sums into the rows of z.
template <int C, bool G, int N>
struct ConvStep {
  const Layer& l;
  const float* cond;
  float* z;

  template <int F>
  [[gnu::always_inline]] void run(int t) const {
    using S = Shape<C, G, N>;
    for (int g = 0; g < S::kGroups; ++g) {
      Lane<N> acc[S::RZ][F];
      conv_sums<C, G, N, F>(acc, l, cond, g, t);
#pragma GCC unroll 8
      for (int r = 0; r < S::RZ; ++r) {
        const int row = r < S::R ? g * S::R + r : C + g * S::R + (r - S::R);
#pragma GCC unroll 8
        for (int f = 0; f < F; ++f) store<N>(z + row * kChunk + t + f * N, acc[r][f]);
      }
    }
  }
};

// The second: the activations in place in z's first C rows, and into the head sum.
template <int C, bool G, int N>
[[gnu::always_inline]] inline void activate(float* z, float* head, int nv) {
  for (int r = 0; r < C; ++r) {
    float* a = z + r * kChunk;
    float* h = head + r * kChunk;
    for (int t = 0; t < nv; t += N) {
      Lane<N> v, s;
      load<N>(v, a + t);
      fast_tanh_lanes(v);
      if constexpr (G) {
        Lane<N> gz;
        load<N>(gz, a + C * kChunk + t);
        gate<N>(v, gz);
      }
      load<N>(s, h + t);
      s += v;
      store<N>(h + t, s);
      store<N>(a + t, v);
    }
  }
}

// The third: dst = x + b1 + w1 a, R rows at a time.
template <int C, int N>
struct MixStep {
  const Layer& l;
  const float* act;
  float* dst;
  std::ptrdiff_t dst_stride;

  template <int F>
  [[gnu::always_inline]] void run(int t) const {
    constexpr int R = group_rows(C, false);
    const std::ptrdiff_t st = l.stride;
    const float* now = l.buf.data() + l.cursor + t;
    for (int g = 0; g < C / R; ++g) {
      Lane<N> o[R][F];
#pragma GCC unroll 8
      for (int r = 0; r < R; ++r) {
        const float b = l.b1[g * R + r];
#pragma GCC unroll 8
        for (int f = 0; f < F; ++f) {
          load<N>(o[r][f], now + (g * R + r) * st + f * N);
          o[r][f] += b;
        }
      }
      const float* w = l.w1.data() + g * C * R;
#pragma GCC unroll 16
      for (int c = 0; c < C; ++c) {
        Lane<N> av[F];
#pragma GCC unroll 8
        for (int f = 0; f < F; ++f) load<N>(av[f], act + c * kChunk + t + f * N);
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) {
          const float wr = w[c * R + r];
#pragma GCC unroll 8
          for (int f = 0; f < F; ++f) o[r][f] += av[f] * wr;
        }
      }
#pragma GCC unroll 8
      for (int r = 0; r < R; ++r)
#pragma GCC unroll 8
        for (int f = 0; f < F; ++f) store<N>(dst + (g * R + r) * dst_stride + f * N + t, o[r][f]);
    }
  }
};

// out = b + w in over nv frames: w rows x cols, row by row; in, cols rows of kChunk; out rows
// out_stride apart. B registers of frames at a time, so that several independent sums run.
template <int N, int B>
[[gnu::always_inline]] inline void dense_frames(const float* w, float b, int cols, const float* in, float* out) {
  Lane<N> s[B];
#pragma GCC unroll 8
  for (int j = 0; j < B; ++j) s[j] = Lane<N>{} + b;
  for (int i = 0; i < cols; ++i, in += kChunk) {
    const float wi = w[i];
#pragma GCC unroll 8
    for (int j = 0; j < B; ++j) {
      Lane<N> x;
      load<N>(x, in + j * N);
      s[j] += x * wi;
    }
  }
#pragma GCC unroll 8
  for (int j = 0; j < B; ++j) store<N>(out + j * N, s[j]);
}
template <int N>
[[gnu::always_inline]] inline void dense(const float* w, const float* b, int rows, int cols, const float* in,
                                         float* out, std::ptrdiff_t out_stride, int nv) {
  for (int r = 0; r < rows; ++r, w += cols, out += out_stride) {
    const float br = b ? b[r] : 0.0f;
    int t = 0;
    for (; t + 2 * kStep <= nv; t += 2 * kStep) dense_frames<N, 2 * kStep / N>(w, br, cols, in + t, out + t);
    if (t < nv) dense_frames<N, kStep / N>(w, br, cols, in + t, out + t);
  }
}

// One array over a block of n frames, run to nv (n rounded up to whole kStep). `in` holds the
// array's input rows (kChunk apart), `cond` the model input.
template <int C, bool G, int N>
[[gnu::always_inline]] inline void run_array(Array& a, const float* in, const float* cond, int n, int nv) {
  using S = Shape<C, G, N>;
  Layer& first = a.layers.front();
  make_room(first, C, nv);
  dense<N>(a.rechannel.data(), nullptr, C, a.input_size, in, first.buf.data() + first.cursor, first.stride, nv);
  for (std::size_t li = 0; li < a.layers.size(); ++li) {
    Layer& l = a.layers[li];
    float* dst = a.out.data();
    std::ptrdiff_t dst_stride = kChunk;
    if (li + 1 < a.layers.size()) {
      Layer& next = a.layers[li + 1];
      make_room(next, C, nv);
      dst = next.buf.data() + next.cursor;
      dst_stride = next.stride;
    }
    if constexpr (S::kGroups == 1) {
      for_steps<S::F>(NarrowStep<C, G, N>{l, cond, a.head_acc.data(), dst, dst_stride}, N, nv);
    } else {
      for_steps<S::F>(ConvStep<C, G, N>{l, cond, a.z.data()}, N, nv);
      activate<C, G, N>(a.z.data(), a.head_acc.data(), nv);
      for_steps<Shape<C, false, N>::F>(MixStep<C, N>{l, a.z.data(), dst, dst_stride}, N, nv);
    }
    l.cursor += n;
  }
  dense<N>(a.head_w.data(), a.head_b.data(), a.head_size, C, a.head_acc.data(), a.head_out.data(), kChunk, nv);
}

template <int C, bool G>
struct RowKernels {
  static void sse(Array& a, const float* in, const float* cond, int n, int nv) {
    run_array<C, G, 4>(a, in, cond, n, nv);
  }
#if defined(__x86_64__)
  [[gnu::target("avx2,fma")]] static void avx2(Array& a, const float* in, const float* cond, int n, int nv) {
    run_array<C, G, 8>(a, in, cond, n, nv);
  }
  [[gnu::target("avx512f")]] static void avx512(Array& a, const float* in, const float* cond, int n, int nv) {
    run_array<C, G, 16>(a, in, cond, n, nv);
  }
#endif
  static ArrayRun pick(int lanes) {
#if defined(__x86_64__)
    if (lanes == 16) return &avx512;
    if (lanes == 8) return &avx2;
#endif
    (void)lanes;
    return &sse;
  }
};

template <bool G>
ArrayRun pick_run(int channels, int lanes) {
  switch (channels) {
    case 1: return RowKernels<1, G>::pick(lanes);
    case 2: return RowKernels<2, G>::pick(lanes);
    case 3: return RowKernels<3, G>::pick(lanes);
    case 4: return RowKernels<4, G>::pick(lanes);
    case 6: return RowKernels<6, G>::pick(lanes);
    case 8: return RowKernels<8, G>::pick(lanes);
    case 12: return RowKernels<12, G>::pick(lanes);
    case 16: return RowKernels<16, G>::pick(lanes);
    default: return nullptr;
  }
}

// The register width, in floats, of the widest kernels up to `widest` this processor runs. Here,
// unlike the frame kernels', AVX-512 pays at every width: each register holds frames of one
// channel, so its lanes fill at any width (the feather WaveNet 2.4 ms per s of audio against 4.5
// with AVX2, the nano 0.9 against 1.55, in the same runs).
int kernel_lanes(int widest) {
#if defined(__x86_64__)
  if (widest >= 16 && __builtin_cpu_supports("avx512f")) return 16;
  if (widest >= 8 && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return 8;
#endif
  (void)widest;
  return 4;
}

// A subnormal weight as 0: it adds nothing a float can hold beside a normal one, and without
// flush-to-zero on the thread every product with one takes the processor's slow path.
float flushed(float w) { return std::fpclassify(w) == FP_SUBNORMAL ? 0.0f : w; }

// A layer's weights as the kernel reads them: by group of rows, a gate row's conv halved.
Layer pack_layer(const RowLayer& s, int C, bool gated) {
  Layer l;
  l.dilation = s.dilation;
  l.kernel = s.kernel;
  l.hist = s.dilation * (s.kernel - 1);
  // Rows an odd number of cache lines apart: rows a multiple of 4 KiB apart would share a cache
  // set, and a history's rows are read together (with the standard WaveNet's long dilations,
  // 13.0 against 16.2 ms per s of audio).
  l.stride = (2 * l.hist + kRoom + 15) / 16 * 16;
  if (l.stride / 16 % 2 == 0) l.stride += 16;
  l.cursor = l.hist;
  const int R = group_rows(C, gated), RZ = gated ? 2 * R : R, K = s.kernel;
  const int Z = gated ? 2 * C : C;
  const auto z_row = [&](int g, int rr) { return rr < R ? g * R + rr : C + g * R + (rr - R); };
  const auto scale = [&](int rr) { return rr < R ? 1.0f : 0.5f; };
  for (int g = 0; g < C / R; ++g) {
    for (int k = 0; k < K; ++k)
      for (int c = 0; c < C; ++c)
        for (int rr = 0; rr < RZ; ++rr)
          l.taps.push_back(scale(rr) * flushed(s.taps[(static_cast<std::size_t>(k) * Z + z_row(g, rr)) * C + c]));
    for (int rr = 0; rr < RZ; ++rr) {
      l.bias.push_back(scale(rr) * flushed(s.bias[z_row(g, rr)]));
      l.mixin.push_back(scale(rr) * flushed(s.mixin[z_row(g, rr)]));
    }
  }
  // The mixer takes its rows in groups of an ungated layer's (a narrow layer's: all of them).
  const int RM = group_rows(C, false);
  for (int g = 0; g < C / RM; ++g)
    for (int c = 0; c < C; ++c)
      for (int r = 0; r < RM; ++r) l.w1.push_back(flushed(s.w1[static_cast<std::size_t>(g * RM + r) * C + c]));
  for (float b : s.b1) l.b1.push_back(flushed(b));
  l.buf.assign(static_cast<std::size_t>(C) * l.stride, 0.0f);
  return l;
}

std::vector<float> flushed(std::vector<float> w) {
  for (float& v : w) v = flushed(v);
  return w;
}

class RowWaveNet final : public Model {
 public:
  RowWaveNet(std::vector<Array> arrays, float head_scale, int lanes)
      : arrays_(std::move(arrays)), head_scale_(head_scale), lanes_(lanes) {}

  int lanes() const { return lanes_; }

  void reset(double, int) override {
    for (auto& a : arrays_)
      for (auto& l : a.layers) {
        std::fill(l.buf.begin(), l.buf.end(), 0.0f);
        l.cursor = l.hist;
        l.settled.clear();
      }
    // Warm on silence so the layers' histories hold their settled response to it.
    std::size_t warm = 1;
    for (auto& a : arrays_)
      for (auto& l : a.layers) warm += static_cast<std::size_t>(l.hist);
    std::vector<float> zeros(kChunk, 0.0f), sink(kChunk);
    for (std::size_t done = 0; done < warm; done += kChunk) step(zeros.data(), sink.data(), kChunk);
    for (auto& a : arrays_)
      for (auto& l : a.layers) {
        l.settled.resize(static_cast<std::size_t>(a.channels) * l.hist);
        for (int r = 0; r < a.channels; ++r)
          std::copy_n(l.buf.begin() + static_cast<std::ptrdiff_t>(r) * l.stride + (l.cursor - l.hist), l.hist,
                      l.settled.begin() + static_cast<std::ptrdiff_t>(r) * l.hist);
      }
  }

  void clear() noexcept override {
    for (auto& a : arrays_)
      for (auto& l : a.layers) {
        l.cursor = l.hist;
        if (l.settled.empty()) {
          std::fill(l.buf.begin(), l.buf.end(), 0.0f);
          continue;
        }
        for (int r = 0; r < a.channels; ++r)
          std::copy_n(l.settled.begin() + static_cast<std::ptrdiff_t>(r) * l.hist, l.hist,
                      l.buf.begin() + static_cast<std::ptrdiff_t>(r) * l.stride);
      }
  }

  void process(const float* in, float* out, int n) noexcept override {
    for (int done = 0; done < n; done += kChunk) step(in + done, out + done, std::min(kChunk, n - done));
  }

 private:
  void step(const float* in, float* out, int n) noexcept {
    const int nv = (n + kStep - 1) / kStep * kStep;
    std::copy_n(in, n, cond_.begin());
    for (std::size_t ai = 0; ai < arrays_.size(); ++ai) {
      Array& a = arrays_[ai];
      if (ai == 0)
        std::fill_n(a.head_acc.begin(), static_cast<std::size_t>(a.channels) * kChunk, 0.0f);
      else
        std::copy(arrays_[ai - 1].head_out.begin(), arrays_[ai - 1].head_out.end(), a.head_acc.begin());
      a.run(a, ai == 0 ? cond_.data() : arrays_[ai - 1].out.data(), cond_.data(), n, nv);
    }
    const float* last = arrays_.back().head_out.data();
    for (int t = 0; t < n; ++t) out[t] = head_scale_ * last[t];
  }

  std::vector<Array> arrays_;
  float head_scale_;
  int lanes_;
  std::vector<float> cond_ = std::vector<float>(kChunk, 0.0f);
};

}  // namespace

bool row_kernel_fits(int channels) { return pick_run<false>(channels, 4) != nullptr; }

std::unique_ptr<Model> make_row_wavenet(std::vector<RowArray> specs, float head_scale, int widest) {
  const int lanes = kernel_lanes(widest);
  std::vector<Array> arrays;
  for (auto& s : specs) {
    Array a;
    a.input_size = s.input_size;
    a.channels = s.channels;
    a.head_size = s.head_size;
    a.rechannel = flushed(std::move(s.rechannel));
    a.head_w = flushed(std::move(s.head_w));
    a.head_b = flushed(std::move(s.head_b));
    a.run = s.gated ? pick_run<true>(s.channels, lanes) : pick_run<false>(s.channels, lanes);
    if (!a.run) return nullptr;
    for (const auto& sl : s.layers) a.layers.push_back(pack_layer(sl, s.channels, s.gated));
    if (a.layers.empty()) return nullptr;
    const std::size_t C = static_cast<std::size_t>(s.channels);
    a.head_acc.assign(C * kChunk, 0.0f);
    a.out.assign(C * kChunk, 0.0f);
    a.head_out.assign(static_cast<std::size_t>(s.head_size) * kChunk, 0.0f);
    if (group_rows(s.channels, s.gated) < s.channels) a.z.assign((s.gated ? 2 : 1) * C * kChunk, 0.0f);
    arrays.push_back(std::move(a));
  }
  // The next array's head sum starts as this one's head output, row for row.
  for (std::size_t i = 1; i < arrays.size(); ++i)
    if (arrays[i].head_acc.size() != arrays[i - 1].head_out.size()) return nullptr;
  if (arrays.empty() || arrays.back().head_size != 1 || arrays.front().input_size != 1) return nullptr;
  return std::make_unique<RowWaveNet>(std::move(arrays), flushed(head_scale), lanes);
}

int row_kernel_lanes(const Model& m) {
  const auto* rows = dynamic_cast<const RowWaveNet*>(&m);
  return rows ? rows->lanes() : 0;
}

}  // namespace quav::amp_model::detail
