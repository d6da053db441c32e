#include "engine/tone/resampler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace quav::tone {
namespace {

TEST(Resampler, ChunksKeepTheRatesRatio) {
  struct Case {
    std::uint32_t from, to;
    std::size_t min_chunk, in, out;
  };
  const Case cases[] = {
      {44100, 48000, 256, 294, 320}, {48000, 44100, 320, 320, 294}, {48000, 96000, 256, 256, 512},
      {96000, 48000, 512, 512, 256}, {48000, 8000, 256, 768, 128},  {44100, 44100, 256, 256, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to);
    auto r = Resampler::create(c.from, c.to, c.min_chunk);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->input_chunk(), c.in);
    EXPECT_EQ(r->output_chunk(), c.out);
  }
}

TEST(Resampler, RefusesRatesWithoutAWorkableChunk) {
  auto r = Resampler::create(44100, 48001, 256);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "44100 Hz and 48001 Hz have no resampling chunk of at most 16384 frames");
  EXPECT_FALSE(Resampler::create(0, 48000, 256).ok());
}

TEST(Resampler, MovesATonePastItsDelayIntact) {
  // A 1 kHz tone comes out at the new rate, delayed by delay(), with its amplitude kept.
  for (auto [from, to] : {std::pair{44100u, 48000u}, {48000u, 44100u}, {48000u, 96000u}, {96000u, 48000u}}) {
    SCOPED_TRACE(::testing::Message() << from << " -> " << to);
    auto r = Resampler::create(from, to, 256);
    ASSERT_TRUE(r.ok());
    const double f = 1000;
    std::vector<float> in(r->input_chunk()), out(r->output_chunk());
    double worst = 0;
    std::size_t produced = 0;
    for (std::size_t chunk = 0; chunk < 40; ++chunk) {
      for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(std::sin(2 * std::numbers::pi * f * (chunk * in.size() + i) / from));
      r->process(in.data(), out.data());
      for (std::size_t i = 0; i < out.size(); ++i, ++produced) {
        if (chunk < 4) continue;  // past the start-up
        const double t = (produced - r->delay()) / to;
        worst = std::max(worst, std::fabs(out[i] - std::sin(2 * std::numbers::pi * f * t)));
      }
    }
    EXPECT_LT(worst, 2e-3);
  }
}

}  // namespace
}  // namespace quav::tone
