/*
 * Turns a parsed JSON document into a ready Model. Both build_model() overloads hand over to
 * build(), which checks version, architecture, config and the kind of the weights list in that
 * order, gets the weights from the caller or from the document, and passes config and floats to
 * the maker for the named architecture. Rate and loudness are attached last, once a model exists.
 * Refusals travel back as Result errors, and standard exceptions thrown on the way become such
 * errors in build_model().
 */
#include "amp_model/model.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <new>

namespace quav::amp_model {

namespace detail {

Result<int> size_field(const Json& config, const char* key, int max) {
  auto it = config.find(key);
  if (it == config.end()) return err(std::string("the model's config has no ") + key);
  if (!it->is_number()) return err(std::string("the model's ") + key + " is not a number");
  const double v = std::trunc(it->get<double>());
  // Written as a negated "in range" so that NaN, which fails both comparisons, is refused too. The
  // cast below needs this bound. Since truncation comes first, 0.9 is refused as 0 and 2.7 is
  // taken as 2.
  if (!(v >= 1.0 && v <= max)) return err(std::string("the model's ") + key + " is out of range");
  return static_cast<int>(v);
}

std::string weights_mismatch(std::size_t given, std::uint64_t expected) {
  return "the model's weights do not fit its config: " + std::to_string(given) + " of " + std::to_string(expected);
}

// These names must stay in step with the branches in build() and with the list in the message
// below.
bool architecture_supported(const std::string& name) { return name == "WaveNet" || name == "LSTM" || name == "Linear"; }

std::string unsupported_architecture(const std::string& name) {
  return "the model's architecture `" + name + "` is not supported (WaveNet, LSTM and Linear are)";
}

std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  // On overflow r holds the wrapped product, so it is replaced: 2^40 * 2^40 would wrap to 0 and
  // look like a tiny count.
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

}  // namespace detail

namespace {

using detail::Json;

// "a.b.c" with decimal parts; anything else is no version.
bool parse_version(const std::string& text, int out[3]) {
  const char* p = text.data();
  const char* end = p + text.size();
  for (int i = 0; i < 3; ++i) {
    auto [next, ec] = std::from_chars(p, end, out[i]);
    if (ec != std::errc() || next == p) return false;
    p = next;
    if (i < 2) {
      if (p == end || *p != '.') return false;
      ++p;
    }
  }
  return p == end;
}

int compare_version(const int a[3], const int b[3]) {
  // The first differing part decides, and parts compare as numbers: 0.10.0 comes after 0.7.0.
  for (int i = 0; i < 3; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

ModelWeights read_weights(const Json& weights) {
  ModelWeights out;
  out.values.reserve(weights.size());
  for (const auto& w : weights) {
    // Each earlier weight was pushed, so the size so far is this weight's index.
    auto v = weight_value(w, out.values.size());
    if (!v) {
      out.error = std::move(v).error();
      break;
    }
    out.values.push_back(*v);
  }
  return out;
}

Result<std::unique_ptr<Model>> build(const Json& file, const ModelWeights* given) {
  if (!file.is_object()) return err("the model file is not a JSON object");
  auto version = file.find("version");
  if (version == file.end() || !version->is_string()) return err("the model file has no version");
  int v[3];
  const auto& vtext = version->get_ref<const std::string&>();
  // v is compared only after a successful parse has filled it. Both limits are themselves
  // accepted.
  if (!parse_version(vtext, v) || compare_version(v, kMinFileVersion) < 0 || compare_version(v, kMaxFileVersion) > 0)
    return err("the model's version `" + vtext + "` is not supported (0.5.0 to 0.7.0)");
  auto arch = file.find("architecture");
  if (arch == file.end() || !arch->is_string()) return err("the model file has no architecture");
  auto config = file.find("config");
  auto weights = file.find("weights");
  if (config == file.end() || !config->is_object() || weights == file.end() || !weights->is_array())
    return err("the model's config or weights cannot be read");

  ModelWeights read;
  if (!given) read = read_weights(*weights);
  // A reference, so a large list is not copied; `read` is declared outside the condition to
  // outlive it.
  const ModelWeights& w = given ? *given : read;
  if (w.error) return err(*w.error);

  const auto& name = arch->get_ref<const std::string&>();
  // A placeholder that is never returned: each branch below either assigns the result or returns.
  Result<std::unique_ptr<Model>> model = err("");
  if (name == "WaveNet") {
    model = make_wavenet(*config, w.values);
  } else if (name == "LSTM") {
    model = make_lstm(*config, w.values);
  } else if (name == "Linear") {
    model = make_linear(*config, w.values);
  } else {
    return err(detail::unsupported_architecture(name));
  }
  if (!model) return model;

  std::optional<double> expected_rate, loudness;
  if (auto rate = file.find("sample_rate"); rate != file.end() && rate->is_number()) {
    const double r = rate->get<double>();
    // A rate of zero or less counts as not stated and does not refuse the model.
    if (r > 0.0) expected_rate = r;
  }
  if (auto meta = file.find("metadata"); meta != file.end() && meta->is_object()) {
    if (auto loud = meta->find("loudness"); loud != meta->end() && loud->is_number()) loudness = loud->get<double>();
  }
  (*model)->set_file_info(expected_rate, loudness);
  return model;
}

}  // namespace

Result<float> weight_value(const nlohmann::json& weight, std::size_t index) {
  if (!weight.is_number()) return err("the model's weight " + std::to_string(index) + " is not a number");
  const double v = weight.get<double>();
  // Tested as a double, before narrowing: 3e38 passes, while 1e39 and NaN are refused.
  if (!(std::fabs(v) <= std::numeric_limits<float>::max()))
    return err("the model's weight " + std::to_string(index) + " is out of range");
  return static_cast<float>(v);
}

Result<std::unique_ptr<Model>> build_model(const nlohmann::json& file, ModelWeights weights) {
  try {
    return build(file, &weights);
  } catch (const std::bad_alloc&) {
    return err("the model does not fit in memory");
  } catch (const std::exception& e) {
    return err(e.what());
  }
}

Result<std::unique_ptr<Model>> build_model(const nlohmann::json& file) {
  try {
    return build(file, nullptr);
  } catch (const std::bad_alloc&) {
    return err("the model does not fit in memory");
  } catch (const std::exception& e) {
    return err(e.what());
  }
}

}  // namespace quav::amp_model
