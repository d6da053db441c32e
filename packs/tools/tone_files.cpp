/*
 * Builds two tone files from constants alone: an amp model as JSON text, and a 2048-sample impulse
 * response as floats. The two builders share only kCabinetRate, which the model states as its
 * sample rate and the filter designs use to turn hertz into angles. The model is mainly one flat
 * weight list whose meaning lies in its order. The response starts as an impulse plus noise,
 * passes through a chain of biquads, and is then faded and scaled.
 */
#include "packs/tools/tone_files.hpp"

#include <cmath>
#include <numbers>

#include <nlohmann/json.hpp>

namespace quav::packs::tone_files {

namespace {

// The clipper's two units: input gain, resting offset, output weight.
struct Unit {
  double gain, offset, weight;
};
constexpr Unit kUnits[2] = {{8.0, 0.3, 0.7}, {2.5, -0.15, 0.3}};
constexpr double kTrebleLift = 0.35;  // u[t] = x[t] - 0.35 x[t-1]
constexpr double kOutputScale = 0.35;

// RBJ biquad, applied in place.
struct Biquad {
  double b0, b1, b2, a1, a2;

  void run(std::vector<double>& x) const {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (double& v : x) {
      const double y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
      // The older value has to move on before the newer one replaces it, and x1 must take v before
      // v is overwritten with the output.
      x2 = x1, x1 = v, y2 = y1, y1 = y;
      v = y;
    }
  }
};

// run() has no a0 term, so each design is divided through by its a0 here.
Biquad normalised(double b0, double b1, double b2, double a0, double a1, double a2) {
  return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

Biquad peaking(double hz, double q, double db) {
  // The division is by 40 because the gain at the centre is a squared: 6 dB gives a = 1.41 and a
  // peak gain of about 2.
  const double w = 2 * std::numbers::pi * hz / kCabinetRate, alpha = std::sin(w) / (2 * q), a = std::pow(10.0, db / 40);
  return normalised(1 + alpha * a, -2 * std::cos(w), 1 - alpha * a, 1 + alpha / a, -2 * std::cos(w), 1 - alpha / a);
}

Biquad low_pass(double hz, double q) {
  const double w = 2 * std::numbers::pi * hz / kCabinetRate, alpha = std::sin(w) / (2 * q), c = std::cos(w);
  return normalised((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

Biquad high_pass(double hz, double q) {
  const double w = 2 * std::numbers::pi * hz / kCabinetRate, alpha = std::sin(w) / (2 * q), c = std::cos(w);
  return normalised((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

}  // namespace

std::string crunch_amp_model() {
  const auto& [u0, u1] = kUnits;
  // The list holds 24 numbers without names, so an entry moved, added or dropped shifts the
  // meaning of those after it.
  std::vector<double> w;
  w.insert(w.end(), {1.0, 1.0});  // rechannel: both units hear the input
  // Dilated convolution, per unit row and input channel: the taps at t-1 and t.
  w.insert(w.end(), {-kTrebleLift * u0.gain, u0.gain, 0.0, 0.0});
  // The zero taps keep the units apart. A steady input of 1 reaches the first unit as 8.0 * (1 -
  // 0.35) = 5.2, before its offset.
  w.insert(w.end(), {0.0, 0.0, -kTrebleLift * u1.gain, u1.gain});
  w.insert(w.end(), {u0.offset, u1.offset});          // convolution biases
  w.insert(w.end(), {0.0, 0.0});                      // input mixer: unused
  w.insert(w.end(), {0.0, 0.0, 0.0, 0.0, 0.0, 0.0});  // 1x1 mixer and its biases: unused (one layer)
  w.insert(w.end(), {u0.weight, u1.weight});
  // At rest the units give 0.7 tanh(0.3) + 0.3 tanh(-0.15) = 0.204 - 0.045, so this bias is about
  // -0.159.
  w.push_back(-(u0.weight * std::tanh(u0.offset) + u1.weight * std::tanh(u1.offset)));  // silence stays silent
  w.push_back(kOutputScale);
  nlohmann::ordered_json layer = {{"input_size", 1},      {"condition_size", 1}, {"head_size", 1},
                                  {"channels", 2},        {"kernel_size", 2},    {"dilations", {1}},
                                  {"activation", "Tanh"}, {"gated", false},      {"head_bias", true}};
  nlohmann::ordered_json file = {
      {"version", "0.5.4"},
      {"architecture", "WaveNet"},
      {"config", {{"layers", nlohmann::ordered_json::array({layer})}, {"head", nullptr}, {"head_scale", kOutputScale}}},
      {"weights", w},
      {"sample_rate", kCabinetRate},
      {"metadata", {{"name", "Quavelin Crunch"}, {"modeled_by", "set by hand in Quavelin's pack builder"}}}};
  return file.dump(1);
}

std::vector<float> cabinet_response() {
  constexpr std::size_t kTaps = 2048;
  std::vector<double> x(kTaps, 0.0);
  x[0] = 1.0;
  // A short decaying burst of fixed pseudo-noise gives the cone's scatter.
  std::uint32_t seed = 0x9E3779B9u;
  for (std::size_t i = 1; i < 240; ++i) {
    seed = seed * 1664525u + 1013904223u;
    // The top 24 bits map to [-1, 1), and the decay shrinks the 0.25 to below 0.001 by the last
    // step.
    x[i] += 0.25 * (static_cast<double>(seed >> 8) / 8388608.0 - 1.0) * std::exp(-static_cast<double>(i) / 40.0);
  }
  // Each filter works on the output of the one before. The low-pass runs twice for a slope of 24
  // dB per octave, which puts 5 kHz itself about 6 dB down.
  for (const Biquad& f : {high_pass(70, 0.707), peaking(110, 1.2, 6), peaking(1600, 1.5, 3), peaking(3200, 2.0, 4),
                          peaking(800, 1.0, -3), low_pass(5000, 0.707), low_pass(5000, 0.707)})
    f.run(x);
  // A half cosine fades the last 512 samples, from 1 at 1536 through 0.5 at 1792, so the cut end
  // makes no step.
  for (std::size_t i = kTaps * 3 / 4; i < kTaps; ++i)
    x[i] *= 0.5 * (1 + std::cos(std::numbers::pi * static_cast<double>(i - kTaps * 3 / 4) / (kTaps / 4.0)));
  double energy = 0;
  for (double v : x) energy += v * v;
  // The energy cannot be zero: x[0] starts at 1, each filter multiplies it by a positive b0, and
  // the fade does not reach it.
  const double scale = 1.0 / std::sqrt(energy);
  std::vector<float> out(kTaps);
  for (std::size_t i = 0; i < kTaps; ++i) out[i] = static_cast<float>(x[i] * scale);
  return out;
}

}  // namespace quav::packs::tone_files
