// The narrow WaveNet kernel (see wavenet_small.hpp). Every buffer is a set of channel rows; a
// step takes V = N x F consecutive frames (N floats per register, F registers per channel), so
// each weight, broadcast once, serves F multiply-adds, and the C x F sums stay in registers.
// Steps run past the block's end to a whole step: the frames past it land where the next block
// writes before anything reads them.
#include "amp_model/wavenet_small.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace quav::amp_model::detail {

namespace {

// Frames per call of a layer kernel, as make_wavenet's chunks.
constexpr int kChunk = 128;
// The most frames a kernel step takes; every block is run to a multiple of it.
constexpr int kStepFrames = 32;
static_assert(kChunk % kStepFrames == 0);
// Room a history has past twice its length before it is rewound (copied to the front).
constexpr int kRoom = 1024;

template <int N>
struct Lanes {
  using type [[gnu::vector_size(N * sizeof(float))]] = float;
};
template <int N>
using Lane = typename Lanes<N>::type;

template <int N>
[[gnu::always_inline]] inline void load(Lane<N>& v, const float* p) {
  std::memcpy(&v, p, sizeof v);
}
template <int N>
[[gnu::always_inline]] inline void store(float* p, const Lane<N>& v) {
  std::memcpy(p, &v, sizeof v);
}

// fast_tanh, step for step, in place.
template <int N>
[[gnu::always_inline]] inline void fast_tanh(Lane<N>& a) {
  Lane<N> v = a;
  v = v < -9.0f ? -9.0f : v;
  v = v > 9.0f ? 9.0f : v;
  const Lane<N> x2 = v * v;
  v = v * (135135.0f + x2 * (17325.0f + x2 * (378.0f + x2))) /
      (135135.0f + x2 * (62370.0f + x2 * (3150.0f + x2 * 28.0f)));
  v = v < -1.0f ? -1.0f : v;
  a = v > 1.0f ? 1.0f : v;
}

struct Layer {
  int dilation = 1, kernel = 1;
  int hist = 0;    // frames of past input a frame reads: d (K - 1)
  int stride = 0;  // floats per channel row of buf
  int cursor = 0;  // the row position of the block now running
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
  // Rows of kChunk: the head sum, the last layer's output and the head's output. head_acc
  // starts each block as the previous array's head_out.
  std::vector<float> head_acc, out, head_out;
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

// Frames t .. t + V of one layer: z = bias + mixin cond + conv(x); a = tanh z into the head sum;
// dst = x + b1 + w1 a.
template <int C, int N, int F>
[[gnu::always_inline]] inline void layer_step(const Layer& l, const float* cond, float* head, float* dst,
                                              std::ptrdiff_t dst_stride, int t) {
  const std::ptrdiff_t S = l.stride;
  const float* now = l.buf.data() + l.cursor + t;
  const float* past = now - l.hist;
  Lane<N> acc[C][F];
  {
    Lane<N> cv[F];
#pragma GCC unroll 8
    for (int f = 0; f < F; ++f) load<N>(cv[f], cond + t + f * N);
#pragma GCC unroll 4
    for (int r = 0; r < C; ++r) {
      const float b = l.bias[r], m = l.mixin[r];
#pragma GCC unroll 8
      for (int f = 0; f < F; ++f) acc[r][f] = cv[f] * m + b;
    }
  }
  for (int k = 0; k < l.kernel; ++k) {
    const float* x = past + static_cast<std::ptrdiff_t>(k) * l.dilation;
    const float* w = l.taps.data() + k * C * C;
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
      Lane<N> xv[F];
#pragma GCC unroll 8
      for (int f = 0; f < F; ++f) load<N>(xv[f], x + c * S + f * N);
#pragma GCC unroll 4
      for (int r = 0; r < C; ++r) {
        const float wr = w[r * C + c];
#pragma GCC unroll 8
        for (int f = 0; f < F; ++f) acc[r][f] += xv[f] * wr;
      }
    }
  }
#pragma GCC unroll 4
  for (int r = 0; r < C; ++r) {
    float* h = head + r * kChunk + t;
#pragma GCC unroll 8
    for (int f = 0; f < F; ++f) {
      fast_tanh<N>(acc[r][f]);
      Lane<N> s;
      load<N>(s, h + f * N);
      s += acc[r][f];
      store<N>(h + f * N, s);
    }
  }
#pragma GCC unroll 4
  for (int r = 0; r < C; ++r) {
    Lane<N> o[F];
    const float b = l.b1[r];
#pragma GCC unroll 8
    for (int f = 0; f < F; ++f) {
      load<N>(o[f], now + r * S + f * N);
      o[f] += b;
    }
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
      const float wr = l.w1[r * C + c];
#pragma GCC unroll 8
      for (int f = 0; f < F; ++f) o[f] += acc[c][f] * wr;
    }
#pragma GCC unroll 8
    for (int f = 0; f < F; ++f) store<N>(dst + r * dst_stride + f * N + t, o[f]);
  }
}

