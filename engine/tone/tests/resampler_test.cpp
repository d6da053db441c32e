/*
 * Checks the resampler's chunk sizes, refusals, delay, kernels and stopband by feeding it whole
 * chunks and measuring what comes out. The sine tests compute their input from the absolute frame
 * number, so the phase runs on across chunks, and they ignore the first chunks, while the filter's
 * history still holds the silence before the start. tone_through gathers the steady output and
 * reduces it to a fitted gain and residue, which the last test holds to limits.
 */
#include "engine/tone/resampler.hpp"

#include "engine/tone/tests/sine_fit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <tuple>
#include <vector>

namespace quav::tone {
namespace {

TEST(Resampler, ChunksKeepTheRatesRatio) {
  struct Case {
    std::uint32_t from, to;
    std::size_t min_chunk, in, out;
  };
  // 44100 to 48000 reduces to 147 to 160, so a minimum of 256 rounds up to two blocks, 294 in and
  // 320 out. A minimum that already fits, such as 320 for 48000 to 44100, is kept.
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
  // The two rates share no factor, so the smallest exact chunk would be 44100 frames in for 48001
  // out, far over the limit.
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
        // The loop still counts skipped frames in produced, which keeps t tied to the start of the
        // stream.
        if (chunk < 4) continue;  // past the start-up
        const double t = (produced - r->delay()) / to;
        worst = std::max(worst, std::fabs(out[i] - std::sin(2 * std::numbers::pi * f * t)));
      }
    }
    EXPECT_LT(worst, 2e-3);
  }
}

TEST(Resampler, VectorAndPortableKernelsAgree) {
  // Odd chunks (one frame per row) run the rows' lone kernels, even ones the paired kernels; the
  // widest form this processor has and the AVX2 form, each against the plain one.
  for (auto [from, to, chunk] : {std::tuple{44100u, 48000u, 256u},
                                 {48000u, 44100u, 320u},
                                 {44100u, 48000u, 441u},
                                 {48000u, 96000u, 256u},
                                 {96000u, 48000u, 512u}}) {
    for (auto kernels : {Resampler::Kernels::kBest, Resampler::Kernels::kAvx2}) {
      SCOPED_TRACE(::testing::Message() << from << " -> " << to << ", chunk " << chunk << ", kernels "
                                        << static_cast<int>(kernels));
      auto fast = Resampler::create(from, to, chunk, kernels);
      auto plain = Resampler::create(from, to, chunk, Resampler::Kernels::kPortable);
      ASSERT_TRUE(fast.ok() && plain.ok());
      std::vector<float> in(fast->input_chunk()), a(fast->output_chunk()), b(fast->output_chunk());
      std::uint32_t seed = 1;
      double worst = 0;
      for (int k = 0; k < 8; ++k) {
        // Dropping 8 bits leaves 24, which a float holds exactly; 0 to 16777215 divided by
        // 8388608, less 1, gives -1 up to just under 1.
        for (auto& v : in) v = static_cast<float>((seed = seed * 1664525u + 1013904223u) >> 8) / 8388608.0f - 1.0f;
        fast->process(in.data(), a.data());
        plain->process(in.data(), b.data());
        for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, static_cast<double>(std::fabs(a[i] - b[i])));
      }
      EXPECT_LT(worst, 1e-5);
    }
  }
}

// The steady part of a sine's trip through the resampler.
testing::SineFit tone_through(std::uint32_t from, std::uint32_t to, double f) {
  auto r = Resampler::create(from, to, 256);
  EXPECT_TRUE(r.ok());
  std::vector<float> in(r->input_chunk()), out(r->output_chunk());
  std::vector<double> y;
  for (std::size_t chunk = 0; chunk < 60; ++chunk) {
    for (std::size_t i = 0; i < in.size(); ++i)
      in[i] =
          static_cast<float>(std::sin(2 * std::numbers::pi * f * static_cast<double>(chunk * in.size() + i) / from));
    r->process(in.data(), out.data());
    // The last 40 of the 60 chunks are kept, which for 44100 to 48000 is 40 times 320, or 12800
    // frames.
    if (chunk >= 20) y.insert(y.end(), out.begin(), out.end());  // past the filter's start-up
  }
  // The frequency is in cycles per output frame. For a tone above the output's Nyquist frequency
  // it describes the same samples as the alias does: 30000 Hz sampled at 48000 Hz folds to 18000
  // Hz, so the fitted gain is then the alias's level.
  return testing::fit_sine(y, f / to);
}

TEST(Resampler, FlatTo20kHzWithEveryImageAndAliasBelow140dB) {
  struct Case {
    std::uint32_t from, to;
    double hz;
    bool passband;  // else the tone sits in the transition band or beyond the lower Nyquist
  };
  // A tone of 22000 Hz at 44100 Hz has its image at 22100 Hz, which is still below the 24000 Hz
  // that the output can hold, so a weak filter would show there as residue.
  const Case cases[] = {
      {44100, 48000, 20, true},     {44100, 48000, 1000, true},   {44100, 48000, 9999, true},
      {44100, 48000, 17000, true},  {44100, 48000, 20000, true},  {44100, 48000, 21000, false},
      {44100, 48000, 22000, false}, {48000, 44100, 1000, true},   {48000, 44100, 20000, true},
      {48000, 44100, 22500, false}, {48000, 44100, 23900, false}, {96000, 48000, 30000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to << " at " << c.hz << " Hz");
    const testing::SineFit t = tone_through(c.from, c.to, c.hz);
    if (c.passband) {
      // This allows a change in amplitude of about 3.5 parts per million.
      EXPECT_LT(std::fabs(t.gain_db), 0.00003);
    }
    // Above the output's Nyquist frequency the whole output is alias.
    const double spurious = c.hz < c.to / 2.0 ? t.residue_db : std::max(t.residue_db, t.gain_db);
    EXPECT_LT(spurious, -140.0);
  }
}

}  // namespace
}  // namespace quav::tone
