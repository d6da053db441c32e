// The audio side of the tuner allocates nothing and takes no lock: the capture callbacks on
// the capture thread, and the detector the listener feeds.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "base/test_support/realtime_counter.hpp"
#include "tuner/input.hpp"
#include "tuner/pitch.hpp"
#include "tuner/tests/support.hpp"

namespace quav::tuner {
namespace {

using test_support::AudioThreadMark;
using test_support::realtime_counts;
using test_support::RealtimeCounts;
using test_support::reset_realtime_counts;

TEST(RealtimeCheck, TheCaptureCallbacksNeitherAllocateNorLock) {
  auto queue = std::make_shared<SampleQueue>(capture_queue_capacity(48000, 2));
  auto counters = std::make_shared<CaptureCounters>();
  auto restart = std::make_shared<std::atomic<bool>>(false);
  const auto data = capture_callback(queue, counters, 2);
  const auto error = capture_error_callback(restart);
  // 10 ms at 48 kHz are 480 stereo frames, or 960 samples. The queue holds 24,000, so it is full
  // after 25 of the 60 calls and the other 35 are dropped.
  const std::vector<float> buffer = testing::plucked(110, 48000, 0.01, 2);
  std::size_t drained = 0;
  // The set-up above allocates, so the counts start only after it.
  reset_realtime_counts();
  {
    // The mark ends with the block, before the checks, which are free to allocate.
    AudioThreadMark audio;
    // Past the queue's quarter second, so that the full queue's path runs too.
    for (int i = 0; i < 60; ++i) data(buffer.data(), buffer.size());
    // Overrun leaves the restart flag alone and the next error sets it, so both outcomes of the
    // callback run under the mark.
    error(audio_io::StreamError{audio_io::StreamErrorKind::Overrun, "capture data was lost"});
    error(audio_io::StreamError{audio_io::StreamErrorKind::DeviceNotAvailable, "gone"});
    drained = queue->drain([](const float*, std::size_t) {});
  }
  EXPECT_EQ(realtime_counts(), RealtimeCounts{});
  EXPECT_EQ(drained, queue->capacity());
  EXPECT_GT(counters->dropped.load(), 0u);
  EXPECT_TRUE(restart->load());
}

TEST(RealtimeCheck, TheDetectorNeitherAllocatesNorLocks) {
  // 96 kHz adds the halving of the rate to the code that is measured.
  for (std::uint32_t rate : {48000u, 96000u}) {
    PitchDetector detector(rate, 2);
    const std::vector<float> s = testing::plucked(82.41, rate, 1.0, 2);
    int readings = 0;
    const ReadingSink sink = [&](bool, float) { ++readings; };
    reset_realtime_counts();
    {
      AudioThreadMark audio;
      for (std::size_t at = 0; at < s.size(); at += 960)
        detector.feed(s.data() + at, std::min<std::size_t>(960, s.size() - at), sink);
      detector.finish(sink);
    }
    EXPECT_EQ(realtime_counts(), RealtimeCounts{}) << rate;
    // Without readings the zero counts would prove nothing: this shows that detection and the sink
    // really ran.
    EXPECT_GT(readings, 10) << rate;
  }
}

}  // namespace
}  // namespace quav::tuner
