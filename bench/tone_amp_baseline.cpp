// The amp-model runtime as it was before its layers got kernels of fixed sizes, kept verbatim so
// tone_amp can time today's code beside it on the same weights. Only the namespaces differ (and calls
// qualified where the library's own functions would be found too).
#include "bench/tone_amp_baseline.hpp"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <vector>

#include "amp_model/activations.hpp"

namespace quav::amp_baseline {

using amp_model::Activation;
using amp_model::activation_by_name;
using amp_model::fast_tanh;
using amp_model::kMaxBufferFloats;
using amp_model::kMaxLayerHistory;
using amp_model::Model;
using amp_model::resolved;
namespace detail = amp_model::detail;

namespace {

using Block = Eigen::Ref<Eigen::MatrixXf>;

// Block is a writable Eigen::Ref, so a sub-block of a larger matrix, such as the lower half of a
// gated layer's z, is changed in place without a copy.
void apply_sigmoid(Block x) { x.array() = 1.0f / (1.0f + (-x.array()).exp()); }

// Applies the activation element by element, in place. The array expressions below are lazy:
// nothing is computed until it is assigned to v.
void apply_activation(Activation a, Block x) {
  auto v = x.array();
  switch (a) {
    case Activation::Tanh: v = v.tanh(); break;
    case Activation::FastTanh: {
      // fast_tanh written as whole-array steps so Eigen runs it on SIMD packets.
      const auto c = v.max(-9.0f).min(9.0f);
      // The clamped input must be stored before the next steps, because x2 is an unevaluated
      // expression that reads v again when the quotient is assigned.
      v = c;
      const auto x2 = v.square();
      // The rational form overshoots near the ends of its range, hence the outer clamp. At v = 9,
      // x2 is 81 and the quotient is 40949631 / 40734603, about 1.005, which is cut to 1.
      v = (v * (135135.0f + x2 * (17325.0f + x2 * (378.0f + x2))) /
           (135135.0f + x2 * (62370.0f + x2 * (3150.0f + x2 * 28.0f))))
              .max(-1.0f)
              .min(1.0f);
      break;
    }
    case Activation::HardTanh: v = v.max(-1.0f).min(1.0f); break;
    case Activation::ReLU: v = v.max(0.0f); break;
    // Negative inputs keep a slope of 0.01, so -2 becomes -0.02.
    case Activation::LeakyReLU: v = v.unaryExpr([](float s) { return s > 0.0f ? s : 0.01f * s; }); break;
    case Activation::Sigmoid: amp_baseline::apply_sigmoid(x); break;
    // x / (1 + e^-x) is x times its own sigmoid, done in one division.
    case Activation::SiLU: v = v / (1.0f + (-v).exp()); break;
    // Gives 0 up to -3 and x itself from 3 on; between them, 1 becomes 1 * 4 / 6, about 0.667.
    case Activation::HardSwish: v = v * ((v + 3.0f).max(0.0f).min(6.0f) / 6.0f); break;
  }
}

}  // namespace

namespace wavenet {

namespace {

using Json = nlohmann::json;
using Mat = Eigen::MatrixXf;
using Vec = Eigen::VectorXf;

// Frames per inner step: keeps every product small enough that Eigen packs it on the stack.
constexpr int kChunk = 128;
// Columns a layer history has beyond twice its length: it is rewound (its history copied to the
// front) only once the new input has used up that room, so copies stay rare.
constexpr int kRoom = 1024;

// One dilated convolution with its condition mix-in and its 1x1 output product. Z is C, or 2C when
// the array is gated: the upper C rows are then the signal and the lower C the gate.
struct Layer {
  int dilation = 1;
  int kernel = 1;
  // taps[0] multiplies the oldest input and the last tap the newest.
  std::vector<Mat> taps;  // K matrices of Z x C
  Vec conv_bias;
  Mat mixin;  // Z x condition
  Mat w1;     // C x C
  Vec b1;
  // Input history: columns [cursor - hist, cursor) are the past, new input goes at cursor.
  Mat buf;
  // (kernel - 1) * dilation columns, the furthest back a tap reads. cursor never drops below it,
  // so those reads stay inside buf.
  int hist = 0;
  int cursor = 0;
  Mat settled;  // the history as the warm-up left it, for clear()
};

// A stack of layers with equal channel counts, and its work matrices. out (the last layer's
// residual output) and head_out are what the next array reads, so they must stay intact until that
// array has run in the same step.
struct LayerArray {
  int input_size = 0, condition_size = 0, head_size = 0, channels = 0;
  bool gated = false;
  bool head_bias = false;
  Activation activation = Activation::Tanh;
  Mat rechannel;  // C x input
  std::vector<Layer> layers;
  Mat head_w;  // head x C
  Vec head_b;
  // All four are kChunk columns wide and allocated at build time; a step uses the leftmost n
  // columns.
  Mat z, head_acc, head_out, out;
};

// One layer array as read from the config, before any weight is touched, so sizes can be checked
// before matrices are allocated.
struct ArraySpec {
  int input_size, condition_size, head_size, channels, kernel_size;
  std::vector<int> dilations;
  Activation activation;
  bool gated, head_bias;
};

// Ensures n columns are free at the cursor; call it before writing there, since it may move the
// cursor. With kernel 3 and dilation 512, hist is 1024 and buf has 3072 columns: 16 chunks of 128
// fill it from 1024, and the 17th rewinds.
void make_room(Layer& l, int n) {
  if (l.cursor + n <= l.buf.cols()) return;
  // Source and target cannot overlap: with n at most 128, a rewind happens only when cursor is
  // above 2 * hist + 896, so the source starts beyond column hist.
  if (l.hist > 0) l.buf.leftCols(l.hist) = l.buf.middleCols(l.cursor - l.hist, l.hist);
  l.cursor = l.hist;
}

// Runs the arrays chunk by chunk. Only models with one input and one output channel are computed,
// as cond_ has a single row; others produce silence.
class WaveNet final : public Model {
 public:
  WaveNet(std::vector<LayerArray> arrays, float head_scale) : arrays_(std::move(arrays)), head_scale_(head_scale) {}

