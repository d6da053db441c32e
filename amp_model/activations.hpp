#pragma once
// Element-wise activations of the amp-model layers, applied in place on Eigen blocks.
#include <Eigen/Core>

#include <optional>
#include <string_view>

namespace quav::amp_model {

// tanh as a [7/8] rational (x times a cubic over a quartic in x^2), fitted minimax to it on
// [-7.9, 7.9] and clamped there: within 4e-7 of tanh over the whole float line, where the [7/6]
// Pade form it replaces erred by up to 1e-4 near |x| = 5 and a [7/6] fit by 2.6e-6, for about the
// instructions of either. Past the clamp, 1 - 1.8e-7. NaN stays NaN. T is float or a GCC vector
// of floats; in place, so no vector is passed by value (which would change the plain build's ABI).
inline constexpr float kFastTanhMaxError = 4.0e-7f;
template <class T>
[[gnu::always_inline]] inline void fast_tanh_lanes(T& a) {
  constexpr float kLim = 7.9f;
  T x = kLim < a ? kLim : a;
  x = x < -kLim ? -kLim : x;
  const T y = x * x;
  const T p =
      ((1.1414542587933636e-05f * y + 0.002948503078404316f) * y + 0.12922679573436516f) * y + 0.9999994270364507f;
  const T q = (((2.4571891343939075e-07f * y + 0.00023839394628365717f) * y + 0.023803482653193767f) * y +
               0.46255800450694334f) *
                  y +
              1.0f;
  a = x * p / q;
}
inline float fast_tanh(float x) {
  fast_tanh_lanes(x);
  return x;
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
