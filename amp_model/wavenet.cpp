// WaveNet: layer arrays of dilated causal convolutions with 1x1 mixers, every layer also fed
// the model input as its condition, and a head rechannel per array.
// Config {"layers": [layer array...], "head": null}. A layer array has "input_size",
// "condition_size", "head_size", "channels" (C), "kernel_size" (K), "dilations", "activation",
// "gated" and "head_bias".
//
// Weights, per layer array in order:
//   rechannel: C rows of input_size values (no bias);
//   per dilation d, a layer with Z = 2C output rows when gated, else C:
//     dilated conv: for each output row, for each of the C inputs, the K taps; tap k weighs
//       the input at t - d (K - 1 - k); then Z biases;
//     input mixer: Z rows of condition_size values (no bias);
//     1x1 mixer: C rows of C values, then C biases;
//   head rechannel: head_size rows of C values, then head_size biases when head_bias;
// and after the last array, one head scale.
//
// A layer: z = conv(x) + mixer(condition); a = act(z) (gated: act(top C rows) x sigmoid(bottom C
// rows)); the array's head sum gains a; the next layer gets x + 1x1(a). The first array's head
// sum starts at 0, each later one at the previous array's head output; the model output is the
// last head output times the head scale.
#include <Eigen/Core>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "amp_model/activations.hpp"
#include "amp_model/model.hpp"
#include "amp_model/wavenet_rows.hpp"

namespace quav::amp_model {

namespace {

using Json = nlohmann::json;
using Mat = Eigen::MatrixXf;
using Vec = Eigen::VectorXf;

// Frames per inner step: keeps every product small enough that Eigen packs it on the stack.
constexpr int kChunk = 128;
// Columns a layer history has beyond twice its length: it is rewound (its history copied to the
// front) only once the new input has used up that room, so copies stay rare.
constexpr int kRoom = 1024;

struct Layer {
  int dilation = 1;
  int kernel = 1;
  std::vector<Mat> taps;  // K matrices of Z x C
  Vec conv_bias;
  Mat mixin;  // Z x condition
  Mat w1;     // C x C
  Vec b1;
  // Input history: columns [cursor - hist, cursor) are the past, new input goes at cursor.
  Mat buf;
  int hist = 0;
  int cursor = 0;
  Mat settled;  // the history as the warm-up left it, for clear()
};

// Over n frames of a chunk: a layer's dilated conv plus condition mixer into z (Z x n), and its
// 1x1 mixer plus residual into the next layer's input; or, for ungated fast-tanh layers, the
// whole layer frame by frame, the activation added into the head sum (C x n) on the way.
using ConvKernel = void (*)(const Layer& l, const float* cond, float* z, int n);
using MixKernel = void (*)(const Layer& l, const float* a, float* dst, int n);
using LayerKernel = void (*)(const Layer& l, const float* cond, float* head, float* dst, int n);

struct LayerArray {
  int input_size = 0, condition_size = 0, head_size = 0, channels = 0;
  bool gated = false;
  bool head_bias = false;
  Activation activation = Activation::Tanh;
  Mat rechannel;  // C x input
  std::vector<Layer> layers;
  Mat head_w;  // head x C
  Vec head_b;
  Mat z, head_acc, head_out, out;
  // All null: the run-time-sized path.
  LayerKernel whole = nullptr;
  ConvKernel conv = nullptr;
  MixKernel mix = nullptr;
};

struct ArraySpec {
  int input_size, condition_size, head_size, channels, kernel_size;
  std::vector<int> dilations;
  Activation activation;
  bool gated, head_bias;
};

// Fixed-size kernels. A column of R floats (a frame's input, z or output, or a weight column
// read in place from Eigen's column-major storage) is held as R / W vectors of W floats, W the
// target's register width or R when that is less. Every product is a multiply then an add in a
// fixed order, so the plain and AVX2 builds give the same bits; with AVX-512 the compiler fuses
// them, which only rounds differently.
template <int W>
struct Lanes {
  using type [[gnu::vector_size(W * sizeof(float))]] = float;
};
template <int W>
using Lane = typename Lanes<W>::type;

template <int R, int W>
struct Col {
  static constexpr int kParts = R / W;
  Lane<W> part[kParts];

