/*
 * Turns interleaved samples into stabilised pitch readings. feed() averages blocks down to the
 * analysed rate and fills a window; each full window goes through detect(), where raw_detection()
 * finds a pitch and stabilise() weighs it against the two before. Gate, history and partial blocks
 * persist between calls, so a detector serves one continuous stream.
 */
#include "tuner/pitch.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tuner/constants.hpp"

namespace quav::tuner {

AnalysisShape analysis_shape(std::uint32_t sample_rate) {
  AnalysisShape s;
  // Rounded up, then raised to a power of two: with a 48000 Hz limit, 144000 Hz needs 3, gets
  // factor 4 and is analysed at 36000 Hz.
  const std::uint32_t need = (sample_rate + kMaxAnalysedRate - 1) / kMaxAnalysedRate;
  while (s.factor < need) s.factor *= 2;
  s.rate = sample_rate / s.factor;
  s.window = s.rate <= 12000 ? 1024 : s.rate <= 24000 ? 2048 : 4096;
  s.max_lag = static_cast<std::size_t>(std::floor(s.rate / kLowestHz));
  s.min_lag = std::max(static_cast<std::size_t>(std::floor(s.rate / kHighestLagHz)), kMinLagFloor);
  s.width = s.window > s.max_lag ? s.window - s.max_lag : 0;
  return s;
}

namespace {
bool agrees(const PitchReading& x, double reference) {
  return x.valid && std::fabs(1200.0 * std::log2(x.hz / reference)) <= kAgreeCents;
}
}  // namespace

// A valid detection is tried as the reference first, then the previous reading. After 440 and
// 440.5, a stray 880 finds no partner, so the older two still answer 440.25; a second miss in a
// row ends the reading.
PitchReading stabilise(std::array<PitchReading, 3>& history, PitchReading detection) {
  history[0] = history[1];
  history[1] = history[2];
  history[2] = detection;
  auto mean_of_agreeing = [&](double reference, bool count_new) -> PitchReading {
    int count = 0;
    double sum = 0;
    for (std::size_t i = 0; i < history.size(); ++i) {
      if (i == 2 && !count_new) continue;
      if (agrees(history[i], reference)) {
        ++count;
        sum += history[i].hz;
      }
    }
    if (count < 2) return {};
    return {true, static_cast<float>(sum / count)};
  };
  if (detection.valid) {
    if (PitchReading r = mean_of_agreeing(detection.hz, true); r.valid) return r;
  }
  if (history[1].valid) return mean_of_agreeing(history[1].hz, detection.valid);
  return {};
}

// The buffers are sized from shape_ and channels_, which must stay declared before them.
PitchDetector::PitchDetector(std::uint32_t sample_rate, std::uint16_t channels)
    : shape_(analysis_shape(sample_rate)),
      channels_(channels == 0 ? 1 : channels),
      accumulators_(new float[channels_]()),
      window_(new float[channels_ * shape_.window]()),
      mono_(new float[shape_.window]()),
      diff_(new float[shape_.max_lag + 2]()) {}

void PitchDetector::feed(const float* samples, std::size_t count, const ReadingSink& sink) {
  const std::size_t block = static_cast<std::size_t>(channels_) * shape_.factor;
  const std::size_t full = static_cast<std::size_t>(channels_) * shape_.window;
  for (std::size_t i = 0; i < count; ++i) {
    // The running count picks the channel, so a frame may be split between two calls.
    accumulators_[block_count_ % channels_] += samples[i];
    if (++block_count_ < block) continue;
    const float scale = 1.0f / static_cast<float>(shape_.factor);
    for (std::size_t k = 0; k < channels_; ++k) {
      window_[write_pos_ + k] = shape_.factor == 1 ? accumulators_[k] : accumulators_[k] * scale;
      accumulators_[k] = 0;
    }
    write_pos_ += channels_;
    block_count_ = 0;
    if (write_pos_ < full) continue;
    const PitchReading r = detect();
    // The first unheard window after a heard one is passed on; later ones are not.
    if (r.valid || reporting_) sink(r.valid, r.hz);
    reporting_ = r.valid;
    // The newer half becomes the start of the next window, so analysis repeats after every half
    // window of new frames.
    std::memmove(window_.get(), window_.get() + full / 2, (full - full / 2) * sizeof(float));
    write_pos_ = full / 2;
  }
}

void PitchDetector::finish(const ReadingSink& sink) {
  if (reporting_) sink(false, 0.0f);
  reporting_ = false;
}

// Eight lanes, the remainder one by one: the compiler turns the lanes into one vector step.
float PitchDetector::difference(std::size_t lag) const {
  const float* a = mono_.get();
  const float* b = mono_.get() + lag;
  // For lags up to max_lag, b ends at index width - 1 + max_lag, the last sample of the window.
  const std::size_t w = shape_.width;
  float lanes[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  std::size_t i = 0;
  for (; i + 8 <= w; i += 8)
    for (std::size_t k = 0; k < 8; ++k) {
      const float d = a[i + k] - b[i + k];
      lanes[k] += d * d;
    }
  float sum = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
  for (; i < w; ++i) {
    const float d = a[i] - b[i];
    sum += d * d;
  }
  return sum;
}

PitchReading PitchDetector::raw_detection() {
  const std::size_t c = shape_.window;
  // Loudest channel; the first one wins a tie, channel 0 when all are silent.
  std::size_t loudest = 0;
  double loudest_sum = -1;
  for (std::size_t ch = 0; ch < channels_; ++ch) {
    double sum = 0;
    for (std::size_t i = 0; i < c; ++i) {
      const double v = window_[i * channels_ + ch];
      sum += v * v;
    }
    if (sum > loudest_sum) {
      loudest_sum = sum;
      loudest = ch;
    }
  }
  for (std::size_t i = 0; i < c; ++i) mono_[i] = window_[i * channels_ + loudest];

  const double rms = std::sqrt(loudest_sum / static_cast<double>(c));
  gate_open_ = gate_open_ ? rms >= kGateCloseRms : rms >= kGateOpenRms;
  if (!gate_open_) return {};
  if (shape_.max_lag < 1 || shape_.width <= shape_.max_lag) return {};

  // First dip of the normalised difference below the threshold; it ends at the first lag that
  // does not improve on the best, so the lag after the best is always computed.
  double running = 0;
  bool in_dip = false;
  double best = 0;
  std::size_t best_lag = 0;
  diff_[0] = 0;
  for (std::size_t lag = 1; lag <= shape_.max_lag; ++lag) {
    const float d = difference(lag);
    diff_[lag] = d;
    running += d;
    if (lag < shape_.min_lag) continue;
    // Each difference is divided by the mean of those so far: 4, 4, 1 gives 1 * 3 / 9 = 0.33 at
    // lag 3. Lags below min_lag must therefore be summed too. A constant signal yields 1.
    const double n = running > 0 ? static_cast<double>(d) * static_cast<double>(lag) / running : 1.0;
    if (!in_dip) {
      if (n < kDipThreshold) {
        in_dip = true;
        best = n;
        best_lag = lag;
      }
      continue;
    }
    if (n < best) {
      best = n;
      best_lag = lag;
      continue;
    }
    // The dip ended: refine on the raw differences around the best lag.
    const double a = diff_[best_lag - 1], b = diff_[best_lag], cc = diff_[best_lag + 1];
    const double den = a + cc - 2 * b;
    double estimate = static_cast<double>(best_lag);
    // Moves towards the lower neighbour: with a = 3, b = 1, cc = 2 the shift is 0.167, so lag 100
    // at 48000 Hz reads 479.2 Hz instead of 480.
    if (den > 0) estimate += std::clamp((a - cc) * 0.5 / den, -1.0, 1.0);
    const double rate = shape_.rate;
    if (estimate < rate / kHighestHz) return {};
    return {true, static_cast<float>(rate / estimate)};
  }
  // Also reached when a dip is still falling at max_lag, as nothing has closed it.
  return {};
}

// Gated windows enter the history as invalid readings, so old pitches age out during silence.
PitchReading PitchDetector::detect() { return stabilise(history_, raw_detection()); }

}  // namespace quav::tuner