  // Ignores both arguments, since the buffers have fixed sizes from the build. It allocates,
  // unlike clear(), which returns to the state saved here without a new warm-up.
  void reset(double, int) override {
    for (auto& a : arrays_) {
      for (auto& l : a.layers) {
        l.buf.setZero();
        l.cursor = l.hist;
      }
    }
    // Without a warm-up, settled stays empty and clear() falls back to zeros.
    if (in_channels_ != 1 || out_channels_ != 1) return;
    // Warm on silence so the layers' histories hold their settled response to it.
    std::size_t warm = 1;
    // The histories add up along the chain of layers. Two arrays of kernel 3 with dilations 1 to
    // 512 give 1 + 2 * 2046 = 4093 samples, run as 32 whole chunks.
    for (auto& a : arrays_)
      for (auto& l : a.layers) warm += static_cast<std::size_t>(l.hist);
    std::vector<float> zeros(kChunk, 0.0f), sink(kChunk);
    for (std::size_t done = 0; done < warm; done += kChunk) step(zeros.data(), sink.data(), kChunk);
    // Taken relative to the cursor, because the warm-up may have rewound some buffers and not
    // others.
    for (auto& a : arrays_)
      for (auto& l : a.layers) l.settled = l.buf.middleCols(l.cursor - l.hist, l.hist);
  }