  [[gnu::always_inline]] void load(const float* p) {
#pragma GCC unroll 16
    for (int i = 0; i < kParts; ++i) std::memcpy(&part[i], p + i * W, sizeof(Lane<W>));
  }
  [[gnu::always_inline]] void store(float* p) const {
#pragma GCC unroll 16
    for (int i = 0; i < kParts; ++i) std::memcpy(p + i * W, &part[i], sizeof(Lane<W>));
  }
  [[gnu::always_inline]] void add(const Col& o) {
#pragma GCC unroll 16
    for (int i = 0; i < kParts; ++i) part[i] += o.part[i];
  }
  [[gnu::always_inline]] void add_scaled(const Col& o, float s) {
#pragma GCC unroll 16
    for (int i = 0; i < kParts; ++i) part[i] += o.part[i] * s;
  }
  [[gnu::always_inline]] void set_affine(const Col& b, const Col& m, float s) {
#pragma GCC unroll 16
    for (int i = 0; i < kParts; ++i) part[i] = b.part[i] + m.part[i] * s;
  }
  // fast_tanh on every float.
  [[gnu::always_inline]] void fast_tanh() {
#pragma GCC unroll 16
    for (int i = 0; i < kParts; ++i) fast_tanh_lanes(part[i]);
  }
};
// A column of R floats for a target of register width N.
template <int R, int N>
using ColOf = Col<R, (N < R ? N : R)>;

// Frames a kernel takes at once: independent sums, so the adds of one hide the latency of the
// others, and every weight column loaded serves them all. Eight when a column fits one
// register; two when it takes several, as more sums would no longer stay in registers.
template <int R, int N>
inline constexpr int kFrames = ColOf<R, N>::kParts == 1 ? 8 : 2;

template <int R, int N, int F>
[[gnu::always_inline]] inline void add_column(ColOf<R, N> (&acc)[F], const ColOf<R, N>& col, const float* x,
                                              std::ptrdiff_t stride) {
#pragma GCC unroll 8
  for (int f = 0; f < F; ++f) acc[f].add_scaled(col, x[f * stride]);
}
// acc[f] += W x_f for F frames: W an R x C column-major block, x_f the C floats at x + f stride;
// unrolled over the C columns. No lambda here: it would be a function of its own, built for
// the plain target even inside the wider kernels.
template <int R, int N, int F, int... J>
[[gnu::always_inline]] inline void mul_add_columns(ColOf<R, N> (&acc)[F], const float* w, const float* x,
                                                   std::ptrdiff_t stride, std::integer_sequence<int, J...>) {
  ColOf<R, N> col;
  ((col.load(w + J * R), add_column<R, N, F>(acc, col, x + J, stride)), ...);
}
template <int R, int C, int N, int F>
[[gnu::always_inline]] inline void mul_add(ColOf<R, N> (&acc)[F], const float* w, const float* x,
                                           std::ptrdiff_t stride) {
  mul_add_columns<R, N, F>(acc, w, x, stride, std::make_integer_sequence<int, C>{});
}

// What a layer's kernels read for every frame.
template <int C, int Z, int N>
struct LayerLanes {
  ColOf<Z, N> bias, mixin;
  ColOf<C, N> b1;
  const float* past;  // the oldest tap's input at the chunk's first frame
  const float* now;   // the layer's input at that frame
  std::ptrdiff_t step;

