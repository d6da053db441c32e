// The capture queue and the capture callbacks: exact capacity, the two pieces around the end,
// whole frames only, frames that do not fit dropped and counted, and which stream errors ask
// for a restart.
#include <gtest/gtest.h>

#include <numeric>

#include "tuner/input.hpp"

namespace quav::tuner {
namespace {

std::vector<float> drain_all(SampleQueue& q) {
  std::vector<float> out;
  q.drain([&](const float* s, std::size_t n) { out.insert(out.end(), s, s + n); });
  return out;
}

TEST(SampleQueue, KeepsOrderAcrossTheEndOfItsStorage) {
  SampleQueue q(6);
  const float a[] = {1, 2, 3, 4};
  ASSERT_EQ(q.free_space(), 6u);
  q.push(a, 4);
  EXPECT_EQ(drain_all(q), (std::vector<float>{1, 2, 3, 4}));
  const float b[] = {5, 6, 7, 8, 9, 10};
  q.push(b, 6);  // wraps: two pieces
  EXPECT_EQ(q.free_space(), 0u);
  int pieces = 0;
  std::vector<float> got;
  q.drain([&](const float* s, std::size_t n) {
    ++pieces;
    got.insert(got.end(), s, s + n);
  });
  EXPECT_EQ(pieces, 2);
  EXPECT_EQ(got, (std::vector<float>{5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(q.drain([](const float*, std::size_t) {}), 0u);
}

TEST(CaptureQueueCapacity, AQuarterSecondAndNeverLessThanAFrame) {
  EXPECT_EQ(capture_queue_capacity(48000, 2), 24000u);
  EXPECT_EQ(capture_queue_capacity(44100, 1), 11025u);
  EXPECT_EQ(capture_queue_capacity(44101, 1), 11025u);  // truncated
  EXPECT_EQ(capture_queue_capacity(1, 1), 1u);
  EXPECT_EQ(capture_queue_capacity(1, 3), 3u);
}

TEST(CaptureCallback, CopiesWholeFramesThatFitAndCountsTheRest) {
  auto queue = std::make_shared<SampleQueue>(10);  // room for 5 stereo frames
  auto counters = std::make_shared<CaptureCounters>();
  auto callback = capture_callback(queue, counters, 2);
  std::vector<float> in(7);
  std::iota(in.begin(), in.end(), 1.0f);
  callback(in.data(), 7);  // 3 frames and half of one
  EXPECT_EQ(counters->delivered.load(), 3u);
  EXPECT_EQ(counters->dropped.load(), 0u);
  callback(in.data(), 6);  // 3 frames, room for 2
  EXPECT_EQ(counters->delivered.load(), 5u);
  EXPECT_EQ(counters->dropped.load(), 1u);
  callback(in.data(), 4);  // full: everything dropped
  EXPECT_EQ(counters->delivered.load(), 5u);
  EXPECT_EQ(counters->dropped.load(), 3u);
  EXPECT_EQ(drain_all(*queue), (std::vector<float>{1, 2, 3, 4, 5, 6, 1, 2, 3, 4}));
}

TEST(CaptureErrorCallback, EveryErrorButTheDiscontinuityNoticeAsksForARestart) {
  using K = audio_io::StreamErrorKind;
  for (K kind :
       {K::Underrun, K::RouteChanged, K::DeviceNotAvailable, K::StreamInvalidated, K::ServerFailure, K::Other}) {
    auto restart = std::make_shared<std::atomic<bool>>(false);
    capture_error_callback(restart)(audio_io::StreamError{kind, "x"});
    EXPECT_TRUE(restart->load()) << static_cast<int>(kind);
  }
  auto restart = std::make_shared<std::atomic<bool>>(false);
  capture_error_callback(restart)(audio_io::StreamError{K::Overrun, "capture data was lost"});
  EXPECT_FALSE(restart->load());
}

}  // namespace
}  // namespace quav::tuner
