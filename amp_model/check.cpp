/*
 * Judges a parsed model by its config before anything is built: sizes must lie in range and, where
 * a weight count can be derived, the list must match it exactly. check_model_shape goes through
 * nested models first, then its own architecture and count. weights_to_keep uses the same two
 * counting functions to tell a reader how many weights are worth keeping, so both must choose
 * between architectures alike.
 */
#include "amp_model/check.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "amp_model/model.hpp"

namespace quav::amp_model {

namespace {

using Json = nlohmann::json;
using detail::sat_add;
using detail::sat_mul;

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

// Read as a number (the JSON library's type error otherwise), truncated toward zero.
std::uint64_t size_of(const Json& value, const char* name) {
  // 1.9 counts as 1, while 0.5 truncates to 0 and is refused. The negated range test also refuses
  // NaN.
  const double v = std::trunc(value.get<double>());
  if (!(v >= 1.0 && v <= 65536.0)) fail(std::string("the model's ") + name + " is out of range");
  return static_cast<std::uint64_t>(v);
}

std::optional<std::uint64_t> lstm_weights(const Json& config) {
  const std::uint64_t L = size_of(config.at("num_layers"), "num_layers");
  const std::uint64_t I = size_of(config.at("input_size"), "input_size");
  const std::uint64_t H = size_of(config.at("hidden_size"), "hidden_size");
  const std::uint64_t O = config.contains("out_channels") ? size_of(config.at("out_channels"), "out_channels") : 1;
  const std::uint64_t head = sat_mul(O, H + 1);
  // One layer is a case of its own because L - 2 below is unsigned and would wrap. With H = 8, I =
  // 1 and O = 1 the head takes 9 and the layer 8 * (4 * 10 + 2) = 336, so 345 in all.
  if (L == 1) return sat_add(head, sat_mul(H, 4 * (H + 1 + I) + 2));
  // The first layer and one later layer together take 12H + 4I + 12 per hidden unit, and each
  // further layer 8H + 6. For L = 2, H = 8, I = 1 that is 112 per unit, so 896 plus the head.
  // Sizes stop at 65536, so the plain sums cannot wrap.
  const std::uint64_t per = sat_add(sat_mul(8 * H + 6, L - 2), 12 * H + 4 * I + 12);
  return sat_add(head, sat_mul(H, per));
}

std::optional<std::uint64_t> wavenet_weights(const Json& config) {
  auto head = config.find("head");
  auto layers = config.find("layers");
  if ((head != config.end() && !head->is_null()) || layers == config.end() || !layers->is_array()) return std::nullopt;
  static const char* const kKeys[] = {"input_size", "condition_size", "head_size", "channels", "kernel_size",
                                      "dilations",  "activation",     "gated",     "head_bias"};
  std::uint64_t total = 1;
  for (const Json& array : *layers) {
    // Nine entries that include all nine keys leave no room for another: an unknown setting might
    // change the count, so none is given.
    if (!array.is_object() || array.size() != 9) return std::nullopt;
    for (const char* key : kKeys)
      if (!array.contains(key)) return std::nullopt;
    if (!array.at("activation").is_string() || !array.at("dilations").is_array()) return std::nullopt;
    if (array.at("gated").get<bool>()) return std::nullopt;
    const std::uint64_t input = size_of(array.at("input_size"), "input_size");
    const std::uint64_t condition = size_of(array.at("condition_size"), "condition_size");
    const std::uint64_t head_size = size_of(array.at("head_size"), "head_size");
    const std::uint64_t C = size_of(array.at("channels"), "channels");
    const std::uint64_t K = size_of(array.at("kernel_size"), "kernel_size");
    const auto& dilations = array.at("dilations");
    // Called for its range check alone; the count depends on how many dilations there are, not on
    // their values.
    for (const Json& d : dilations) size_of(d, "dilation");
    const std::uint64_t N = dilations.size();
    const bool head_bias = array.at("head_bias").get<bool>();
    std::uint64_t inner = sat_add(sat_mul(K + 1, C), condition + 2);
    // With C = 2, K = 3, N = 2 and input, condition and head sizes of 1, inner is 4 * 2 + 3 = 11,
    // n is 2 + 22 = 24, and the array adds 48 when it has no head bias.
    std::uint64_t n = sat_add(sat_add(head_size, input), sat_mul(N, inner));
    total = sat_add(total, sat_add(head_bias ? head_size : 0, sat_mul(C, n)));
  }
  return total;
}

}  // namespace

void check_model_shape(const Json& model, int depth) {
  check_model_shape(model, depth, [](const Json& weights) { return weights.size(); });
}

void check_model_shape(const Json& model, int depth, const std::function<std::size_t(const Json&)>& count) {
  // The outermost model is at depth 0, so eight levels may sit inside it.
  if (depth > kMaxModelDepth) fail("models nested too deep");
  const std::string architecture = model.at("architecture").get<std::string>();
  (void)model.at("version").get<std::string>();
  auto config = model.find("config");
  auto weights = model.find("weights");
  if (config == model.end() || !config->is_object() || weights == model.end() || !weights->is_array())
    fail("the model's config or weights cannot be read");
  // A rate that is missing, not a number, zero or negative passes here; the adapter then uses its
  // default rate.
  if (auto rate = model.find("sample_rate"); rate != model.end() && rate->is_number()) {
    const double x = rate->get<double>();
    if (x > 0.0 && (x < 8000.0 || x > 384000.0)) fail("the model's sample rate is out of range");
  }

  // Nested models are checked before this one's own name and count, so an error inside them is the
  // one reported.
  if (architecture == "WaveNet") {
    if (auto c = config->find("condition_dsp"); c != config->end() && c->is_object())
      check_model_shape(*c, depth + 1, count);
  } else if (architecture == "Sequential") {
    for (const Json& m : config->at("models")) check_model_shape(m, depth + 1, count);
  } else if (architecture == "SlimmableContainer") {
    for (const Json& s : config->at("submodels")) check_model_shape(s.at("model"), depth + 1, count);
  }

  // Containers and unknown networks carry no weights of their own to count: their name is
  // the reason they cannot load.
  if (!detail::architecture_supported(architecture)) fail(detail::unsupported_architecture(architecture));

  std::optional<std::uint64_t> expected;
  if (architecture == "LSTM") {
    expected = lstm_weights(*config);
  } else if (architecture == "WaveNet" && !config->contains("condition_dsp")) {
    expected = wavenet_weights(*config);
  }
  const std::size_t given = count(*weights);
  if (expected && given != *expected)
    fail("the model's weights do not fit its config: " + std::to_string(given) + " of " + std::to_string(*expected));
  // Without a derived count, as for a WaveNet with a condition_dsp, only an empty list is refused.
  if (!expected && given == 0) fail("the model's weights do not fit its config: 0 of more");
}

}  // namespace quav::amp_model

namespace quav::amp_model {

std::optional<std::uint64_t> weights_to_keep(const Json& model) {
  // Each way out below is one the check takes too, after refusing or before counting.
  try {
    auto architecture = model.find("architecture");
    auto config = model.find("config");
    if (architecture == model.end() || !architecture->is_string() || config == model.end() || !config->is_object())
      return 0;
    const std::string& name = architecture->get_ref<const std::string&>();
    if (!detail::architecture_supported(name)) return 0;
    if (name == "LSTM") return lstm_weights(*config);
    if (name == "WaveNet" && !config->contains("condition_dsp")) return wavenet_weights(*config);
    // An empty result sets no limit, unlike the 0 above, which keeps no weights because these keys
    // alone would fail the check.
    return std::nullopt;
  } catch (const std::exception&) {
    return 0;  // the check fails on the same value
  }
}

}  // namespace quav::amp_model