  [[gnu::always_inline]] explicit LayerLanes(const Layer& l) {
    bias.load(l.conv_bias.data());
    mixin.load(l.mixin.data());
    b1.load(l.b1.data());
    past = l.buf.data() + static_cast<std::ptrdiff_t>(l.cursor - l.dilation * (l.kernel - 1)) * C;
    now = l.buf.data() + static_cast<std::ptrdiff_t>(l.cursor) * C;
    step = static_cast<std::ptrdiff_t>(l.dilation) * C;
  }
};

// The conv plus condition mixer of frames t .. t + F.
template <int C, int Z, int N, int F>
[[gnu::always_inline]] inline void conv_frames(ColOf<Z, N> (&acc)[F], const Layer& l, const LayerLanes<C, Z, N>& v,
                                               const float* cond, int t) {
#pragma GCC unroll 8
  for (int f = 0; f < F; ++f) acc[f].set_affine(v.bias, v.mixin, cond[t + f]);
  const float* x = v.past + static_cast<std::ptrdiff_t>(t) * C;
  for (int k = 0; k < l.kernel; ++k) mul_add<Z, C, N, F>(acc, l.taps[k].data(), x + k * v.step, C);
}

// acc[f] = x + b1 + w1 a_f for frames t .. t + F, a_f the C floats at a + f stride.
template <int C, int Z, int N, int F>
[[gnu::always_inline]] inline void mix_frames(ColOf<C, N> (&acc)[F], const Layer& l, const LayerLanes<C, Z, N>& v,
                                              const float* a, std::ptrdiff_t stride, int t) {
#pragma GCC unroll 8
  for (int f = 0; f < F; ++f) {
    acc[f].load(v.now + static_cast<std::ptrdiff_t>(t + f) * C);
    acc[f].add(v.b1);
  }
  mul_add<C, C, N, F>(acc, l.w1.data(), a, stride);
}

template <int C, int Z, int N, int F>
[[gnu::always_inline]] inline void conv_step(const Layer& l, const LayerLanes<C, Z, N>& v, const float* cond, float* z,
                                             int t) {
  ColOf<Z, N> acc[F];
  conv_frames<C, Z, N, F>(acc, l, v, cond, t);
#pragma GCC unroll 8
  for (int f = 0; f < F; ++f) acc[f].store(z + static_cast<std::ptrdiff_t>(t + f) * Z);
}

template <int C, int Z, int N>
[[gnu::always_inline]] inline void conv_body(const Layer& l, const float* cond, float* z, int n) {
  const LayerLanes<C, Z, N> v(l);
  constexpr int F = kFrames<Z, N>;
  int t = 0;
  for (; t + F <= n; t += F) conv_step<C, Z, N, F>(l, v, cond, z, t);
  for (; t < n; ++t) conv_step<C, Z, N, 1>(l, v, cond, z, t);
}

// a: the activated top C rows of z (column stride Z); dst = x + b1 + w1 a.
template <int C, int Z, int N, int F>
[[gnu::always_inline]] inline void mix_step(const Layer& l, const LayerLanes<C, Z, N>& v, const float* a, float* dst,
                                            int t) {
  ColOf<C, N> acc[F];
  mix_frames<C, Z, N, F>(acc, l, v, a + static_cast<std::ptrdiff_t>(t) * Z, Z, t);
#pragma GCC unroll 8
  for (int f = 0; f < F; ++f) acc[f].store(dst + static_cast<std::ptrdiff_t>(t + f) * C);
}

template <int C, int Z, int N>
[[gnu::always_inline]] inline void mix_body(const Layer& l, const float* a, float* dst, int n) {
  const LayerLanes<C, Z, N> v(l);
  constexpr int F = kFrames<C, N>;
  int t = 0;
  for (; t + F <= n; t += F) mix_step<C, Z, N, F>(l, v, a, dst, t);
  for (; t < n; ++t) mix_step<C, Z, N, 1>(l, v, a, dst, t);
}

template <int C, int N, int F>
[[gnu::always_inline]] inline void layer_step(const Layer& l, const LayerLanes<C, C, N>& v, const float* cond,
                                              float* head, float* dst, int t) {
  ColOf<C, N> acc[F], sum;
  float a[F * C];
  conv_frames<C, C, N, F>(acc, l, v, cond, t);
  float* h = head + static_cast<std::ptrdiff_t>(t) * C;
#pragma GCC unroll 8
  for (int f = 0; f < F; ++f) {
    acc[f].fast_tanh();
    sum.load(h + f * C);
    sum.add(acc[f]);
    sum.store(h + f * C);
    acc[f].store(a + f * C);
  }
  mix_frames<C, C, N, F>(acc, l, v, a, C, t);
#pragma GCC unroll 8
  for (int f = 0; f < F; ++f) acc[f].store(dst + static_cast<std::ptrdiff_t>(t + f) * C);
}

template <int C, int N>
[[gnu::always_inline]] inline void layer_body(const Layer& l, const float* cond, float* head, float* dst, int n) {
  const LayerLanes<C, C, N> v(l);
  constexpr int F = kFrames<C, N>;
  int t = 0;
  for (; t + F <= n; t += F) layer_step<C, N, F>(l, v, cond, head, dst, t);
  for (; t < n; ++t) layer_step<C, N, 1>(l, v, cond, head, dst, t);
}

// One set of kernels per target: N floats per register.
template <int C, int Z, int N>
struct Kernels;

template <int C, int Z>
struct Kernels<C, Z, 4> {
  static void conv(const Layer& l, const float* cond, float* z, int n) { conv_body<C, Z, 4>(l, cond, z, n); }
  static void mix(const Layer& l, const float* a, float* dst, int n) { mix_body<C, Z, 4>(l, a, dst, n); }
  static void whole(const Layer& l, const float* cond, float* head, float* dst, int n) {
    layer_body<C, 4>(l, cond, head, dst, n);
  }
};

#if defined(__x86_64__)
template <int C, int Z>
struct Kernels<C, Z, 8> {
  [[gnu::target("avx2")]] static void conv(const Layer& l, const float* cond, float* z, int n) {
    conv_body<C, Z, 8>(l, cond, z, n);
  }
  [[gnu::target("avx2")]] static void mix(const Layer& l, const float* a, float* dst, int n) {
    mix_body<C, Z, 8>(l, a, dst, n);
  }
  [[gnu::target("avx2")]] static void whole(const Layer& l, const float* cond, float* head, float* dst, int n) {
    layer_body<C, 8>(l, cond, head, dst, n);
  }
};

template <int C, int Z>
struct Kernels<C, Z, 16> {
  [[gnu::target("avx512f")]] static void conv(const Layer& l, const float* cond, float* z, int n) {
    conv_body<C, Z, 16>(l, cond, z, n);
  }
  [[gnu::target("avx512f")]] static void mix(const Layer& l, const float* a, float* dst, int n) {
    mix_body<C, Z, 16>(l, a, dst, n);
  }
  [[gnu::target("avx512f")]] static void whole(const Layer& l, const float* cond, float* head, float* dst, int n) {
    layer_body<C, 16>(l, cond, head, dst, n);
  }
};
#endif

template <int C, int N>
void set_kernels(LayerArray& a) {
  if (a.gated) {
    a.conv = &Kernels<C, 2 * C, N>::conv;
    a.mix = &Kernels<C, 2 * C, N>::mix;
  } else if (a.activation == Activation::FastTanh) {
    a.whole = &Kernels<C, C, N>::whole;
  } else {
    a.conv = &Kernels<C, C, N>::conv;
    a.mix = &Kernels<C, C, N>::mix;
  }
}

template <int C>
void set_kernels(LayerArray& a, int width) {
#if defined(__x86_64__)
  if (width == 16) return set_kernels<C, 16>(a);
  if (width == 8) return set_kernels<C, 8>(a);
#endif
  (void)width;
  set_kernels<C, 4>(a);
}

// The register width, in floats, of the widest kernels this processor runs.
int widest_kernels() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx512f")) return 16;
  if (__builtin_cpu_supports("avx2")) return 8;
#endif
  return 4;
}

// The most floats a register may hold for the kernels `which` asks for.
int lanes_allowed(WaveNetKernels which) {
  switch (which) {
    case WaveNetKernels::kAvx2:
    case WaveNetKernels::kFramesAvx2: return 8;
    case WaveNetKernels::kPortable:
    case WaveNetKernels::kFramesPortable: return 4;
    default: return 16;
  }
}

// Fixed-size kernels for an array of a common width; any other keeps the run-time-sized path.
void pick_kernels(LayerArray& a, WaveNetKernels which) {
  if (which == WaveNetKernels::kGeneric || a.condition_size != 1) return;
  const int widest = std::min(widest_kernels(), lanes_allowed(which));
  // AVX-512 pays on 16-channel arrays only: on 8 and fewer its kernels ran slower than the AVX2
  // ones (the feather WaveNet 12.2 against 8.6 ms per s of audio, side by side).
  const int width = a.channels >= 16 ? widest : std::min(widest, 8);
  switch (a.channels) {
    case 2: set_kernels<2>(a, width); break;
    case 4: set_kernels<4>(a, width); break;
    case 8: set_kernels<8>(a, width); break;
    case 16: set_kernels<16>(a, width); break;
    default: break;
  }
}

// The channel-major kernel's form of the arrays, or none when some array does not fit it.
std::unique_ptr<Model> row_model(std::vector<LayerArray>& arrays, float head_scale, WaveNetKernels which) {
  if (which != WaveNetKernels::kBest && which != WaveNetKernels::kAvx2 && which != WaveNetKernels::kPortable)
    return nullptr;
  for (const auto& a : arrays)
    if (!detail::row_kernel_fits(a.channels) || a.activation != Activation::FastTanh || a.condition_size != 1)
      return nullptr;
  if (arrays.front().input_size != 1 || arrays.back().head_size != 1) return nullptr;
  const auto flat = [](const Mat& m) {  // row by row
    std::vector<float> v;
    for (int r = 0; r < m.rows(); ++r)
      for (int c = 0; c < m.cols(); ++c) v.push_back(m(r, c));
    return v;
  };
  std::vector<detail::RowArray> rows;
  for (const auto& a : arrays) {
    detail::RowArray s;
    s.input_size = a.input_size;
    s.channels = a.channels;
    s.head_size = a.head_size;
    s.gated = a.gated;
    s.rechannel = flat(a.rechannel);
    s.head_w = flat(a.head_w);
    s.head_b.assign(a.head_b.data(), a.head_b.data() + a.head_b.size());
    for (const auto& l : a.layers) {
      detail::RowLayer sl;
      sl.dilation = l.dilation;
      sl.kernel = l.kernel;
      for (const auto& tap : l.taps) {
        const auto t = flat(tap);
        sl.taps.insert(sl.taps.end(), t.begin(), t.end());
      }
      sl.bias.assign(l.conv_bias.data(), l.conv_bias.data() + l.conv_bias.size());
      sl.mixin.assign(l.mixin.data(), l.mixin.data() + l.mixin.size());
      sl.w1 = flat(l.w1);
      sl.b1.assign(l.b1.data(), l.b1.data() + l.b1.size());
      s.layers.push_back(std::move(sl));
    }
    rows.push_back(std::move(s));
  }
  return detail::make_row_wavenet(std::move(rows), head_scale, lanes_allowed(which));
}

void make_room(Layer& l, int n) {
  if (l.cursor + n <= l.buf.cols()) return;
  if (l.hist > 0) l.buf.leftCols(l.hist) = l.buf.middleCols(l.cursor - l.hist, l.hist);
  l.cursor = l.hist;
}

class WaveNet final : public Model {
 public:
  WaveNet(std::vector<LayerArray> arrays, float head_scale) : arrays_(std::move(arrays)), head_scale_(head_scale) {}

