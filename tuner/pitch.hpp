#pragma once
// Pitch detection on the listener thread: power-of-two decimation to at most 48 kHz, analysis
// windows overlapped by half, a level gate with hysteresis, the loudest channel, YIN with
// cumulative-mean normalisation and a first-dip rule, parabolic refinement, and a stabiliser
// that needs two of three readings to agree. Everything is allocated on construction.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace quav::tuner {

// Listener thread: a reading (heard, hz); hz means something only when heard.
using ReadingSink = std::function<void(bool heard, float hz)>;

struct PitchReading {
  bool valid = false;
  float hz = 0;
  bool operator==(const PitchReading&) const = default;
};

// The analysis figures for a device rate (lags in samples at the analysed rate).
struct AnalysisShape {
  std::uint32_t factor = 1;
  std::uint32_t rate = 0;
  std::size_t window = 0;  // C
  std::size_t max_lag = 0;
  std::size_t min_lag = 0;
  std::size_t width = 0;  // W = C - max_lag, or 0 when the window is too short
  bool operator==(const AnalysisShape&) const = default;
};
AnalysisShape analysis_shape(std::uint32_t sample_rate);

// The three-reading stabiliser: pushes `detection` into `history` (oldest first) and answers
// what may be shown.
PitchReading stabilise(std::array<PitchReading, 3>& history, PitchReading detection);

class PitchDetector {
 public:
  // A channel count of 0 counts as 1.
  PitchDetector(std::uint32_t sample_rate, std::uint16_t channels);

  const AnalysisShape& shape() const { return shape_; }
  std::uint16_t channels() const { return channels_; }
  bool gate_open() const { return gate_open_; }
  bool reporting() const { return reporting_; }

  // Decimates and windows interleaved samples; after each full window calls the sink when a
  // pitch is heard, or once when it stopped being heard. Allocates nothing.
  void feed(const float* samples, std::size_t count, const ReadingSink& sink);
  // The listener's end: a last not-heard reading when the last one was heard.
  void finish(const ReadingSink& sink);

  // Analyses the full window: updates the gate and the history; answers the stabilised reading.
  PitchReading detect();

 private:
  PitchReading raw_detection();
  float difference(std::size_t lag) const;

  AnalysisShape shape_;
  std::uint16_t channels_;
  std::unique_ptr<float[]> accumulators_;
  std::size_t block_count_ = 0;
  std::unique_ptr<float[]> window_;
  std::size_t write_pos_ = 0;
  std::unique_ptr<float[]> mono_;
  std::unique_ptr<float[]> diff_;  // d(0..max_lag)
  std::array<PitchReading, 3> history_{};
  bool gate_open_ = false;
  bool reporting_ = false;
};

}  // namespace quav::tuner
