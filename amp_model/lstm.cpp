// LSTM: stacked LSTM layers and a linear head on the last hidden state.
// Config {"input_size": I, "hidden_size": H, "num_layers": L, "out_channels": O (1 when absent)}.
// Weights, for each layer l (input width I for the first, H after):
//   W, 4H rows of (width + H) values, row by row; a row's first `width` values take the layer's
//     input and the next H its previous hidden state; rows are the input, forget, cell and
//     output gates, H rows each;
//   the 4H biases; the H initial hidden values; the H initial cell values;
// then the head: O rows of H values and O biases.
#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "amp_model/activations.hpp"
#include "amp_model/lanes.hpp"
#include "amp_model/model.hpp"
#include "base/line_allocator.hpp"

namespace quav::amp_model {

namespace {

struct Layer {
  Eigen::MatrixXf w;  // 4H x (width + H)
  Eigen::VectorXf b;
  Eigen::VectorXf h0, c0;
  Eigen::VectorXf xh;  // [input; hidden]
  Eigen::VectorXf c;
  Eigen::VectorXf gates;
};

// Small LSTMs (one input, hidden size up to 32) run a kernel of their own: each gate padded to
// HP lanes (a multiple of 8) so the four gates are whole vectors, the weights stored column by
// column so the matrix-vector product is one multiply-add of a weight column by a broadcast
// input per column, and tanh and the sigmoids as one rational form on whole vectors. HP and the
// register width W are compile-time, so the gate sums stay in registers. W is 16 (AVX-512) where
// HP is a multiple of 16, else 8 (AVX2) or 4: a step is one chain of dependent work, and the
// wider registers halve the multiply-adds on it.

// tanh as a [7/6] rational fitted to it on [-7.9, 7.9] (x times two cubics in x^2, least
// squares relative to the denominator): within 3e-6 of tanh there, at half the instructions of a
// form that is exact to the float (fast_tanh's [7/8] form, within 4e-7, needs one more step on
// the chain, its clamp, and more multiply-adds). Beyond the limit, the rational is replaced by
// its limit afterwards, off the chain of dependent steps (where it overflows, the result is
// discarded); the limit's sign is taken from x's sign bit and the test is one compare of |x|
// (three compares and two blends before, all beside the multiply-adds).
// kSigmoid gives the sigmoid of 2x instead, 0.5 + 0.5 tanh(x) = (q + x p) / 2q: the same steps as
// tanh, the half folded into the numerator's multiply-add and the doubled denominator (an add,
// beside that multiply-add). The kernel's sigmoid gates hold z / 2 already, their weights halved
// when the model is built (exact in floating point).
// In place, so no vector is passed by value (which would change the plain build's ABI).
enum class Form { kTanh, kSigmoid, kScaledTanh };
template <int W, Form kForm>
[[gnu::always_inline]] inline void rational_tanh(Lane<W>& a, const Lane<W>* scale = nullptr) {
  using Bits [[gnu::vector_size(W * sizeof(float))]] = int;
  const Lane<W> x = a;
  const Lane<W> y = x * x;
  const Lane<W> y2 = y * y;
  const Lane<W> p =
      (y * 0.12188383710575369f + 0.9999926924996387f) + y2 * (y * 3.4769965599835597e-06f + 0.0021770082551725114f);
  const Lane<W> q = (y * 0.45519017549973795f + 1.0f) + y2 * (y * 0.00013167730268367185f + 0.02060088486509988f);
  constexpr float kLim = 7.90531110763549805f;
  const Bits xb = __builtin_bit_cast(Bits, x);
  const Bits one = __builtin_bit_cast(Bits, Lane<W>{} + 1.0f);
  const Bits sign = xb & static_cast<int>(0x80000000u);
  const Lane<W> ax = __builtin_bit_cast(Lane<W>, xb & 0x7fffffff);
  Lane<W> r, sat;
  if constexpr (kForm == Form::kSigmoid) {
    r = (x * p + q) / (q + q);
    sat = __builtin_bit_cast(Lane<W>, (x > 0.0f) & one);
  } else if constexpr (kForm == Form::kScaledTanh) {
    r = ((*scale * x) * p) / q;
    sat = __builtin_bit_cast(Lane<W>, __builtin_bit_cast(Bits, *scale) ^ sign);
  } else {
    r = (x * p) / q;
    sat = __builtin_bit_cast(Lane<W>, sign | one);
  }
  a = ax > kLim ? sat : r;
}

using Floats = LineFloats;  // no vector load of a column or of the state straddles two lines

struct SmallLayer {
  int width = 0;  // the layer's input width (1, or the hidden size)
  Floats w;       // (width + H) columns of 4 * HP: gates i, f, g, o, each padded to HP
  Floats b;       // 4 * HP
  Floats h0, c0;  // HP, zero past H
  Floats h, c;    // HP, the state
};

// Lane i of v in every lane of out, from the register (no store and reload of the state on the
// chain). Vectors by reference throughout, as rational_tanh.
template <int W>
[[gnu::always_inline]] inline void splat(const Lane<W>& v, int i, Lane<W>& out) {
#if defined(__clang__)
  out = Lane<W>{} + v[i];  // clang has no __builtin_shuffle; it makes one permute of this as well
#else
  using Index [[gnu::vector_size(W * sizeof(int))]] = int;
  out = __builtin_shuffle(v, Index{} + i);
#endif
}

// kFull: the hidden size is HP itself, so every loop has a fixed count. kFirst: the first layer,
// whose input is the one sample. `late` holds the values that come last in registers: the first
// layer's own h of the step before, a later layer's input (the h the layer below has just made);
// the layer's new h goes to `h_out` as well as to l.h.
template <int HP, int W, bool kFull, bool kFirst>
[[gnu::always_inline]] inline void small_step(SmallLayer& l, int hidden_size, const float* in, const Lane<W>* late,
                                              Lane<W>* h_out) {
  const int hidden = kFull ? HP : hidden_size;
  const int width = kFirst ? 1 : hidden;
  constexpr int Q = HP / W;  // vectors per gate
  constexpr int G = 4 * Q;
  Lane<W> acc[G];
#pragma GCC unroll 16
  for (int k = 0; k < G; ++k) std::memcpy(&acc[k], l.b.data() + k * W, sizeof(Lane<W>));
  // Columns [from, to) of a source (its values value(i), its columns cols) into gate vectors k0,
  // k0 + step, ... (n of them). Those that wait on values of this step are taken in groups (of
  // eight where 32 registers hold their values, else four), each summed as a tree before it joins
  // the gate sums, which shortens the chain of dependent steps.
  constexpr int kGroup = W >= 16 ? 8 : 4;
  auto sum_cols = [&](const float* cols, auto value, int from, int to, int k0, int step, int n) {
    int i = from;
#pragma GCC unroll 8
    for (; i + kGroup - 1 < to; i += kGroup) {
      Lane<W> v[kGroup];
#pragma GCC unroll 8
      for (int g = 0; g < kGroup; ++g) value(i + g, v[g]);
      const float* col = cols + static_cast<std::ptrdiff_t>(i) * 4 * HP;
#pragma GCC unroll 16
      for (int j = 0; j < n; ++j) {
        const int k = k0 + j * step;
        Lane<W> wc[kGroup];
#pragma GCC unroll 8
        for (int g = 0; g < kGroup; ++g) std::memcpy(&wc[g], col + g * 4 * HP + k * W, sizeof(Lane<W>));
        Lane<W> t = (wc[0] * v[0] + wc[1] * v[1]) + (wc[2] * v[2] + wc[3] * v[3]);
        if constexpr (kGroup == 8) t += (wc[4] * v[4] + wc[5] * v[5]) + (wc[6] * v[6] + wc[7] * v[7]);
        acc[k] += t;
      }
    }
#pragma GCC unroll 8
    for (; i < to; ++i) {
      Lane<W> v0;
      value(i, v0);
      const float* col = cols + static_cast<std::ptrdiff_t>(i) * 4 * HP;
#pragma GCC unroll 16
      for (int j = 0; j < n; ++j) {
        const int k = k0 + j * step;
        Lane<W> w0;
        std::memcpy(&w0, col + k * W, sizeof w0);
        acc[k] += w0 * v0;
      }
    }
  };
  const float* in_cols = l.w.data();
  const float* h_cols = in_cols + static_cast<std::ptrdiff_t>(width) * 4 * HP;
  const float* late_cols = kFirst ? h_cols : in_cols;
  auto from_memory = [](const float* v) { return [v](int i, Lane<W>& out) { out = Lane<W>{} + v[i]; }; };
  auto from_late = [late](int i, Lane<W>& out) { splat<W>(late[i / W], i % W, out); };
  if constexpr (kFirst) {
    sum_cols(in_cols, from_memory(in), 0, 1, 0, 1, G);
  } else {
    for (int i = 0; i < hidden; ++i) sum_cols(h_cols, from_memory(l.h.data()), i, i + 1, 0, 1, G);
  }
  // The late source's vectors but its last go into every gate sum first: they are ready before
  // it. Then each lane group q takes the last vector's columns and runs its gates, so the gates
  // and state of group 0 are under way while group 1's sums finish, and the next step's sums
  // over group 0 can start while group 1's state is still being made.
  const int split = std::min(hidden, (Q - 1) * W);
  sum_cols(late_cols, from_late, 0, split, 0, 1, G);
#pragma GCC unroll 8
  for (int q = 0; q < Q; ++q) {
    sum_cols(late_cols, from_late, split, hidden, q, Q, 4);
    rational_tanh<W, Form::kSigmoid>(acc[q]);
    rational_tanh<W, Form::kSigmoid>(acc[Q + q]);
    rational_tanh<W, Form::kTanh>(acc[2 * Q + q]);
    rational_tanh<W, Form::kSigmoid>(acc[3 * Q + q]);
    Lane<W> c;
    std::memcpy(&c, l.c.data() + q * W, sizeof c);
    c = acc[Q + q] * c + acc[q] * acc[2 * Q + q];
    std::memcpy(l.c.data() + q * W, &c, sizeof c);
    Lane<W> h = c;
    rational_tanh<W, Form::kScaledTanh>(h, &acc[3 * Q + q]);
    std::memcpy(l.h.data() + q * W, &h, sizeof h);
    h_out[q] = h;
  }
}

// The sum of v's lanes, as a tree.
template <int W>
[[gnu::always_inline]] inline float lane_sum(const Lane<W>& v) {
  if constexpr (W == 16) {
    const Lane<8> h = __builtin_shufflevector(v, v, 0, 1, 2, 3, 4, 5, 6, 7) +
                      __builtin_shufflevector(v, v, 8, 9, 10, 11, 12, 13, 14, 15);
    return lane_sum<8>(h);
  } else if constexpr (W == 8) {
    const Lane<4> h = __builtin_shufflevector(v, v, 0, 1, 2, 3) + __builtin_shufflevector(v, v, 4, 5, 6, 7);
    return lane_sum<4>(h);
  } else {
    const Lane<4> h = v + __builtin_shufflevector(v, v, 2, 3, 2, 3);
    return h[0] + h[1];
  }
}

template <int HP, int W, bool kFull>
[[gnu::always_inline]] inline void small_run_sized(std::vector<SmallLayer>& layers, const float* head_w, float head_b,
                                                   int hidden, const float* in, float* out, int n) {
  constexpr int Q = HP / W;
  SmallLayer* const first = layers.data();
  SmallLayer* const end = first + layers.size();
  // The first layer's h and the h each layer hands the next, kept in registers from step to step.
  Lane<W> own[Q], feed[Q];
#pragma GCC unroll 8
  for (int q = 0; q < Q; ++q) std::memcpy(&own[q], first->h.data() + q * W, sizeof(Lane<W>));
  for (int t = 0; t < n; ++t) {
    small_step<HP, W, kFull, true>(*first, hidden, in + t, own, feed);
#pragma GCC unroll 8
    for (int q = 0; q < Q; ++q) own[q] = feed[q];
    for (SmallLayer* l = first + 1; l != end; ++l) {
      Lane<W> below[Q];
#pragma GCC unroll 8
      for (int q = 0; q < Q; ++q) below[q] = feed[q];
      small_step<HP, W, kFull, false>(*l, hidden, nullptr, below, feed);
    }
    // The padded lanes of h stay 0: their gate sums are 0, so c decays from 0 and h = 0.5 tanh(0).
    Lane<W> s{};
#pragma GCC unroll 8
    for (int q = 0; q < Q; ++q) {
      Lane<W> a;
      std::memcpy(&a, head_w + q * W, sizeof a);
      s += a * feed[q];
    }
    out[t] = head_b + lane_sum<W>(s);
  }
}

template <int HP, int W>
[[gnu::always_inline]] inline void small_run(std::vector<SmallLayer>& layers, const float* head_w, float head_b,
                                             int hidden, const float* in, float* out, int n) {
  if (hidden == HP) {
    small_run_sized<HP, W, true>(layers, head_w, head_b, hidden, in, out, n);
  } else {
    small_run_sized<HP, W, false>(layers, head_w, head_b, hidden, in, out, n);
  }
}

using SmallRun = void (*)(std::vector<SmallLayer>&, const float*, float, int, const float*, float*, int);

template <int HP>
struct SmallKernels {
  static void portable(std::vector<SmallLayer>& l, const float* hw, float hb, int h, const float* in, float* out,
                       int n) {
    small_run<HP, 4>(l, hw, hb, h, in, out, n);
  }
#if defined(__x86_64__)
  [[gnu::target("avx2,fma")]] static void avx2(std::vector<SmallLayer>& l, const float* hw, float hb, int h,
                                               const float* in, float* out, int n) {
    small_run<HP, 8>(l, hw, hb, h, in, out, n);
  }
  // Gates that fill whole 16-lane registers only: padded to 16, an 8-wide gate does twice the work.
  [[gnu::target("avx512f,fma")]] static void avx512(std::vector<SmallLayer>& l, const float* hw, float hb, int h,
                                                    const float* in, float* out, int n) {
    if constexpr (HP % 16 == 0) small_run<HP, 16>(l, hw, hb, h, in, out, n);
  }
#endif
  static SmallRun pick(LstmKernels which) {
#if defined(__x86_64__)
    if (HP % 16 == 0 && which == LstmKernels::kBest && __builtin_cpu_supports("avx512f")) return &avx512;
    if (which != LstmKernels::kPortable && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
      return &avx2;
#endif
    return &portable;
  }
};

SmallRun small_kernel(int hp, LstmKernels which) {
  if (which == LstmKernels::kGeneric) return nullptr;
  switch (hp) {
    case 8: return SmallKernels<8>::pick(which);
    case 16: return SmallKernels<16>::pick(which);
    case 24: return SmallKernels<24>::pick(which);
    case 32: return SmallKernels<32>::pick(which);
    default: return nullptr;
  }
}

class SmallLstm final : public Model {
 public:
  SmallLstm(std::vector<SmallLayer> layers, Floats head_w, float head_b, int hidden, SmallRun run)
      : layers_(std::move(layers)), head_w_(std::move(head_w)), head_b_(head_b), hidden_(hidden), run_(run) {
    clear();
  }