  void reset(double, int) override {
    for (auto& a : arrays_) {
      for (auto& l : a.layers) {
        l.buf.setZero();
        l.cursor = l.hist;
      }
    }
    if (in_channels_ != 1 || out_channels_ != 1) return;
    // Warm on silence so the layers' histories hold their settled response to it.
    std::size_t warm = 1;
    for (auto& a : arrays_)
      for (auto& l : a.layers) warm += static_cast<std::size_t>(l.hist);
    std::vector<float> zeros(kChunk, 0.0f), sink(kChunk);
    for (std::size_t done = 0; done < warm; done += kChunk) step(zeros.data(), sink.data(), kChunk);
    for (auto& a : arrays_)
      for (auto& l : a.layers) l.settled = l.buf.middleCols(l.cursor - l.hist, l.hist);
  }

  void clear() noexcept override {
    for (auto& a : arrays_)
      for (auto& l : a.layers) {
        l.cursor = l.hist;
        if (l.settled.cols() == l.hist)
          l.buf.leftCols(l.hist) = l.settled;
        else
          l.buf.setZero();
      }
  }

  void process(const float* in, float* out, int n) noexcept override {
    if (in_channels_ != 1 || out_channels_ != 1) {
      std::fill(out, out + n, 0.0f);
      return;
    }
    for (int done = 0; done < n; done += kChunk) step(in + done, out + done, std::min(kChunk, n - done));
  }

