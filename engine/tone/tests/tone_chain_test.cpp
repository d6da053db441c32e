/*
 * Checks the tone chain from building to playing: which tones are refused and with what message,
 * what each stage does to the signal, how much delay and tail it adds, and how it recovers from
 * numbers too large for a float. Chains are built from small PreparedTone values and process their
 * buffers in place, so tests that compare input with output keep a copy or measure the input
 * first. Fault counts are shared by the whole process, so the fault test drains them before it
 * starts and again when it ends.
 */
#include "engine/tone/tone_chain.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "engine/tone/tests/tone_fixtures.hpp"

namespace quav::tone {
namespace {

using testing::chain;
using testing::identity_model;

// The fixed seed makes repeated calls return the same sequence, so a shorter buffer is the start
// of a longer one.
std::vector<float> noise(std::size_t n) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> d(-1, 1);
  std::vector<float> v(n);
  for (auto& x : v) x = d(rng);
  return v;
}

// Equality is exact, so 0 dB must give a gain of exactly 1 and flat bands must not round a sample.
// Splitting the run into 1000 and 2000 frames also checks the seam between calls.
TEST(ToneChain, FlatEqualiserLeavesTheSignalAlone) {
  auto c = chain({});
  auto x = noise(3000);
  auto y = x;
  c->process(y.data(), 1000);
  c->process(y.data() + 1000, 2000);
  EXPECT_EQ(y, x);
}

TEST(ToneChain, EqualiserBandsMoveTheirOwnFrequencies) {
  struct Case {
    float low, mid, high, freq, gain_db;
  };
  // The first three cases sit where a band acts in full; the last two sit far from the boosted or
  // cut band and must stay at 0 dB.
  const Case cases[] = {
      {6, 0, 0, 20, 6}, {0, 6, 0, 800, 6}, {0, 0, -6, 16000, -6}, {-6, 0, 0, 8000, 0}, {0, 0, 6, 40, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.low << "/" << c.mid << "/" << c.high << " at " << c.freq << " Hz");
    PreparedTone t;
    t.eq_low = c.low;
    t.eq_mid = c.mid;
    t.eq_high = c.high;
    auto ch = chain(t);
    std::vector<float> x(kStripBlock);
    double in_power = 0, out_power = 0;
    // The sine's phase runs on across blocks. The first eight let the filters settle and only the
    // last four are measured.
    for (int block = 0; block < 12; ++block) {
      for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(std::sin(2 * std::numbers::pi * c.freq * (block * x.size() + i) / 48000));
      // The input power is summed before process() because the same buffer then holds the output.
      if (block >= 8)
        for (float v : x) in_power += v * v;
      ch->process(x.data(), x.size());
      if (block >= 8)
        for (float v : x) out_power += v * v;
    }
    EXPECT_NEAR(10 * std::log10(out_power / in_power), c.gain_db, 0.25);
  }
}

TEST(ToneChain, CabinetAtAnotherRateIsResampledLinearly) {
  // 96 kHz used at 48 kHz: half as long, every tap doubled.
  EXPECT_EQ(resample_impulse({1, 2, 3, 4, 5}, 96000, 48000), (std::vector<float>{2, 6, 10}));
  // 24 kHz used at 48 kHz: in-between taps interpolated, the end read as silence.
  EXPECT_EQ(resample_impulse({1, 3}, 24000, 48000), (std::vector<float>{0.5f, 1.0f, 1.5f, 0.75f}));

  PreparedTone t;
  // 1001 frames at 96 kHz need 500.5 frames at 48 kHz, and rounding up to 501 keeps the last tap.
  t.cabinet = ImpulseResponse{std::vector<float>(1001, 0.5f), 96000};
  EXPECT_EQ(chain(t)->cabinet_length(), 501u);
  t.cabinet->sample_rate = 0;  // unknown: used as it is
  EXPECT_EQ(chain(t)->cabinet_length(), 1001u);
}

TEST(ToneChain, RefusesWhatItCannotBuild) {
  struct Case {
    const char* name;
    PreparedTone tone;
    std::uint32_t rate;
    std::string message;  // prefix
  };
  auto with_ir = [](std::vector<float> frames, std::uint32_t rate) {
    PreparedTone t;
    t.cabinet = ImpulseResponse{std::move(frames), rate};
    return t;
  };
  auto with_model = [](std::string json) {
    PreparedTone t;
    t.amp_model_json = std::move(json);
    return t;
  };
  // The long cabinet has only 100 frames, but at a stated 1 Hz each stands for 48000 device
  // frames, hence 4800000. In the last case 44100 and 48001 share no common factor, so the
  // smallest chunk that maps to whole frames is 44100 long, over the limit of 16384.
  const Case cases[] = {
      {"empty cabinet", with_ir({}, 48000), 48000, "Cabinet: no impulse response"},
      {"cabinet not audio", with_ir({0.1f, std::numeric_limits<float>::quiet_NaN()}, 48000), 48000,
       "Cabinet: the impulse response holds a value that is not a number"},
      {"cabinet huge once resampled", with_ir(std::vector<float>(100, 0.1f), 1), 48000,
       "Cabinet: the impulse response is too long (4800000 frames, at most 1048576)"},
      {"not a model", with_model("{"), 48000, "Amp model: [json.exception.parse_error.101]"},
      {"model rate without a chunk", with_model(identity_model(48001)), 44100,
       "44100 Hz and 48001 Hz have no resampling chunk of at most 16384 frames"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls build_tone directly, since the chain() helper would turn the error into an exception.
    // Only a prefix is compared, as the JSON library adds its own detail after it.
    auto r = build_tone(testing::tone(c.tone), c.rate);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().substr(0, c.message.size()), c.message) << r.error();
  }
}

TEST(ToneChain, AmpMessageCutMidCharacterStaysValidText) {
  // The adapter cuts its message at 511 bytes, here inside a two-byte character.
  std::string name;
  for (int i = 0; i < 300; ++i) name += "\xC3\xA9";
  nlohmann::json j = {
      {"version", "0.5.0"}, {"architecture", name}, {"config", nlohmann::json::object()}, {"weights", {1}}};
  PreparedTone t;
  t.amp_model_json = j.dump();
  auto r = build_tone(testing::tone(t), 48000);
  ASSERT_FALSE(r.ok());
  const std::string& m = r.error();
  EXPECT_EQ(m.substr(0, 37), "Amp model: the model's architecture `");
  EXPECT_EQ(m.substr(m.size() - 3), "\xEF\xBF\xBD");
  // The adapter's fixed text takes 26 of its 511 bytes, leaving 485: 242 whole two-byte characters
  // and one stray lead byte, which becomes the three-byte U+FFFD. The 11 are the prefix "Amp
  // model: ".
  EXPECT_EQ(m.size(), 11u + 26 + 242 * 2 + 3);
}

// On a tie the earliest frame wins. The buffer must not be empty.
std::size_t peak_at(const std::vector<float>& y) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < y.size(); ++i)
    if (std::fabs(y[i]) > std::fabs(y[best])) best = i;
  return best;
}

