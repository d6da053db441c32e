/*
 * Checks the partitioned convolver against a convolution summed straight from its definition, and
 * checks its level planning, its reset and the inputs it refuses. The comparison tests cut the
 * input into a repeating pattern of block sizes, so that calls end at many places inside a
 * partition, and scale the allowed error by the response's gain. The noise comes from fixed seeds,
 * so a failure repeats.
 */
#include "engine/tone/convolver.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace quav::tone {
namespace {

std::vector<float> noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (auto& x : v) x = d(rng);
  return v;
}

// Samples before the start count as zero, which matches a fresh convolver. The sums run in double,
// so the reference adds next to no error of its own at float scale.
std::vector<double> direct_fir(const std::vector<float>& h, const std::vector<float>& x) {
  std::vector<double> y(x.size(), 0.0);
  for (std::size_t i = 0; i < x.size(); ++i)
    for (std::size_t k = 0; k < h.size() && k <= i; ++k) y[i] += static_cast<double>(h[k]) * x[i - k];
  return y;
}

TEST(Convolver, EqualsADirectFir) {
  // Impulse responses around the partition size and longer ones, each fed in blocks of odd and
  // partition-aligned sizes; the error must stay at float rounding of the output's scale.
  for (std::size_t ir_len : {1u, 5u, 63u, 64u, 65u, 200u, 1500u}) {
    const auto h = noise(ir_len, 100 + ir_len);
    // The sum of magnitudes bounds the output for input within -1 to 1, so it sets the scale of
    // the error: a gain of 100 allows 2.001e-4.
    double gain = 0;
    for (float v : h) gain += std::fabs(v);
    const auto x = noise(5000, 7);
    const auto want = direct_fir(h, x);
    for (std::vector<std::size_t> blocks : {std::vector<std::size_t>{1}, {7}, {64}, {100, 3, 64, 129}, {4096}}) {
      SCOPED_TRACE(::testing::Message() << "ir " << ir_len << ", first block " << blocks[0]);
      auto c = Convolver::create(h, 64);
      ASSERT_TRUE(c.ok()) << c.error();
      std::vector<float> y(x.size());
      std::size_t at = 0, b = 0;
      while (at < x.size()) {
        const std::size_t n = std::min(blocks[b++ % blocks.size()], x.size() - at);
        c->process(x.data() + at, y.data() + at, n);
        at += n;
      }
      double worst = 0;
      for (std::size_t i = 0; i < x.size(); ++i) worst = std::max(worst, std::fabs(y[i] - want[i]));
      EXPECT_LT(worst, 2e-6 * gain + 1e-7);
    }
  }
}

TEST(Convolver, LaterLevelsEqualADirectFir) {
  // Responses long enough for partitions of several sizes, whose later blocks are worked out
  // over the first level's blocks: forced levels at a small partition and the planned ones.
  struct Case {
    std::size_t ir_len, partition;
    std::vector<ConvolverLevel> levels;
  };
  // Each level is a block size, an offset and a partition count, and begins where the one before
  // ends: 8 times 16 is 128, 6 times 64 more is 512, and 10 times 256 more is 3072, enough for
  // 3000 taps. The empty list leaves the levels to the planner.
  const Case cases[] = {
      {3000, 16, {{16, 0, 8}, {64, 128, 6}, {256, 512, 10}}},
      {600, 16, {{16, 0, 8}, {64, 128, 8}}},
      {12000, 64, {}},
  };
  for (const auto& c : cases) {
    const auto h = noise(c.ir_len, 300 + c.ir_len);
    double gain = 0;
    for (float v : h) gain += std::fabs(v);
    // Longer than the response by 2500 frames, so that every tap, those of the last partition too,
    // reaches the output.
    const auto x = noise(c.ir_len + 2500, 9);
    const auto want = direct_fir(h, x);
    for (std::vector<std::size_t> blocks : {std::vector<std::size_t>{1}, {7}, {128}, {100, 3, 64, 129}, {4096}}) {
      SCOPED_TRACE(::testing::Message() << "ir " << c.ir_len << ", first block " << blocks[0]);
      auto conv = Convolver::create(h, c.partition, c.levels);
      ASSERT_TRUE(conv.ok()) << conv.error();
      EXPECT_GT(conv->levels(), 1u);
      std::vector<float> y(x.size());
      std::size_t at = 0, b = 0;
      while (at < x.size()) {
        const std::size_t n = std::min(blocks[b++ % blocks.size()], x.size() - at);
        conv->process(x.data() + at, y.data() + at, n);
        at += n;
      }
      double worst = 0;
      for (std::size_t i = 0; i < x.size(); ++i) worst = std::max(worst, std::fabs(y[i] - want[i]));
      EXPECT_LT(worst, 2e-6 * gain + 1e-7);
    }
  }
}