 private:
  void step(const float* in, float* out, int n) {
    cond_.leftCols(n) = Eigen::Map<const Eigen::RowVectorXf>(in, n);
    const auto cond = cond_.leftCols(n);
    for (std::size_t ai = 0; ai < arrays_.size(); ++ai) {
      LayerArray& a = arrays_[ai];
      const int C = a.channels;
      Layer& first = a.layers.front();
      make_room(first, n);
      if (ai == 0)
        first.buf.middleCols(first.cursor, n).noalias() = a.rechannel * cond;
      else
        first.buf.middleCols(first.cursor, n).noalias() = a.rechannel * arrays_[ai - 1].out.leftCols(n);
      if (ai == 0)
        a.head_acc.leftCols(n).setZero();
      else
        a.head_acc.leftCols(n) = arrays_[ai - 1].head_out.leftCols(n);

      for (std::size_t li = 0; li < a.layers.size(); ++li) {
        Layer& l = a.layers[li];
        const bool last = li + 1 == a.layers.size();
        if (!last) make_room(a.layers[li + 1], n);
        auto dst = last ? a.out.leftCols(n) : a.layers[li + 1].buf.middleCols(a.layers[li + 1].cursor, n);
        if (a.whole) {
          a.whole(l, cond.data(), a.head_acc.data(), dst.data(), n);
          l.cursor += n;
          continue;
        }
        if (a.conv) {
          a.conv(l, cond.data(), a.z.data(), n);
        } else {
          const int zrows = static_cast<int>(l.conv_bias.size());
          auto z = a.z.topLeftCorner(zrows, n);
          z.noalias() = l.taps[0] * l.buf.middleCols(l.cursor - l.dilation * (l.kernel - 1), n);
          for (int k = 1; k < l.kernel; ++k)
            z.noalias() += l.taps[k] * l.buf.middleCols(l.cursor - l.dilation * (l.kernel - 1 - k), n);
          z.colwise() += l.conv_bias;
          z.noalias() += l.mixin * cond;
        }
        auto top = a.z.topLeftCorner(C, n);
        apply_activation(a.activation, top);
        if (a.gated) {
          auto bottom = a.z.block(C, 0, C, n);
          apply_sigmoid(bottom);
          top.array() *= bottom.array();
        }
        a.head_acc.leftCols(n) += top;
        if (a.mix) {
          a.mix(l, a.z.data(), dst.data(), n);
        } else {
          dst.noalias() = l.w1 * top;
          dst += l.buf.middleCols(l.cursor, n);
          dst.colwise() += l.b1;
        }
        l.cursor += n;
      }
      auto head = a.head_out.leftCols(n);
      head.noalias() = a.head_w * a.head_acc.leftCols(n);
      if (a.head_bias) head.colwise() += a.head_b;
    }
    const auto& last = arrays_.back().head_out;
    for (int t = 0; t < n; ++t) out[t] = head_scale_ * last(0, t);
  }