  void clear() noexcept override {
    for (auto& a : arrays_)
      for (auto& l : a.layers) {
        l.cursor = l.hist;
        // The widths differ when no warm-up has filled settled and the layer has a history; the
        // past is then plain silence. Equal widths also mean that the copy allocates nothing.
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
    // The work matrices hold only kChunk columns, so longer blocks are split: 300 frames run as
    // 128, 128 and 44. State carries over in the layer buffers.
    for (int done = 0; done < n; done += kChunk) step(in + done, out + done, std::min(kChunk, n - done));
  }

 private:
  // Computes up to kChunk frames. Each layer reads its own buffer and writes its result into the
  // next layer's buffer, while the activated signals are summed separately for the head.
  void step(const float* in, float* out, int n) {
    // The input is copied before any output is written, so in and out may be the same buffer, as
    // they are in tone_amp.
    cond_.leftCols(n) = Eigen::Map<const Eigen::RowVectorXf>(in, n);
    const auto cond = cond_.leftCols(n);
    for (std::size_t ai = 0; ai < arrays_.size(); ++ai) {
      LayerArray& a = arrays_[ai];
      const int C = a.channels;
      Layer& first = a.layers.front();
      make_room(first, n);
      // The first array widens the raw input to its channels; later ones take the previous array's
      // layer output.
      if (ai == 0)
        first.buf.middleCols(first.cursor, n).noalias() = a.rechannel * cond;
      else
        first.buf.middleCols(first.cursor, n).noalias() = a.rechannel * arrays_[ai - 1].out.leftCols(n);
      // The head sum carries on from the previous array's head output. The shapes agree because
      // make_wavenet requires channels to equal the previous head_size.
      if (ai == 0)
        a.head_acc.leftCols(n).setZero();
      else
        a.head_acc.leftCols(n) = arrays_[ai - 1].head_out.leftCols(n);

      for (std::size_t li = 0; li < a.layers.size(); ++li) {
        Layer& l = a.layers[li];
        const int zrows = static_cast<int>(l.conv_bias.size());
        auto z = a.z.topLeftCorner(zrows, n);
        // Each tap sees the input shifted by a multiple of the dilation. With kernel 3 and
        // dilation 4, frame t combines inputs t - 8, t - 4 and t, so no future frame is needed.
        // This first product assigns and so clears the old z; the later ones add.
        z.noalias() = l.taps[0] * l.buf.middleCols(l.cursor - l.dilation * (l.kernel - 1), n);
        for (int k = 1; k < l.kernel; ++k)
          z.noalias() += l.taps[k] * l.buf.middleCols(l.cursor - l.dilation * (l.kernel - 1 - k), n);
        z.colwise() += l.conv_bias;
        // The condition is always the model's raw input, not the previous array's output.
        z.noalias() += l.mixin * cond;
        auto top = a.z.topLeftCorner(C, n);
        // top is a view into a.z, so the activation, and the gate below, change z itself. Without
        // gating it covers all of z.
        amp_baseline::apply_activation(a.activation, top);
        if (a.gated) {
          auto bottom = a.z.block(C, 0, C, n);
          amp_baseline::apply_sigmoid(bottom);
          top.array() *= bottom.array();
        }
        // The head takes the activated signal before w1 and the residual are applied.
        a.head_acc.leftCols(n) += top;
        if (li + 1 < a.layers.size()) {
          Layer& next = a.layers[li + 1];
          // Must come before dst is taken, as a rewind moves next.cursor.
          make_room(next, n);
          auto dst = next.buf.middleCols(next.cursor, n);
          dst.noalias() = l.w1 * top;
          // The residual: this layer's own input is added to its output. It is read at l.cursor,
          // which is why the cursor advances only at the end of the loop body.
          dst += l.buf.middleCols(l.cursor, n);
          dst.colwise() += l.b1;
        } else {
          // The last layer has no successor, so its residual output goes to out for the next
          // array.
          auto dst = a.out.leftCols(n);
          dst.noalias() = l.w1 * top;
          dst += l.buf.middleCols(l.cursor, n);
          dst.colwise() += l.b1;
        }
        // The new input now counts as history; the next chunk is written after it.
        l.cursor += n;
      }
      auto head = a.head_out.leftCols(n);
      head.noalias() = a.head_w * a.head_acc.leftCols(n);
      if (a.head_bias) head.colwise() += a.head_b;
    }
    const auto& last = arrays_.back().head_out;
    // Row 0 is the only row here, since process() and reset() call step() only for one output
    // channel.
    for (int t = 0; t < n; ++t) out[t] = head_scale_ * last(0, t);
  }

  std::vector<LayerArray> arrays_;
  float head_scale_;
  Eigen::Matrix<float, 1, Eigen::Dynamic> cond_ = Eigen::Matrix<float, 1, Eigen::Dynamic>::Zero(kChunk);
};

// Reads and checks one entry of the config's layers; index serves only the error messages.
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
    // Fractions are dropped, so 2.9 counts as 2. The range test is written as a negation so that
    // NaN fails it too, and it comes before the cast to int.
    const double v = std::trunc(d.get<double>());
    if (!(v >= 1.0 && v <= 65536.0)) return err("the model's dilation is out of range");
    s.dilations.push_back(static_cast<int>(v));
  }
  auto act = j.find("activation");
  if (act == j.end() || !act->is_string()) return err("the model's " + where + " has no activation");
  auto a = activation_by_name(act->get_ref<const std::string&>());
  if (!a) return err("the model's activation `" + act->get<std::string>() + "` is not supported");
  // Resolved once here, so a built model keeps its choice of tanh.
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

// Builds the model in a strict order: read the specs, match the weight count, check that shapes
// chain, check the size limits, and only then allocate and read the weights.
Result<std::unique_ptr<Model>> make_wavenet(const Json& config, const std::vector<float>& w) {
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
  // The starting 1 is the head scale, the last weight. For tone_amp's 16-channel model the arrays
  // need 10864 and 2937 weights, so 13802 in all.
  for (const auto& s : specs) {
    const std::uint64_t C = s.channels, Z = s.gated ? 2 * C : C, K = s.kernel_size;
    std::uint64_t per_layer = sat_add(sat_mul(sat_mul(Z, C), K), Z);
    per_layer = sat_add(per_layer, sat_mul(Z, s.condition_size));
    // C comes from an int, so C * C + C fits in 64 bits without saturating.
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
  // rows x depth is the left factor. With Eigen's default limit of 128 KB, kStackFloats is 32768,
  // so depth may be at most 32768 / 128 = 256.
  const auto packs_on_stack = [&](std::uint64_t rows, std::uint64_t depth) {
    return rows * depth <= kStackFloats && depth * kChunk <= kStackFloats;
  };
  for (const auto& s : specs) {
    const std::uint64_t C = s.channels, Z = s.gated ? 2 * C : C;
    // The products of step() in turn: rechannel, the taps, mixin and the head. w1 is C x C and is
    // covered by the Z x C test.
    if (!packs_on_stack(C, s.input_size) || !packs_on_stack(Z, C) || !packs_on_stack(Z, s.condition_size) ||
        !packs_on_stack(s.head_size, C))
      return err("the model is too large to run");
  }
  std::uint64_t floats = 0;
  for (const auto& s : specs) {
    for (int d : s.dilations) {
      // Computed in 64 bits and bounded here, before the build below repeats it in int.
      const std::uint64_t hist = static_cast<std::uint64_t>(s.kernel_size - 1) * d;
      if (hist > kMaxLayerHistory) return err("the model's receptive field is too long");
      floats = sat_add(floats, sat_mul(s.channels, 2 * hist + kRoom));
    }
    // z needs up to 2C rows, head_acc and out C each, and head_out head_size, so 5C + head_size
    // covers the work matrices.
    floats = sat_add(floats, sat_mul(5 * static_cast<std::uint64_t>(s.channels) + s.head_size, kChunk));
  }
  if (floats > kMaxBufferFloats) return err("the model is too large to run");

  std::size_t at = 0;
  // Takes the weights strictly in order, so the loops below define the layout and none may be
  // reordered. The count check keeps it within w. Matrices are filled row by row, while Eigen
  // stores them by column, so a plain block copy would transpose them.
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
      // The tap index runs fastest: with kernel 3, the first three weights are element (0, 0) of
      // taps 0, 1 and 2.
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
    // Without a bias no weights are consumed.
    a.head_b = Vec::Zero(s.head_size);
    if (s.head_bias)
      for (int r = 0; r < s.head_size; ++r) a.head_b(r) = next();
    a.z = Mat::Zero(Z, kChunk);
    a.head_acc = Mat::Zero(C, kChunk);
    a.head_out = Mat::Zero(s.head_size, kChunk);
    a.out = Mat::Zero(C, kChunk);
  }
  const float head_scale = next();
  auto m = std::make_unique<WaveNet>(std::move(arrays), head_scale);
  // The model takes the first array's input and gives the last array's head output.
  m->set_channels(specs.front().input_size, specs.back().head_size);
  return std::unique_ptr<Model>(std::move(m));
}

}  // namespace wavenet

namespace lstm {

namespace {

// One LSTM layer. The tail of xh is the hidden state itself: it feeds this layer at the next
// sample and the next layer at the current one. h0 and c0 are starting states from the weights
// file, restored by clear().
struct Layer {
  Eigen::MatrixXf w;  // 4H x (width + H)
  Eigen::VectorXf b;
  Eigen::VectorXf h0, c0;
  Eigen::VectorXf xh;  // [input; hidden]
  Eigen::VectorXf c;
  Eigen::VectorXf gates;
};

inline float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// Works sample by sample, as each hidden state depends on the one before.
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