  void reset(double, int) override { clear(); }

  void clear() noexcept override {
    for (auto& l : layers_) {
      std::copy(l.h0.begin(), l.h0.end(), l.h.begin());
      std::copy(l.c0.begin(), l.c0.end(), l.c.begin());
    }
  }

  void process(const float* in, float* out, int n) noexcept override {
    run_(layers_, head_w_.data(), head_b_, hidden_, in, out, n);
  }

 private:
  std::vector<SmallLayer> layers_;
  Floats head_w_;
  float head_b_;
  int hidden_;
  SmallRun run_;
};

class Lstm final : public Model {
 public:
  Lstm(std::vector<Layer> layers, Eigen::MatrixXf head_w, Eigen::VectorXf head_b, int hidden, bool fast)
      : layers_(std::move(layers)),
        head_w_(std::move(head_w)),
        head_b_(std::move(head_b)),
        hidden_(hidden),
        fast_tanh_(fast) {}

  void reset(double, int) override { clear(); }

  void clear() noexcept override {
    for (auto& l : layers_) {
      l.xh.setZero();
      l.xh.tail(hidden_) = l.h0;
      l.c = l.c0;
    }
  }

  void process(const float* in, float* out, int n) noexcept override {
    if (in_channels_ != 1 || out_channels_ != 1) {
      std::fill(out, out + n, 0.0f);
      return;
    }
    const int h = hidden_;
    for (int t = 0; t < n; ++t) {
      float x = in[t];
      for (std::size_t li = 0; li < layers_.size(); ++li) {
        Layer& l = layers_[li];
        if (li == 0) {
          l.xh(0) = x;
        } else {
          l.xh.head(h) = layers_[li - 1].xh.tail(h);
        }
        l.gates = l.b;
        l.gates.noalias() += l.w * l.xh;
        // Whole gate vectors at a time, so the exponentials and tanh run on SIMD packets.
        auto g = l.gates.array();
        g.head(2 * h) = 1.0f / (1.0f + (-g.head(2 * h)).exp());
        g.tail(h) = 1.0f / (1.0f + (-g.tail(h)).exp());
        tanh_in_place(l.gates.segment(2 * h, h));
        l.c.array() = g.segment(h, h) * l.c.array() + g.head(h) * g.segment(2 * h, h);
        auto hidden = l.xh.tail(h);
        hidden = l.c;
        tanh_in_place(hidden);
        hidden.array() *= g.tail(h);
      }
      out[t] = head_w_.row(0).dot(layers_.back().xh.tail(h)) + head_b_(0);
    }
  }

