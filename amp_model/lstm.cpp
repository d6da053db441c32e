// LSTM: stacked LSTM layers and a linear head on the last hidden state.
// Config {"input_size": I, "hidden_size": H, "num_layers": L, "out_channels": O (1 when absent)}.
// Weights, for each layer l (input width I for the first, H after):
//   W, 4H rows of (width + H) values, row by row; a row's first `width` values take the layer's
//     input and the next H its previous hidden state; rows are the input, forget, cell and
//     output gates, H rows each;
//   the 4H biases; the H initial hidden values; the H initial cell values;
// then the head: O rows of H values and O biases.
#include <Eigen/Core>

#include <cmath>
#include <cstring>
#include <vector>

#include "amp_model/activations.hpp"
#include "amp_model/lanes.hpp"
#include "amp_model/model.hpp"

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
// register width W are compile-time, so the gate sums stay in registers.

// tanh as a [7/6] rational fitted to it on [-7.9, 7.9] (x times two cubics in x^2, least
// squares relative to the denominator): within 3e-6 of tanh there, at half the instructions of a
// form that is exact to the float (fast_tanh's [7/8] form, within 4e-7, needs one more step on
// the chain, its clamp, and more multiply-adds). Beyond the limit, +-1. The rational runs on x unclamped and is
// replaced past the limit afterwards, off the chain of dependent steps (where it overflows, the result is discarded).
// In place, so no vector is passed by value (which would change the plain build's ABI).
template <int W>
[[gnu::always_inline]] inline void rational_tanh(Lane<W>& a) {
  const Lane<W> x = a;
  const Lane<W> y = x * x;
  const Lane<W> y2 = y * y;
  const Lane<W> p = x * ((y * 0.12188383710575369f + 0.9999926924996387f) +
                         y2 * (y * 3.4769965599835597e-06f + 0.0021770082551725114f));
  const Lane<W> q = (y * 0.45519017549973795f + 1.0f) + y2 * (y * 0.00013167730268367185f + 0.02060088486509988f);
  const Lane<W> r = p / q;
  constexpr float kLim = 7.90531110763549805f;
  const Lane<W> one = Lane<W>{} + 1.0f;
  const Lane<W> sat = x < 0.0f ? -one : one;
  a = ((x > kLim) | (x < -kLim)) ? sat : r;
}

// The sigmoid as 0.5 + 0.5 tanh(a / 2); the kernel's sigmoid gates hold a / 2 already, their
// weights halved when the model is built (exact in floating point).
template <int W>
[[gnu::always_inline]] inline void half_sigmoid(Lane<W>& half_a) {
  rational_tanh<W>(half_a);
  half_a = 0.5f + 0.5f * half_a;
}

struct SmallLayer {
  int width = 0;              // the layer's input width (1, or the hidden size)
  std::vector<float> w;       // (width + H) columns of 4 * HP: gates i, f, g, o, each padded to HP
  std::vector<float> b;       // 4 * HP
  std::vector<float> h0, c0;  // HP, zero past H
  std::vector<float> h, c;    // HP, the state
};