TEST(ToneChain, AmpAtTheDeviceRateAddsNoDelay) {
  PreparedTone t;
  t.amp_model_json = identity_model(48000);
  auto c = chain(t);
  EXPECT_FALSE(c->resampled());
  std::vector<float> x(2048, 0.0f);
  x[10] = 1;
  c->process(x.data(), x.size());
  EXPECT_EQ(peak_at(x), 10u);
  // The DC blocker starts from zero, so it passes the first non-zero sample unchanged and only
  // what follows dips slightly below zero.
  EXPECT_NEAR(x[10], 1.0f, 1e-6);
}

TEST(ToneChain, AmpAtAnotherRateComesOneChunkLate) {
  PreparedTone t;
  t.amp_model_json = identity_model(48000);
  auto c = chain(t, 44100);
  ASSERT_TRUE(c->resampled());
  EXPECT_EQ(c->amp_chunk(), 294u);
  auto fwd = Resampler::create(44100, 48000, 256);
  auto rev = Resampler::create(48000, 44100, 320);
  // The forward filter's delay is counted in 48 kHz frames and is scaled to 44.1 kHz; the reverse
  // filter's is already in device frames.
  const double filters = fwd->delay() * 44100 / 48000 + rev->delay();
  std::vector<float> x(4096, 0.0f);
  x[10] = 1;
  c->process(x.data(), x.size());
  // The chunk of 294 frames is the silence the queue starts with. The filters' delay need not be a
  // whole number, so the peak may land a frame off and slightly lower.
  EXPECT_NEAR(static_cast<double>(peak_at(x)), 10 + 294 + filters, 1.0);
  EXPECT_NEAR(x[peak_at(x)], 1.0f, 0.1f);
}

TEST(ToneChain, LoudnessGainAndTail) {
  struct Case {
    std::optional<double> loudness;
    float gain;
  };
  // A model at -28 is raised by 10 dB to reach -18, a factor of 3.162. The 150 lies outside the
  // accepted range of -100 to 100 and counts as no loudness at all.
  for (auto c : {Case{-28.0, std::pow(10.0f, 0.5f)}, Case{-18.0, 1.0f}, Case{150.0, 1.0f}, Case{std::nullopt, 1.0f}}) {
    PreparedTone t;
    t.amp_model_json = identity_model(48000, c.loudness);
    EXPECT_NEAR(chain(t)->loudness_gain(), c.gain, 1e-5);
  }
  PreparedTone t;
  EXPECT_EQ(chain(t)->tail_frames(), 4800u + 512);
  t.amp_model_json = identity_model(48000);
  t.cabinet = ImpulseResponse{std::vector<float>(1000, 0.01f), 96000};
  // The amp adds 8192 frames, and the cabinet counts at its resampled length: 1000 frames at 96
  // kHz are 500 here.
  EXPECT_EQ(chain(t)->tail_frames(), 8192u + 4800 + 500 + 512);
}

