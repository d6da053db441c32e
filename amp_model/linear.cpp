// Linear: one FIR over the input. Config {"receptive_field": N, "bias": bool}. Weights:
// the N taps, tap k multiplying x[t - (N - 1) + k] (so the last tap takes the current
// sample), then the bias when "bias" is true.
#include <algorithm>
#include <vector>

#include "amp_model/model.hpp"

namespace quav::amp_model {

namespace {

class Linear final : public Model {
 public:
  Linear(std::vector<float> taps, float bias) : taps_(std::move(taps)), bias_(bias) {}

  void reset(double, int max_block) override {
    const std::size_t hist = taps_.size() - 1;
    buf_.assign(hist + static_cast<std::size_t>(std::max(max_block, 1)), 0.0f);
  }

  void clear() noexcept override { std::fill(buf_.begin(), buf_.end(), 0.0f); }

  void process(const float* in, float* out, int n) noexcept override {
    const std::size_t hist = taps_.size() - 1;
    const std::size_t room = buf_.size() - hist;
    int done = 0;
    while (done < n) {
      const int m = std::min<int>(n - done, static_cast<int>(room));
      std::copy(in + done, in + done + m, buf_.begin() + hist);
      for (int t = 0; t < m; ++t) {
        const float* x = buf_.data() + t;  // x[0] is the oldest sample the tap window sees
        float acc = bias_;
        for (std::size_t k = 0; k < taps_.size(); ++k) acc += taps_[k] * x[k];
        out[done + t] = acc;
      }
      std::copy(buf_.begin() + m, buf_.begin() + m + hist, buf_.begin());
      done += m;
    }
  }

 private:
  std::vector<float> taps_;
  float bias_;
  std::vector<float> buf_;
};

}  // namespace

Result<std::unique_ptr<Model>> make_linear(const nlohmann::json& config, const std::vector<float>& w) {
  auto rf = detail::size_field(config, "receptive_field");
  if (!rf) return err(std::move(rf).error());
  auto b = config.find("bias");
  if (b == config.end() || !b->is_boolean()) return err("the model's bias is not true or false");
  const bool bias = b->get<bool>();
  const std::size_t expected = static_cast<std::size_t>(*rf) + (bias ? 1 : 0);
  if (w.size() != expected) return err(detail::weights_mismatch(w.size(), expected));
  std::vector<float> taps(w.begin(), w.begin() + *rf);
  std::unique_ptr<Model> m = std::make_unique<Linear>(std::move(taps), bias ? w.back() : 0.0f);
  return m;
}

}  // namespace quav::amp_model
