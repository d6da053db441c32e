/*
 * Builds the JSON trees of small WaveNet and LSTM models, with weights that are the same on each
 * run. A test describes its layers, asks the matching count function how many weights they take,
 * fills a list of that length and passes both to the file function. The file functions do not
 * check the length, so a test can also pass a wrong one on purpose.
 */
#pragma once
// Model files with fixed pseudo-random weights, built inline for the tests.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <vector>

namespace quav::amp_model::testing {

inline std::vector<float> fixed_weights(std::size_t n, std::uint32_t seed, float scale = 0.4f) {
  std::vector<float> w(n);
  std::uint32_t s = seed * 2654435761u + 1;
  for (auto& v : w) {
    // Unsigned arithmetic wraps, so the sequence is the same on any platform with a 32-bit step.
    s = s * 1664525u + 1013904223u;
    // The upper 24 bits fit a float exactly, so the weight lies from -scale up to, but not
    // including, scale.
    v = scale * (static_cast<float>(s >> 8) / 8388608.0f - 1.0f);
  }
  return w;
}

struct ArraySpec {
  int input_size, condition_size, head_size, channels, kernel_size;
  std::vector<int> dilations;
  const char* activation;
  bool gated, head_bias;
};

inline std::size_t wavenet_weight_count(const std::vector<ArraySpec>& arrays) {
  std::size_t n = 1;
  for (const auto& a : arrays) {
    const std::size_t C = a.channels, Z = a.gated ? 2 * C : C;
    n += C * a.input_size;
    // For 2 channels, kernel size 3, dilations 1 and 2 and no gating, a layer takes 12 + 2 + 2 + 4
    // + 2 = 22, and the whole model 1 + 2 + 44 + 2 = 49.
    n += a.dilations.size() * (Z * C * a.kernel_size + Z + Z * a.condition_size + C * C + C);
    n += a.head_size * C + (a.head_bias ? a.head_size : 0);
  }
  return n;
}

inline nlohmann::json wavenet_file(const std::vector<ArraySpec>& arrays, const std::vector<float>& weights) {
  nlohmann::json layers = nlohmann::json::array();
  for (const auto& a : arrays)
    layers.push_back({{"input_size", a.input_size},
                      {"condition_size", a.condition_size},
                      {"head_size", a.head_size},
                      {"channels", a.channels},
                      {"kernel_size", a.kernel_size},
                      {"dilations", a.dilations},
                      {"activation", a.activation},
                      {"gated", a.gated},
                      {"head_bias", a.head_bias}});
  return {{"version", "0.5.4"},
          {"architecture", "WaveNet"},
          {"config", {{"layers", layers}, {"head", nullptr}, {"head_scale", 0.02}}},
          {"weights", weights},
          {"sample_rate", 48000}};
}

inline std::size_t lstm_weight_count(int layers, int input, int hidden, int outs = 1) {
  std::size_t n = static_cast<std::size_t>(outs) * (hidden + 1);
  for (int l = 0; l < layers; ++l) {
    const int width = l == 0 ? input : hidden;
    // The last term is the layer's starting hidden and cell state, which are stored among the
    // weights.
    n += 4 * hidden * (width + hidden) + 4 * hidden + 2 * hidden;
  }
  return n;
}

inline nlohmann::json lstm_file(int layers, int input, int hidden, const std::vector<float>& weights) {
  return {{"version", "0.5.4"},
          {"architecture", "LSTM"},
          {"config", {{"num_layers", layers}, {"input_size", input}, {"hidden_size", hidden}}},
          {"weights", weights},
          {"sample_rate", 48000}};
}

// A test signal with a bit of everything: a low tone, a chirp and steps.
inline std::vector<float> test_signal(std::size_t n) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i);
    x[i] = static_cast<float>(0.5 * std::sin(0.013 * t) + 0.3 * std::sin(0.0004 * t * t) +
                              ((i / 97) % 3 == 0 ? 0.2 : -0.1));
  }
  return x;
}

}  // namespace quav::amp_model::testing