TEST(Convolver, PlansLevelsThatCoverTheResponse) {
  for (auto [len, partition] : {std::pair<std::size_t, std::size_t>{1, 64}, {4096, 128}, {96000, 128}, {1 << 20, 64}}) {
    SCOPED_TRACE(::testing::Message() << len << " taps");
    const auto plan = plan_convolver(len, partition);
    ASSERT_FALSE(plan.empty());
    EXPECT_EQ(plan[0].block, partition);
    std::size_t end = 0;
    for (const auto& l : plan) {
      EXPECT_EQ(l.offset, end);
      end = l.offset + l.partitions * l.block;
    }
    EXPECT_GE(end, len);
    // One tap passes with a single partition of 64: the plan ends at 64, and 64 - 64 = 0 is below
    // 1.
    EXPECT_LT(end - plan.back().block, len);  // no partition left empty
    if (len >= 96000) {
      EXPECT_GT(plan.size(), 2u);
    }
  }
  // Levels that leave no time for a later block, or a gap, are refused.
  for (std::vector<ConvolverLevel> bad :
       {std::vector<ConvolverLevel>{{16, 0, 4}, {64, 64, 10}}, std::vector<ConvolverLevel>{{16, 0, 8}, {64, 128, 2}}}) {
    // The first list reaches 704, past the 700 taps, but starts its 64-frame level at offset 64,
    // where the accepted lists above wait until 128. The second stops at 256.
    auto r = Convolver::create(noise(700, 1), 16, bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "the convolver's levels do not cover the impulse response");
  }
}

TEST(Convolver, RunsInPlaceAndClearsItsHistory) {
  const auto h = noise(300, 3);
  const auto x = noise(700, 4);
  auto a = Convolver::create(h);
  ASSERT_TRUE(a.ok());
  std::vector<float> first = x;
  a->process(first.data(), first.data(), first.size());
  // Anything left from the first run would show in the first 299 frames, where a 300-tap response
  // still reaches back past the start. The second run uses separate buffers and blocks of 50, so
  // agreement also covers the in-place run.
  a->clear();
  std::vector<float> again(x.size());
  for (std::size_t i = 0; i < x.size(); i += 50)
    a->process(x.data() + i, again.data() + i, std::min<std::size_t>(50, x.size() - i));
  for (std::size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(again[i], first[i], 1e-5) << i;
}

TEST(Convolver, RefusesResponsesItCannotUse) {
  struct Case {
    std::vector<float> ir;
    const char* message;
  };
  const Case cases[] = {
      {{}, "the impulse response is empty"},
      {std::vector<float>(kMaxImpulseFrames + 1, 0.1f),
       "the impulse response is too long (1048577 frames, at most 1048576)"},
      {{0.5f, std::numeric_limits<float>::quiet_NaN()}, "the impulse response holds a value that is not a number"},
      {{std::numeric_limits<float>::infinity()}, "the impulse response holds a value that is not a number"},
  };
  for (const auto& c : cases) {
    auto r = Convolver::create(c.ir);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.message);
  }
}

}  // namespace
}  // namespace quav::tone
