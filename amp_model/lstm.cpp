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
#include <vector>

#include "amp_model/activations.hpp"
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
  std::uint64_t expected = sat_mul(O, H + 1);
  for (std::uint64_t l = 0; l < L; ++l) {
    const std::uint64_t width = l == 0 ? I : H;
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
