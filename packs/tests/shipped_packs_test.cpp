// The packs the build renders into resources/packs, and the tone files made for them.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "amp_model/adapter.hpp"
#include "engine/beat.hpp"
#include "engine/tone/tone_chain.hpp"
#include "packs/instrument.hpp"
#include "packs/listing.hpp"
#include "packs/tools/tone_files.hpp"

namespace quav::packs {
namespace {

TEST(ShippedTone, TheHandBuiltAmpModelClipsAsymmetricallyAndKeepsSilenceSilent) {
  const std::string text = tone_files::crunch_amp_model();
  char error[256] = {};
  amp_model::AmpModel* model = amp_model::amp_model_load(text.data(), text.size(), 256, error, sizeof error);
  ASSERT_NE(model, nullptr) << error;
  const auto steady = [&](float level) {
    std::vector<float> x(256, level);
    amp_model::amp_model_process(model, x.data(), 256);
    return x.back();
  };
  EXPECT_NEAR(steady(0.0f), 0.0f, 1e-6f);
  const float small = steady(0.01f), loud = steady(0.5f), louder = steady(1.0f), negative = steady(-1.0f);
  EXPECT_GT(small, 0.0f);
  EXPECT_LT(louder / loud, 1.2f);  // saturated: twice the input is hardly louder
  EXPECT_GT(loud / small, 3.0f);
  EXPECT_GT(std::fabs(negative) / louder, 1.1f);  // the two halves clip differently
  amp_model::amp_model_free(model);
}

TEST(ShippedTone, TheCabinetIsFiniteUnitEnergyAndBuildsAChain) {
  const auto ir = tone_files::cabinet_response();
  double energy = 0;
  for (float v : ir) {
    ASSERT_TRUE(std::isfinite(v));
    energy += static_cast<double>(v) * v;
  }
  EXPECT_NEAR(energy, 1.0, 1e-3);
  auto settings = std::make_shared<tone::PreparedTone>();
  settings->amp_model_json = tone_files::crunch_amp_model();
  settings->cabinet = tone::ImpulseResponse{ir, tone_files::kCabinetRate};
  auto chain = tone::build_tone(settings, 44100);
  ASSERT_TRUE(chain.ok()) << chain.error();
  EXPECT_TRUE((*chain)->has_amp());
}

TEST(ShippedPacks, ReadLoadAndCoverTheDrumBeats) {
  const std::filesystem::path shipped = QUAV_SHIPPED_PACKS;
  if (!std::filesystem::exists(shipped / ".built")) GTEST_SKIP() << "the build has not rendered " << shipped;
  const auto packs = list_packs(shipped, std::nullopt);
  ASSERT_GE(packs.size(), 3u);
  std::set<std::string> roles, uses;
  const Pack* drums = nullptr;
  for (const auto& l : packs) {
    ASSERT_TRUE(l.result.ok()) << l.folder << ": " << l.result.error();
    EXPECT_FALSE(l.pack()->licence.empty());
    EXPECT_FALSE(l.pack()->credits.empty());
    for (const auto& in : l.pack()->instruments) {
      roles.insert(in.role);
      if (in.role == "drums") drums = l.pack();
    }
    for (const auto& t : l.pack()->tones) uses.insert(t.use);
  }
  EXPECT_EQ(roles, (std::set<std::string>{"bass", "drums", "electric"}));
  EXPECT_TRUE(uses.contains("crunch"));
  ASSERT_NE(drums, nullptr);
  auto kit = load_instrument_samples(*drums, 0);
  ASSERT_TRUE(kit.ok()) << kit.error();
  ASSERT_TRUE((*kit)->kit);
  for (const auto& beat : engine::shipped_beats())
    for (const auto& hit : beat.hits)
      EXPECT_TRUE((*(*kit)->kit)[hit.key].plays) << "the beats play key " << int(hit.key);
  for (const auto& s : (*kit)->samples) {
    EXPECT_EQ(s.rate, 44100u);
    EXPECT_GT(s.frames.size(), 1000u);
  }
}

}  // namespace
}  // namespace quav::packs