// kFull: the hidden size is HP itself, so every loop has a fixed count. kFirst: the first layer,
// whose input is the one sample.
template <int HP, int W, bool kFull, bool kFirst>
[[gnu::always_inline]] inline void small_step(SmallLayer& l, int hidden_size, const float* in) {
  const int hidden = kFull ? HP : hidden_size;
  const int width = kFirst ? 1 : hidden;
  constexpr int Q = HP / W;  // vectors per gate
  constexpr int G = 4 * Q;
  Lane<W> acc[G];
#pragma GCC unroll 16
  for (int k = 0; k < G; ++k) std::memcpy(&acc[k], l.b.data() + k * W, sizeof(Lane<W>));
  // The columns that wait on this sample's inputs are taken in fours, each summed as a tree
  // before it joins the gate sums, which shortens the chain of dependent steps; the columns
  // whose values are known earlier go first.
  auto mac = [&](const float* col, float s) {
#pragma GCC unroll 16
    for (int k = 0; k < G; ++k) {
      Lane<W> wk;
      std::memcpy(&wk, col + k * W, sizeof wk);
      acc[k] += wk * s;
    }
  };
  auto mac2 = [&](const float* col, float s, float s2) {
#pragma GCC unroll 16
    for (int k = 0; k < G; ++k) {
      Lane<W> wk, wk2;
      std::memcpy(&wk, col + k * W, sizeof wk);
      std::memcpy(&wk2, col + 4 * HP + k * W, sizeof wk2);
      acc[k] += wk * s + wk2 * s2;
    }
  };
  auto mac4 = [&](const float* col, const float* v) {
    const float s0 = v[0], s1 = v[1], s2 = v[2], s3 = v[3];
#pragma GCC unroll 16
    for (int k = 0; k < G; ++k) {
      Lane<W> w0, w1, w2, w3;
      std::memcpy(&w0, col + k * W, sizeof w0);
      std::memcpy(&w1, col + 4 * HP + k * W, sizeof w1);
      std::memcpy(&w2, col + 8 * HP + k * W, sizeof w2);
      std::memcpy(&w3, col + 12 * HP + k * W, sizeof w3);
      acc[k] += (w0 * s0 + w1 * s1) + (w2 * s2 + w3 * s3);
    }
  };
  auto late = [&](const float* cols, const float* v, int n) {
    int i = 0;
    for (; i + 3 < n; i += 4) mac4(cols + i * 4 * HP, v + i);
    for (; i + 1 < n; i += 2) mac2(cols + i * 4 * HP, v[i], v[i + 1]);
    if (i < n) mac(cols + i * 4 * HP, v[i]);
  };
  const float* in_cols = l.w.data();
  const float* h_cols = in_cols + static_cast<std::ptrdiff_t>(width) * 4 * HP;
  if constexpr (kFirst) {
    mac(in_cols, in[0]);
    late(h_cols, l.h.data(), hidden);
  } else {
    for (int i = 0; i < hidden; ++i) mac(h_cols + i * 4 * HP, l.h[i]);
    late(in_cols, in, width);
  }
#pragma GCC unroll 8
  for (int q = 0; q < Q; ++q) {
    half_sigmoid<W>(acc[q]);
    half_sigmoid<W>(acc[Q + q]);
    rational_tanh<W>(acc[2 * Q + q]);
    half_sigmoid<W>(acc[3 * Q + q]);
    Lane<W> c;
    std::memcpy(&c, l.c.data() + q * W, sizeof c);
    c = acc[Q + q] * c + acc[q] * acc[2 * Q + q];
    std::memcpy(l.c.data() + q * W, &c, sizeof c);
    rational_tanh<W>(c);
    const Lane<W> h = acc[3 * Q + q] * c;
    std::memcpy(l.h.data() + q * W, &h, sizeof h);
  }
}

template <int HP, int W, bool kFull>
[[gnu::always_inline]] inline void small_run_sized(std::vector<SmallLayer>& layers, const float* head_w, float head_b,
                                                   int hidden, const float* in, float* out, int n) {
  SmallLayer* const first = layers.data();
  SmallLayer* const end = first + layers.size();
  for (int t = 0; t < n; ++t) {
    small_step<HP, W, kFull, true>(*first, hidden, in + t);
    const float* feed = first->h.data();
    for (SmallLayer* l = first + 1; l != end; ++l) {
      small_step<HP, W, kFull, false>(*l, hidden, feed);
      feed = l->h.data();
    }
    // The padded lanes of h stay 0: their gate sums are 0, so c decays from 0 and h = 0.5 tanh(0).
    Lane<W> s{};
#pragma GCC unroll 8
    for (int q = 0; q < HP / W; ++q) {
      Lane<W> a, b;
      std::memcpy(&a, head_w + q * W, sizeof a);
      std::memcpy(&b, feed + q * W, sizeof b);
      s += a * b;
    }
    float y = head_b;
    for (int k = 0; k < W; ++k) y += s[k];
    out[t] = y;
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
#endif
  static SmallRun pick(bool plain) {
#if defined(__x86_64__)
    if (!plain && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return &avx2;
#endif
    return &portable;
  }
};

SmallRun small_kernel(int hp, LstmKernels which) {
  if (which == LstmKernels::kGeneric) return nullptr;
  const bool portable = which == LstmKernels::kPortable;
  switch (hp) {
    case 8: return SmallKernels<8>::pick(portable);
    case 16: return SmallKernels<16>::pick(portable);
    case 24: return SmallKernels<24>::pick(portable);
    case 32: return SmallKernels<32>::pick(portable);
    default: return nullptr;
  }
}

class SmallLstm final : public Model {
 public:
  SmallLstm(std::vector<SmallLayer> layers, std::vector<float> head_w, float head_b, int hidden, SmallRun run)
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
  std::vector<float> head_w_;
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
    std::vector<float> head_w(hp, 0.0f);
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