  // Each input sample is read before the output at its place is written, so in and out may be the
  // same buffer.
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
          // Uses the hidden state the layer below has just computed for this same sample.
          l.xh.head(h) = layers_[li - 1].xh.tail(h);
        }
        l.gates = l.b;
        // All four gates are computed from the old xh before the loop overwrites its hidden part;
        // merging the two steps would mix old and new states. The rows hold input gate, forget
        // gate, candidate and output gate, h of each.
        l.gates.noalias() += l.w * l.xh;
        for (int k = 0; k < h; ++k) {
          const float ig = sigmoid(l.gates(k));
          const float fg = sigmoid(l.gates(h + k));
          const float gg = tanh_of(l.gates(2 * h + k));
          const float og = sigmoid(l.gates(3 * h + k));
          const float c = fg * l.c(k) + ig * gg;
          l.c(k) = c;
          // The hidden part starts at size - h, after the layer's input.
          l.xh(l.xh.size() - h + k) = og * tanh_of(c);
        }
      }
      out[t] = head_w_.row(0).dot(layers_.back().xh.tail(h)) + head_b_(0);
    }
  }

 private:
  float tanh_of(float x) const { return fast_tanh_ ? fast_tanh(x) : std::tanh(x); }

  std::vector<Layer> layers_;
  Eigen::MatrixXf head_w_;
  Eigen::VectorXf head_b_;
  int hidden_;
  bool fast_tanh_;
};

}  // namespace

