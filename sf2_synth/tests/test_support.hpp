/*
 * Takes a test from a recipe to a number: load builds and reads a bank, make_synth puts a
 * synthesizer on it, render returns its output, and rms or measure_frequency reduces that to a
 * value to compare. When load or make_synth fails it records a test failure and returns null.
 * read_outcome and PipeBuffer serve tests of the reader itself, the first by turning a result into
 * text and the second by feeding a stream in small pieces.
 */
#pragma once
// Helpers shared by the synthesizer tests: reading built banks and measuring pitch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "sf2_synth/synthesizer.hpp"
#include "sf2_synth/tests/sf2_builder.hpp"

namespace quav::sf2_synth::testing {

inline Result<std::shared_ptr<const SoundFont>, SoundFontError> read_bytes(const std::string& bytes) {
  std::istringstream in(bytes);
  return sf2_read_bank(in);
}

// The error's text form, or "ok".
inline std::string read_outcome(const std::string& bytes) {
  auto r = read_bytes(bytes);
  return r.ok() ? std::string("ok") : to_string(r.error());
}

inline std::shared_ptr<const SoundFont> load(const FontRecipe& recipe) {
  auto r = read_bytes(build_sf2(recipe));
  // ASSERT macros can't be used in a function that returns a value, so the failure is only
  // recorded here.
  if (!r.ok()) ADD_FAILURE() << to_string(r.error());
  return r.ok() ? *r : nullptr;
}

inline std::unique_ptr<Synthesizer> make_synth(std::shared_ptr<const SoundFont> font, int rate = 44100,
                                               std::size_t block = 64, std::size_t polyphony = 32) {
  auto s = Synthesizer::create(std::move(font), SynthesizerSettings{rate, block, polyphony});
  if (!s.ok()) ADD_FAILURE() << to_string(s.error());
  return s.ok() ? std::move(*s) : nullptr;
}

struct Stereo {
  std::vector<float> left, right;
};

inline Stereo render(Synthesizer& s, std::size_t frames) {
  Stereo out{std::vector<float>(frames), std::vector<float>(frames)};
  s.render(out.left.data(), out.right.data(), frames);
  return out;
}

// Covers from up to but not including to, with to cut to the length; an empty span gives 0.
inline double rms(const std::vector<float>& x, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  to = std::min(to, x.size());
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += double{x[i]} * x[i];
  return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

// The fundamental by a normalised difference function with parabolic refinement, searched
// between min_hz and max_hz; 0 when nothing periodic is found.
inline double measure_frequency(const std::vector<float>& x, double rate, double min_hz, double max_hz,
                                std::size_t window = 4096) {
  const auto max_lag = static_cast<std::size_t>(rate / min_hz) + 2;
  const auto min_lag = std::max<std::size_t>(2, static_cast<std::size_t>(rate / max_hz));
  // The comparison reads up to x[window + max_lag], so a shorter signal can't be measured.
  if (x.size() < window + max_lag + 2) return 0;
  // One lag beyond max_lag is computed because the dip test and the refinement both look at the
  // right-hand neighbour.
  std::vector<double> d(max_lag + 2, 0.0), cmnd(max_lag + 2, 1.0);
  double running = 0;
  for (std::size_t lag = 1; lag <= max_lag + 1; ++lag) {
    double sum = 0;
    for (std::size_t i = 0; i < window; ++i) {
      const double diff = double{x[i]} - x[i + lag];
      sum += diff * diff;
    }
    d[lag] = sum;
    running += sum;
    // Dividing by the mean difference so far keeps short lags from looking like a match: lag 1
    // always scores 1, and a true period falls towards 0. Silence scores 1 throughout.
    cmnd[lag] = running > 0 ? sum * static_cast<double>(lag) / running : 1.0;
  }
  std::size_t best = 0;
  for (std::size_t lag = min_lag; lag <= max_lag; ++lag) {
    // The first clear dip wins, not the deepest, since multiples of the period match just as well
    // and would read an octave or more too low.
    if (cmnd[lag] < 0.2 && cmnd[lag] <= cmnd[lag - 1] && cmnd[lag] <= cmnd[lag + 1]) {
      best = lag;
      break;
    }
  }
  // Without a clear dip the lowest score is taken, unless even that is above 0.6.
  if (best == 0) {
    double low = 1e300;
    for (std::size_t lag = min_lag; lag <= max_lag; ++lag)
      if (cmnd[lag] < low) low = cmnd[lag], best = lag;
    if (low > 0.6) return 0;
  }
  const double a = d[best - 1], b = d[best], c = d[best + 1];
  const double denom = a - 2 * b + c;
  // Vertex of the parabola through the three points, as an offset from best. Differences 4, 1, 2
  // give 0.5 * 2 / 4 = 0.25, towards the smaller neighbour.
  const double shift = denom > 0 ? 0.5 * (a - c) / denom : 0.0;
  return rate / (static_cast<double>(best) + shift);
}

// Positive when the measured pitch is sharp: 441 Hz against 440 Hz is about 3.9 cents.
inline double cents_between(double measured, double expected) { return 1200 * std::log2(measured / expected); }

// Hands out its bytes `step` at a time and can't seek, like a pipe.
class PipeBuffer : public std::streambuf {
 public:
  // The default step hands over everything at once. A step must be at least 1, or reading makes no
  // progress.
  explicit PipeBuffer(std::string bytes, std::size_t step = std::string::npos)
      : bytes_(std::move(bytes)), step_(step) {}

 protected:
  int_type underflow() override {
    if (at_ >= bytes_.size()) return traits_type::eof();
    const std::size_t n = std::min(step_, bytes_.size() - at_);
    setg(bytes_.data() + at_, bytes_.data() + at_, bytes_.data() + at_ + n);
    at_ += n;
    // to_int_type keeps a 0xFF byte distinct from the end-of-file value.
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::string bytes_;
  std::size_t step_;
  std::size_t at_ = 0;
};

}  // namespace quav::sf2_synth::testing