TEST(ToneChain, ClearForgetsTheSignal) {
  PreparedTone t;
  t.cabinet = ImpulseResponse{noise(700), 48000};
  t.eq_low = 3;
  // A model at twice the device rate brings in the resampling path, whose filters and queue also
  // hold old signal.
  t.amp_model_json = identity_model(96000);
  auto c = chain(t);
  auto x = noise(4096);
  auto first = x;
  c->process(first.data(), first.size());
  // The extra frames leave history behind in the stages, which would show up in the second run if
  // clear() kept it.
  auto more = noise(1000);
  c->process(more.data(), more.size());
  c->clear();
  auto again = x;
  c->process(again.data(), again.size());
  for (std::size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(again[i], first[i], 1e-4) << i;
}

// A one-tap Linear model whose only weight is as large as a float goes: it loads, and turns a
// loud input into numbers no later sum can hold.
std::string huge_model(double rate) {
  auto j = nlohmann::json::parse(identity_model(rate));
  j["weights"] = {3e38};
  return j.dump();
}

TEST(ToneChain, AStageThatGoesNonFiniteIsResetAndSilenced) {
  struct Case {
    const char* name;
    PreparedTone tone;
    std::string notice;
  };
  auto make = [](auto edit) {
    PreparedTone t;
    edit(t);
    return t;
  };
  // With 20 dB of input gain the amp itself overflows: 0.9 x 10 x 3e38. Without it the amp's
  // 2.7e38 still fits, but the DC blocker subtracts neighbours of opposite sign and reaches
  // 5.4e38. An output gain of 800 dB is infinite as a float and is reported under the equaliser,
  // whose check comes after that gain.
  const Case cases[] = {
      {"amp model past the float range", make([](PreparedTone& t) {
         t.amp_model_json = huge_model(48000);
         t.input_db = 20;
       }),
       "tone chain: the amp model produced a non-finite sample in 1 strip; it was reset and its block silenced"},
      {"resampled amp model past the float range", make([](PreparedTone& t) {
         t.amp_model_json = huge_model(44100);
         t.input_db = 20;
       }),
       "tone chain: the amp model produced a non-finite sample in 1 strip; it was reset and its block silenced"},
      {"DC blocker overflowing", make([](PreparedTone& t) { t.amp_model_json = huge_model(48000); }),
       "tone chain: the DC blocker produced a non-finite sample in 1 strip; it was reset and its block silenced"},
      {"cabinet overflowing", make([](PreparedTone& t) {
         t.cabinet = ImpulseResponse{{3e38f, 3e38f, 3e38f}, 48000};
       }),
       "tone chain: the cabinet produced a non-finite sample in 1 strip; it was reset and its block silenced"},
      {"output gain past the float range", make([](PreparedTone& t) { t.output_db = 800; }),
       "tone chain: the equaliser produced a non-finite sample in 1 strip; it was reset and its block silenced"},
  };
  // Discards counts left by chains that ran earlier in the same process.
  take_tone_fault_notices();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ch = chain(c.tone);
    std::vector<float> loud(kStripBlock, 0.9f);
    // Alternating signs double the difference between neighbours, which the DC blocker case
    // depends on.
    for (std::size_t i = 0; i < loud.size(); i += 2) loud[i] = -0.9f;
    for (int block = 0; block < 3; ++block) {
      auto x = loud;
      ch->process(x.data(), x.size());
      for (float v : x) ASSERT_EQ(v, 0.0f) << "block " << block;
    }
    // Three bad blocks still give a count of 1, as a chain reports a given stage once.
    EXPECT_EQ(take_tone_fault_notices(), std::vector<std::string>{c.notice}) << "noted once for the chain";
    EXPECT_TRUE(take_tone_fault_notices().empty());
  }

  // Once the overflow is gone the chain plays on from a clean state, as a new one would.
  PreparedTone t;
  t.amp_model_json = huge_model(48000);
  t.eq_low = 3;
  auto used = chain(t);
  auto fresh = chain(t);
  std::vector<float> loud(kStripBlock, 0.9f);
  for (std::size_t i = 0; i < loud.size(); i += 2) loud[i] = -0.9f;
  used->process(loud.data(), loud.size());
  auto quiet = noise(kStripBlock);
  // At most 1e-36 x 3e38 = 300 after the amp, so the same model now stays finite.
  for (float& v : quiet) v *= 1e-36f;
  auto a = quiet, b = quiet;
  used->process(a.data(), a.size());
  fresh->process(b.data(), b.size());
  EXPECT_EQ(a, b);
  EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](float v) { return std::isfinite(v); }));
  // Two silent outputs would also be equal, so this makes sure something was played.
  EXPECT_NE(a, std::vector<float>(kStripBlock, 0.0f));
  take_tone_fault_notices();
}

}  // namespace
}  // namespace quav::tone