 private:
  void tanh_in_place(Block x) const { apply_activation(fast_tanh_ ? Activation::FastTanh : Activation::Tanh, x); }

  std::vector<Layer> layers_;
  Eigen::MatrixXf head_w_;
  Eigen::VectorXf head_b_;
  int hidden_;
  bool fast_tanh_;
};

}  // namespace

Result<std::unique_ptr<Model>> make_lstm(const nlohmann::json& config, const std::vector<float>& w,
                                         LstmKernels kernels) {
  using detail::sat_add;
  using detail::sat_mul;
  auto num_layers = detail::size_field(config, "num_layers");
  if (!num_layers) return err(std::move(num_layers).error());
  auto input = detail::size_field(config, "input_size");
  if (!input) return err(std::move(input).error());
  auto hidden = detail::size_field(config, "hidden_size");
  if (!hidden) return err(std::move(hidden).error());
  int outs = 1;
  if (config.contains("out_channels")) {
    auto o = detail::size_field(config, "out_channels");
    if (!o) return err(std::move(o).error());
    outs = *o;
  }
  const std::uint64_t H = *hidden, I = *input, L = *num_layers, O = outs;
  std::uint64_t expected = sat_mul(O, H + 1);
  for (std::uint64_t l = 0; l < L; ++l) {
    const std::uint64_t width = l == 0 ? I : H;
    expected = sat_add(expected, sat_add(sat_mul(4 * H, width + H), 6 * H));
  }
  if (w.size() != expected) return err(detail::weights_mismatch(w.size(), expected));

  std::size_t at = 0;
  auto next = [&] { return w[at++]; };
  const int hp = (*hidden + 7) / 8 * 8;
  if (SmallRun run = I == 1 && O == 1 ? small_kernel(hp, kernels) : nullptr) {
    const int h = *hidden;
    std::vector<SmallLayer> layers(L);
    for (std::uint64_t li = 0; li < L; ++li) {
      SmallLayer& l = layers[li];
      l.width = li == 0 ? 1 : h;
      const int cols = l.width + h;
      // The file's row r of gate r / H goes to lane (r / H) * HP + r % H of every column.
      l.w.assign(static_cast<std::size_t>(cols) * 4 * hp, 0.0f);
      // The input, forget and output gates are halved for half_sigmoid; the cell gate (2) is not.
      auto scale = [&](int r) { return r / h == 2 ? 1.0f : 0.5f; };
      for (int r = 0; r < 4 * h; ++r)
        for (int c = 0; c < cols; ++c)
          l.w[static_cast<std::size_t>(c) * 4 * hp + (r / h) * hp + r % h] = scale(r) * next();
      l.b.assign(4 * hp, 0.0f);
      for (int r = 0; r < 4 * h; ++r) l.b[(r / h) * hp + r % h] = scale(r) * next();
      l.h0.assign(hp, 0.0f);
      for (int r = 0; r < h; ++r) l.h0[r] = next();
      l.c0.assign(hp, 0.0f);
      for (int r = 0; r < h; ++r) l.c0[r] = next();
      l.h.assign(hp, 0.0f);
      l.c.assign(hp, 0.0f);
    }
    Floats head_w(hp, 0.0f);
    for (int c = 0; c < h; ++c) head_w[c] = next();
    const float head_b = next();
    auto m = std::make_unique<SmallLstm>(std::move(layers), std::move(head_w), head_b, h, run);
    m->set_channels(1, 1);
    return std::unique_ptr<Model>(std::move(m));
  }
  std::vector<Layer> layers(L);
  for (std::uint64_t li = 0; li < L; ++li) {
    Layer& l = layers[li];
    const int width = li == 0 ? *input : *hidden;
    const int h = *hidden;
    l.w.resize(4 * h, width + h);
    for (int r = 0; r < 4 * h; ++r)
      for (int c = 0; c < width + h; ++c) l.w(r, c) = next();
    l.b.resize(4 * h);
    for (int r = 0; r < 4 * h; ++r) l.b(r) = next();
    l.h0.resize(h);
    for (int r = 0; r < h; ++r) l.h0(r) = next();
    l.c0.resize(h);
    for (int r = 0; r < h; ++r) l.c0(r) = next();
    l.xh = Eigen::VectorXf::Zero(width + h);
    l.xh.tail(h) = l.h0;
    l.c = l.c0;
    l.gates = Eigen::VectorXf::Zero(4 * h);
  }
  Eigen::MatrixXf head_w(outs, *hidden);
  for (int r = 0; r < outs; ++r)
    for (int c = 0; c < *hidden; ++c) head_w(r, c) = next();
  Eigen::VectorXf head_b(outs);
  for (int r = 0; r < outs; ++r) head_b(r) = next();

  auto m = std::make_unique<Lstm>(std::move(layers), std::move(head_w), std::move(head_b), *hidden,
                                  resolved(Activation::Tanh) == Activation::FastTanh);
  m->set_channels(*input, outs);
  return std::unique_ptr<Model>(std::move(m));
}

}  // namespace quav::amp_model