  std::vector<LayerArray> arrays_;
  float head_scale_;
  Eigen::Matrix<float, 1, Eigen::Dynamic> cond_ = Eigen::Matrix<float, 1, Eigen::Dynamic>::Zero(kChunk);
};

Result<ArraySpec> read_array(const Json& j, std::size_t index) {
  const std::string where = "layer array " + std::to_string(index);
  if (!j.is_object()) return err("the model's " + where + " is not an object");
  ArraySpec s{};
  const std::pair<const char*, int*> sizes[] = {{"input_size", &s.input_size},
                                                {"condition_size", &s.condition_size},
                                                {"head_size", &s.head_size},
                                                {"channels", &s.channels},
                                                {"kernel_size", &s.kernel_size}};
  for (auto [key, dst] : sizes) {
    auto v = detail::size_field(j, key);
    if (!v) return err(std::move(v).error());
    *dst = *v;
  }
  auto dil = j.find("dilations");
  if (dil == j.end() || !dil->is_array() || dil->empty()) return err("the model's " + where + " has no dilations");
  for (const auto& d : *dil) {
    if (!d.is_number()) return err("the model's dilation is not a number");
    const double v = std::trunc(d.get<double>());
    if (!(v >= 1.0 && v <= 65536.0)) return err("the model's dilation is out of range");
    s.dilations.push_back(static_cast<int>(v));
  }
  auto act = j.find("activation");
  if (act == j.end() || !act->is_string()) return err("the model's " + where + " has no activation");
  auto a = activation_by_name(act->get_ref<const std::string&>());
  if (!a) return err("the model's activation `" + act->get<std::string>() + "` is not supported");
  s.activation = resolved(*a);
  auto gated = j.find("gated");
  auto head_bias = j.find("head_bias");
  if (gated == j.end() || !gated->is_boolean() || head_bias == j.end() || !head_bias->is_boolean())
    return err("the model's " + where + " needs true or false for gated and head_bias");
  s.gated = gated->get<bool>();
  s.head_bias = head_bias->get<bool>();
  return s;
}

}  // namespace

