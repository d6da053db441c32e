#pragma once
// Element-wise activations of the amp-model layers, applied in place on Eigen blocks.
#include <Eigen/Core>

#include <algorithm>
#include <optional>
#include <string_view>

namespace quav::amp_model {

// Rational tanh (the [7/6] Pade form), clamped to [-1, 1]. Absolute error below
// kFastTanhMaxError over the whole float line; NaN stays NaN.
inline constexpr float kFastTanhMaxError = 1.0e-4f;
inline float fast_tanh(float x) {
  x = std::clamp(x, -9.0f, 9.0f);  // keeps x^6 far from overflow
  const float x2 = x * x;
  const float p = x * (135135.0f + x2 * (17325.0f + x2 * (378.0f + x2)));
  const float q = 135135.0f + x2 * (62370.0f + x2 * (3150.0f + x2 * 28.0f));
  return std::clamp(p / q, -1.0f, 1.0f);
}

enum class Activation { Tanh, FastTanh, HardTanh, ReLU, LeakyReLU, Sigmoid, SiLU, HardSwish };

// The activation a model file names, or none for a name we do not run.
std::optional<Activation> activation_by_name(std::string_view name);

// From then on every model built maps "Tanh" to fast_tanh. Called once per process by the
// adapter before its first load; models already built keep what they had.
void use_fast_tanh_for_tanh();
// The activation a model built now runs for `a`.
Activation resolved(Activation a);

using Block = Eigen::Ref<Eigen::MatrixXf>;
// Render thread; allocates nothing.
void apply_activation(Activation a, Block x);
void apply_sigmoid(Block x);

}  // namespace quav::amp_model