// One array over a block of n frames, run to nv (n rounded up to whole steps). `in` holds the
// array's input rows (kChunk apart), `cond` the model input.
template <int C, int N>
[[gnu::always_inline]] inline void run_array(Array& a, const float* in, const float* cond, int n, int nv) {
  constexpr int F = C >= 3 ? 2 : 4;
  constexpr int V = N * F;
  static_assert(kStepFrames % V == 0);
  Layer& first = a.layers.front();
  make_room(first, C, nv);
  for (int r = 0; r < C; ++r) {
    float* dst = first.buf.data() + static_cast<std::ptrdiff_t>(r) * first.stride + first.cursor;
    const float* w = a.rechannel.data() + r * a.input_size;
    for (int t = 0; t < nv; t += N) {
      Lane<N> s = {}, x;
      for (int i = 0; i < a.input_size; ++i) {
        load<N>(x, in + i * kChunk + t);
        s += x * w[i];
      }
      store<N>(dst + t, s);
    }
  }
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
    for (int t = 0; t < nv; t += V) layer_step<C, N, F>(l, cond, a.head_acc.data(), dst, dst_stride, t);
    l.cursor += n;
  }
  for (int h = 0; h < a.head_size; ++h) {
    const float* w = a.head_w.data() + h * C;
    const float b = a.head_b[h];
    for (int t = 0; t < nv; t += N) {
      Lane<N> s = Lane<N>{} + b, x;
#pragma GCC unroll 4
      for (int c = 0; c < C; ++c) {
        load<N>(x, a.head_acc.data() + c * kChunk + t);
        s += x * w[c];
      }
      store<N>(a.head_out.data() + h * kChunk + t, s);
    }
  }
}

template <int C>
struct SmallKernels {
  static void portable(Array& a, const float* in, const float* cond, int n, int nv) {
    run_array<C, 4>(a, in, cond, n, nv);
  }
#if defined(__x86_64__)
  [[gnu::target("avx2,fma")]] static void avx2(Array& a, const float* in, const float* cond, int n, int nv) {
    run_array<C, 8>(a, in, cond, n, nv);
  }
#endif
  static ArrayRun pick(bool avx2) {
#if defined(__x86_64__)
    if (avx2 && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return &SmallKernels::avx2;
#endif
    (void)avx2;
    return &portable;
  }
};

ArrayRun pick_run(int channels, bool avx2) {
  switch (channels) {
    case 1: return SmallKernels<1>::pick(avx2);
    case 2: return SmallKernels<2>::pick(avx2);
    case 3: return SmallKernels<3>::pick(avx2);
    case 4: return SmallKernels<4>::pick(avx2);
    default: return nullptr;
  }
}
static_assert(kSmallWaveNetMaxChannels == 4);

class SmallWaveNet final : public Model {
 public:
  SmallWaveNet(std::vector<Array> arrays, float head_scale) : arrays_(std::move(arrays)), head_scale_(head_scale) {}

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
    const int nv = (n + kStepFrames - 1) / kStepFrames * kStepFrames;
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
  std::vector<float> cond_ = std::vector<float>(kChunk, 0.0f);
};

}  // namespace

std::unique_ptr<Model> make_small_wavenet(std::vector<SmallWaveNetArray> specs, float head_scale, bool avx2) {
  std::vector<Array> arrays;
  for (auto& s : specs) {
    Array a;
    a.input_size = s.input_size;
    a.channels = s.channels;
    a.head_size = s.head_size;
    a.rechannel = std::move(s.rechannel);
    a.head_w = std::move(s.head_w);
    a.head_b = std::move(s.head_b);
    a.run = pick_run(s.channels, avx2);
    if (!a.run) return nullptr;
    const std::size_t C = static_cast<std::size_t>(s.channels);
    for (auto& sl : s.layers) {
      Layer l;
      l.dilation = sl.dilation;
      l.kernel = sl.kernel;
      l.hist = sl.dilation * (sl.kernel - 1);
      l.stride = 2 * l.hist + kRoom;
      l.cursor = l.hist;
      l.taps = std::move(sl.taps);
      l.bias = std::move(sl.bias);
      l.mixin = std::move(sl.mixin);
      l.w1 = std::move(sl.w1);
      l.b1 = std::move(sl.b1);
      l.buf.assign(C * static_cast<std::size_t>(l.stride), 0.0f);
      a.layers.push_back(std::move(l));
    }
    if (a.layers.empty()) return nullptr;
    a.head_acc.assign(C * kChunk, 0.0f);
    a.out.assign(C * kChunk, 0.0f);
    a.head_out.assign(static_cast<std::size_t>(s.head_size) * kChunk, 0.0f);
    arrays.push_back(std::move(a));
  }
  // The next array's head sum starts as this one's head output, row for row.
  for (std::size_t i = 1; i < arrays.size(); ++i)
    if (arrays[i].head_acc.size() != arrays[i - 1].head_out.size()) return nullptr;
  if (arrays.empty() || arrays.back().head_size != 1 || arrays.front().input_size != 1) return nullptr;
  return std::make_unique<SmallWaveNet>(std::move(arrays), head_scale);
}

}  // namespace quav::amp_model::detail
