/*
 * Turns an activation name from a model file into an enum value and runs that activation over an
 * Eigen block, overwriting its input. A process-wide flag decides whether resolved() swaps Tanh
 * for FastTanh; apply_activation never reads it, so a caller that wants the swap has to resolve
 * first.
 */
#include "amp_model/activations.hpp"

#include <atomic>
#include <cmath>

namespace quav::amp_model {

namespace {
std::atomic<bool> g_fast_tanh{false};
}

std::optional<Activation> activation_by_name(std::string_view name) {
  if (name == "Tanh") return Activation::Tanh;
  if (name == "Fasttanh") return Activation::FastTanh;
  if (name == "Hardtanh") return Activation::HardTanh;
  if (name == "ReLU") return Activation::ReLU;
  if (name == "LeakyReLU") return Activation::LeakyReLU;
  if (name == "Sigmoid") return Activation::Sigmoid;
  if (name == "SiLU") return Activation::SiLU;
  if (name == "Hardswish") return Activation::HardSwish;
  return std::nullopt;
}

void use_fast_tanh_for_tanh() { g_fast_tanh.store(true, std::memory_order_relaxed); }

Activation resolved(Activation a) {
  // Only Tanh is redirected; HardTanh and the rest come back as they went in.
  if (a == Activation::Tanh && g_fast_tanh.load(std::memory_order_relaxed)) return Activation::FastTanh;
  return a;
}

void apply_sigmoid(Block x) { x.array() = 1.0f / (1.0f + (-x.array()).exp()); }

void apply_activation(Activation a, Block x) {
  auto v = x.array();
  switch (a) {
    case Activation::Tanh: v = v.tanh(); break;
    case Activation::FastTanh: {
      // fast_tanh written as whole-array steps so Eigen runs it on SIMD packets.
      constexpr float kLim = 7.9f;
      v = v.min(kLim).max(-kLim);
      // y is a lazy Eigen expression over v, not a stored copy, so the clamp has to be assigned
      // first. The assignment below reads each coefficient's inputs before overwriting it.
      const auto y = v.square();
      v = v *
          (((1.1414542587933636e-05f * y + 0.002948503078404316f) * y + 0.12922679573436516f) * y +
           0.9999994270364507f) /
          ((((2.4571891343939075e-07f * y + 0.00023839394628365717f) * y + 0.023803482653193767f) * y +
            0.46255800450694334f) *
               y +
           1.0f);
      break;
    }
    case Activation::HardTanh: v = v.max(-1.0f).min(1.0f); break;
    case Activation::ReLU: v = v.max(0.0f); break;
    case Activation::LeakyReLU: v = v.unaryExpr([](float s) { return s > 0.0f ? s : 0.01f * s; }); break;
    case Activation::Sigmoid: apply_sigmoid(x); break;
    case Activation::SiLU: v = v / (1.0f + (-v).exp()); break;
    // For v = 1 the ramp is (1 + 3) / 6, giving 0.667; at -3 or below the result is 0, and from 3
    // up it is v itself.
    case Activation::HardSwish: v = v * ((v + 3.0f).max(0.0f).min(6.0f) / 6.0f); break;
  }
}

}  // namespace quav::amp_model
