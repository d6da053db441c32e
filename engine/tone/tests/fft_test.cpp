/*
 * Checks the real FFT against a transform summed directly in double precision, then checks that
 * forward followed by inverse returns the input times the size. The tolerance grows with the size,
 * since larger transforms round more often.
 */
#include "engine/tone/fft.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace quav::tone {
namespace {

TEST(RealFft, MatchesADirectTransformAndInvertsScaledByItsSize) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  for (std::size_t n : {2u, 4u, 8u, 16u, 64u, 1024u}) {
    SCOPED_TRACE(::testing::Message() << "size " << n);
    std::vector<float> x(n);
    for (auto& v : x) v = d(rng);
    RealFft fft(n);
    ASSERT_EQ(fft.bins(), n / 2 + 1);
    std::vector<float> re(fft.bins()), im(fft.bins());
    fft.forward(x.data(), re.data(), im.data());
    const double tol = 1e-5 * std::sqrt(static_cast<double>(n)) * std::log2(2.0 * n);
    for (std::size_t k = 0; k < fft.bins(); ++k) {
      double wr = 0, wi = 0;
      for (std::size_t t = 0; t < n; ++t) {
        // Taking k * t modulo n leaves the sine and cosine unchanged but keeps the angle within
        // one turn, where they are more exact.
        const double a = -2 * std::numbers::pi * static_cast<double>(k * t % n) / static_cast<double>(n);
        wr += x[t] * std::cos(a);
        wi += x[t] * std::sin(a);
      }
      EXPECT_NEAR(re[k], wr, tol) << "bin " << k;
      EXPECT_NEAR(im[k], wi, tol) << "bin " << k;
    }
    std::vector<float> back(n);
    fft.inverse(re.data(), im.data(), back.data());
    for (std::size_t t = 0; t < n; ++t) EXPECT_NEAR(back[t], n * x[t], tol * 4) << "sample " << t;
  }
  // 12 is no power of two, and 1 is below the smallest size used above.
  EXPECT_THROW(RealFft(12), std::invalid_argument);
  EXPECT_THROW(RealFft(1), std::invalid_argument);
}

}  // namespace
}  // namespace quav::tone