Result<std::unique_ptr<Model>> make_wavenet(const Json& config, const std::vector<float>& w, WaveNetKernels kernels) {
  using detail::sat_add;
  using detail::sat_mul;
  if (auto c = config.find("condition_dsp"); c != config.end() && !c->is_null())
    return err("the model's condition_dsp is not supported");
  if (auto h = config.find("head"); h != config.end() && !h->is_null())
    return err("the model's WaveNet head is not supported");
  auto layers = config.find("layers");
  if (layers == config.end() || !layers->is_array() || layers->empty())
    return err("the model's config has no layer arrays");

  std::vector<ArraySpec> specs;
  for (std::size_t i = 0; i < layers->size(); ++i) {
    auto s = read_array((*layers)[i], i);
    if (!s) return err(std::move(s).error());
    specs.push_back(std::move(*s));
  }

  // Weight count first, so no weight is read past the end of a short array.
  std::uint64_t expected = 1;
  for (const auto& s : specs) {
    const std::uint64_t C = s.channels, Z = s.gated ? 2 * C : C, K = s.kernel_size;
    std::uint64_t per_layer = sat_add(sat_mul(sat_mul(Z, C), K), Z);
    per_layer = sat_add(per_layer, sat_mul(Z, s.condition_size));
    per_layer = sat_add(per_layer, C * C + C);
    std::uint64_t n = sat_mul(C, s.input_size);
    n = sat_add(n, sat_mul(per_layer, s.dilations.size()));
    n = sat_add(n, sat_mul(s.head_size, C) + (s.head_bias ? s.head_size : 0));
    expected = sat_add(expected, n);
  }
  if (w.size() != expected) return err(detail::weights_mismatch(w.size(), expected));

  // Shapes must chain: every array sees the model input as its condition, takes the previous
  // array's layer output, and adds into the previous array's head output.
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const auto& s = specs[i];
    if (s.condition_size != specs[0].input_size)
      return err("the model's layer array " + std::to_string(i) +
                 " has a condition_size other than the model's input_size");
    if (i > 0 && (s.input_size != specs[i - 1].channels || s.channels != specs[i - 1].head_size))
      return err("the model's layer array " + std::to_string(i) + " does not fit the one before it");
  }
  // Eigen takes a product's packing buffers from the stack up to its stack limit and from the
  // heap beyond, which the render thread cannot have. A buffer holds at most the left factor
  // (rows x depth) or one chunk of the right (depth x kChunk), so every product must keep both
  // within the limit. Layers that wide would not run in real time anyway.
  constexpr std::uint64_t kStackFloats = EIGEN_STACK_ALLOCATION_LIMIT / sizeof(float);
  const auto packs_on_stack = [&](std::uint64_t rows, std::uint64_t depth) {
    return rows * depth <= kStackFloats && depth * kChunk <= kStackFloats;
  };
  for (const auto& s : specs) {
    const std::uint64_t C = s.channels, Z = s.gated ? 2 * C : C;
    if (!packs_on_stack(C, s.input_size) || !packs_on_stack(Z, C) || !packs_on_stack(Z, s.condition_size) ||
        !packs_on_stack(s.head_size, C))
      return err("the model is too large to run");
  }
  std::uint64_t floats = 0;
  for (const auto& s : specs) {
    for (int d : s.dilations) {
      const std::uint64_t hist = static_cast<std::uint64_t>(s.kernel_size - 1) * d;
      if (hist > kMaxLayerHistory) return err("the model's receptive field is too long");
      floats = sat_add(floats, sat_mul(s.channels, 2 * hist + kRoom));
    }
    floats = sat_add(floats, sat_mul(5 * static_cast<std::uint64_t>(s.channels) + s.head_size, kChunk));
  }
  if (floats > kMaxBufferFloats) return err("the model is too large to run");

  std::size_t at = 0;
  auto next = [&] { return w[at++]; };
  std::vector<LayerArray> arrays(specs.size());
  for (std::size_t ai = 0; ai < specs.size(); ++ai) {
    const ArraySpec& s = specs[ai];
    LayerArray& a = arrays[ai];
    const int C = s.channels, Z = s.gated ? 2 * s.channels : s.channels;
    a.input_size = s.input_size;
    a.condition_size = s.condition_size;
    a.head_size = s.head_size;
    a.channels = C;
    a.gated = s.gated;
    a.head_bias = s.head_bias;
    a.activation = s.activation;
    a.rechannel.resize(C, s.input_size);
    for (int r = 0; r < C; ++r)
      for (int c = 0; c < s.input_size; ++c) a.rechannel(r, c) = next();
    for (int d : s.dilations) {
      Layer l;
      l.dilation = d;
      l.kernel = s.kernel_size;
      l.taps.assign(s.kernel_size, Mat::Zero(Z, C));
      for (int r = 0; r < Z; ++r)
        for (int c = 0; c < C; ++c)
          for (int k = 0; k < s.kernel_size; ++k) l.taps[k](r, c) = next();
      l.conv_bias.resize(Z);
      for (int r = 0; r < Z; ++r) l.conv_bias(r) = next();
      l.mixin.resize(Z, s.condition_size);
      for (int r = 0; r < Z; ++r)
        for (int c = 0; c < s.condition_size; ++c) l.mixin(r, c) = next();
      l.w1.resize(C, C);
      for (int r = 0; r < C; ++r)
        for (int c = 0; c < C; ++c) l.w1(r, c) = next();
      l.b1.resize(C);
      for (int r = 0; r < C; ++r) l.b1(r) = next();
      l.hist = (s.kernel_size - 1) * d;
      l.buf = Mat::Zero(C, 2 * l.hist + kRoom);
      l.cursor = l.hist;
      a.layers.push_back(std::move(l));
    }
    a.head_w.resize(s.head_size, C);
    for (int r = 0; r < s.head_size; ++r)
      for (int c = 0; c < C; ++c) a.head_w(r, c) = next();
    a.head_b = Vec::Zero(s.head_size);
    if (s.head_bias)
      for (int r = 0; r < s.head_size; ++r) a.head_b(r) = next();
    a.z = Mat::Zero(Z, kChunk);
    a.head_acc = Mat::Zero(C, kChunk);
    a.head_out = Mat::Zero(s.head_size, kChunk);
    a.out = Mat::Zero(C, kChunk);
    pick_kernels(a, kernels);
  }
  const float head_scale = next();
  if (auto rows = row_model(arrays, head_scale, kernels)) {
    rows->set_channels(1, 1);
    return rows;
  }
  auto m = std::make_unique<WaveNet>(std::move(arrays), head_scale);
  m->set_channels(specs.front().input_size, specs.back().head_size);
  return std::unique_ptr<Model>(std::move(m));
}

}  // namespace quav::amp_model