// Like the WaveNet builder, it checks the weight count before allocating or reading anything.
Result<std::unique_ptr<Model>> make_lstm(const nlohmann::json& config, const std::vector<float>& w) {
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
  // The head's O x H weights and O biases.
  std::uint64_t expected = sat_mul(O, H + 1);
  for (std::uint64_t l = 0; l < L; ++l) {
    const std::uint64_t width = l == 0 ? I : H;
    // Per layer, 4H x (width + H) weights, then 4H biases and H values each for h0 and c0. One
    // layer of 16 with one input needs 1088 + 96, and the head 17: 1201 in all.
    expected = sat_add(expected, sat_add(sat_mul(4 * H, width + H), 6 * H));
  }
  if (w.size() != expected) return err(detail::weights_mismatch(w.size(), expected));

  std::size_t at = 0;
  auto next = [&] { return w[at++]; };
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
    // Starts in the same state clear() restores, so the model can run before its first reset.
    l.xh.tail(h) = l.h0;
    l.c = l.c0;
    l.gates = Eigen::VectorXf::Zero(4 * h);
  }
  Eigen::MatrixXf head_w(outs, *hidden);
  for (int r = 0; r < outs; ++r)
    for (int c = 0; c < *hidden; ++c) head_w(r, c) = next();
  Eigen::VectorXf head_b(outs);
  for (int r = 0; r < outs; ++r) head_b(r) = next();

  // The tanh variant is fixed at build time, so later changes to the setting leave this model
  // alone.
  auto m = std::make_unique<Lstm>(std::move(layers), std::move(head_w), std::move(head_b), *hidden,
                                  resolved(Activation::Tanh) == Activation::FastTanh);
  m->set_channels(*input, outs);
  return std::unique_ptr<Model>(std::move(m));
}

}  // namespace lstm

Result<std::unique_ptr<Model>> make_wavenet(const nlohmann::json& config, const std::vector<float>& w) {
  return wavenet::make_wavenet(config, w);
}
Result<std::unique_ptr<Model>> make_lstm(const nlohmann::json& config, const std::vector<float>& w) {
  return lstm::make_lstm(config, w);
}

}  // namespace quav::amp_baseline
