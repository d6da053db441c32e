// The packs the build renders into resources/packs, and the tone files made for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "amp_model/adapter.hpp"
#include "engine/beat.hpp"
#include "engine/sampler/tests/fixtures.hpp"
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
    // A constant input is processed in place and the last of 256 samples is read, when the output
    // has had time to settle. This compares levels without the shape of a waveform.
    std::vector<float> x(256, level);
    amp_model::amp_model_process(model, x.data(), 256);
    return x.back();
  };
  EXPECT_NEAR(steady(0.0f), 0.0f, 1e-6f);
  const float small = steady(0.01f), loud = steady(0.5f), louder = steady(1.0f), negative = steady(-1.0f);
  EXPECT_GT(small, 0.0f);
  EXPECT_LT(louder / loud, 1.2f);  // saturated: twice the input is hardly louder
  // The input grows 50 times from small to loud. A ratio near 1 would mean that the model is
  // already saturated at quiet levels.
  EXPECT_GT(loud / small, 3.0f);
  EXPECT_GT(std::fabs(negative) / louder, 1.1f);  // the two halves clip differently
  // The model is a raw pointer that must be freed by hand. The one ASSERT above returns early only
  // when there is no model to free.
  amp_model::amp_model_free(model);
}

TEST(ShippedTone, TheCabinetIsFiniteUnitEnergyAndBuildsAChain) {
  const auto ir = tone_files::cabinet_response();
  double energy = 0;
  for (float v : ir) {
    ASSERT_TRUE(std::isfinite(v));
    // Summed in double, so that many small squares are not lost to float rounding.
    energy += static_cast<double>(v) * v;
  }
  EXPECT_NEAR(energy, 1.0, 1e-3);
  auto settings = std::make_shared<tone::PreparedTone>();
  settings->amp_model_json = tone_files::crunch_amp_model();
  // The response carries its own rate, separate from the 44100 at which the chain is built.
  settings->cabinet = tone::ImpulseResponse{ir, tone_files::kCabinetRate};
  auto chain = tone::build_tone(settings, 44100);
  ASSERT_TRUE(chain.ok()) << chain.error();
  EXPECT_TRUE((*chain)->has_amp());
}

TEST(ShippedPacks, ReadLoadAndCoverTheDrumBeats) {
  const std::filesystem::path shipped = QUAV_SHIPPED_PACKS;
  // The marker file tells a finished render from a missing one. Without it the test is skipped,
  // not failed.
  if (!std::filesystem::exists(shipped / ".built")) GTEST_SKIP() << "the build has not rendered " << shipped;
  const auto packs = list_packs(shipped, std::nullopt);
  ASSERT_GE(packs.size(), 3u);
  std::set<std::string> roles, uses;
  // Points into packs, so that list must live until the kit has been loaded.
  const Pack* drums = nullptr;
  for (const auto& l : packs) {
    ASSERT_TRUE(l.result.ok()) << l.folder << ": " << l.result.error();
    // the licence is named by its SPDX expression, which the licences page shows in a row head
    EXPECT_EQ(l.pack()->licence, "MIT");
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
  // Loads the pack's first instrument, so the drum kit has to come first in its pack.
  auto kit = load_instrument_samples(*drums, 0);
  ASSERT_TRUE(kit.ok()) << kit.error();
  // Checked before the loop below dereferences it, since a melodic instrument has no kit.
  ASSERT_TRUE((*kit)->kit);
  for (const auto& beat : engine::shipped_beats())
    for (const auto& hit : beat.hits)
      EXPECT_TRUE((*(*kit)->kit)[hit.key].plays) << "the beats play key " << int(hit.key);
  for (const auto& s : (*kit)->samples) {
    EXPECT_EQ(s.rate, 44100u);
    // 1000 frames are about 23 ms at this rate, so an empty or cut-off render fails here.
    EXPECT_GT(s.frames.size(), 1000u);
  }
}

// Every shipped instrument, loaded as the application loads it.
struct ShippedInstrument {
  std::string name;
  // Shared ownership keeps the samples alive for each test that plays them.
  std::shared_ptr<const LoadedInstrument> loaded;
};

// Loaded once for the tests that play them.
const std::vector<ShippedInstrument>& shipped_instruments() {
  // The static is filled on the first call, so a load failure is reported in whichever test asks
  // first. Later calls return the same list.
  static const std::vector<ShippedInstrument> all = [] {
    std::vector<ShippedInstrument> out;
    const std::filesystem::path shipped = QUAV_SHIPPED_PACKS;
    // The empty list is what the callers take as their sign to skip.
    if (!std::filesystem::exists(shipped / ".built")) return out;
    for (const auto& l : list_packs(shipped, std::nullopt)) {
      // Packs that did not read are passed over here; ReadLoadAndCoverTheDrumBeats fails on them.
      if (!l.pack()) continue;
      for (std::size_t i = 0; i < l.pack()->instruments.size(); ++i) {
        auto loaded = load_instrument_samples(*l.pack(), i);
        EXPECT_TRUE(loaded.ok()) << l.folder << ": " << loaded.error();
        if (loaded.ok()) out.push_back({l.pack()->instruments[i].name, *loaded});
      }
    }
    return out;
  }();
  return all;
}

constexpr std::uint32_t kRate = 44100;

// The floor of 1e-12 makes silence -240 dB instead of minus infinity, so differences between
// levels stay finite.
double db(double x) { return 20 * std::log10(std::max(x, 1e-12)); }

// RMS of `frames` frames from `from`, in dB.
double level(const std::vector<float>& x, std::size_t from, std::size_t frames) {
  double sum = 0;
  // A window that runs past the end is cut short, but the sum is still divided by the full frame
  // count, so the missing part counts as silence.
  const std::size_t end = std::min(x.size(), from + frames);
  for (std::size_t i = from; i < end; ++i) sum += static_cast<double>(x[i]) * x[i];
  return db(std::sqrt(sum / static_cast<double>(std::max<std::size_t>(frames, 1))));
}

// The keys worth playing: each sampled pitch (melodic) or each key the kit plays.
std::vector<std::uint8_t> played_keys(const LoadedInstrument& in) {
  // The set drops pitches shared by several regions and sorts the rest, so the first key returned
  // is the lowest.
  std::set<std::uint8_t> keys;
  if (in.kit) {
    for (int k = 0; k < 128; ++k)
      if ((*in.kit)[k].plays) keys.insert(static_cast<std::uint8_t>(k));
  } else {
    for (const auto& r : in.regions) keys.insert(r.pitch_center);
  }
  return {keys.begin(), keys.end()};
}

// A note through the real sampler: held for `held` frames, then `after` frames more.
std::vector<float> play(sampler::testing::Rig& rig, std::uint8_t key, std::uint8_t velocity, std::size_t held,
                        std::size_t after) {
  // Stops the previous note and throws away 20 ms of output (882 frames), so that its tail does
  // not leak into the new recording.
  rig.sampler->stop_all();
  rig.run(kRate / 50);
  // 0x90 is the MIDI note-on status and 0x80 below is note-off. Index held of the result is
  // therefore the first frame after the release.
  rig.sampler->message(0, 0x90, key, velocity);
  std::vector<float> out = rig.run(held);
  rig.sampler->message(0, 0x80, key, 0);
  const std::vector<float> tail = rig.run(after);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

TEST(ShippedPacks, EveryInstrumentGrowsLouderWithEveryVelocityStep) {
  const auto& instruments = shipped_instruments();
  if (instruments.empty()) GTEST_SKIP() << "the build has not rendered " << QUAV_SHIPPED_PACKS;
  constexpr std::size_t kAttack = kRate / 10;  // the level is the first 100 ms's
  for (const auto& in : instruments) {
    // One rig serves all the keys of an instrument, which works because play clears the sampler
    // before each note.
    sampler::testing::Rig rig({in.loaded}, kRate);
    for (std::uint8_t key : played_keys(*in.loaded)) {
      // Velocity 0 is never played. Its -300 lies below the -240 dB floor, so it cannot turn up as
      // the loudest.
      std::vector<double> levels(128, -300);
      for (int v = 1; v <= 127; ++v)
        levels[v] = level(play(rig, key, static_cast<std::uint8_t>(v), kAttack, 0), 0, kAttack);
      // Finds the step with the smallest gain, so a key reports one failure naming its worst step
      // instead of up to 126.
      int worst = 1;
      for (int v = 1; v < 127; ++v)
        if (levels[v + 1] - levels[v] < levels[worst + 1] - levels[worst]) worst = v;
      // A loss of less than 0.1 dB is tolerated from one velocity to the next.
      EXPECT_GT(levels[worst + 1] - levels[worst], -0.1)
          << in.name << " key " << int{key} << ": velocity " << worst << " -> " << worst + 1 << " changes the level by "
          << levels[worst + 1] - levels[worst] << " dB";
      // max_element returns the first of equal maxima, so 127 has to be strictly louder than all
      // the lower velocities.
      const auto loudest = std::max_element(levels.begin(), levels.end()) - levels.begin();
      EXPECT_EQ(loudest, 127) << in.name << " key " << int{key} << ": velocity " << loudest << " is "
                              << levels[loudest] - levels[127] << " dB louder than 127";
    }
  }
}

TEST(ShippedPacks, AHeldLowNoteRingsOnAndEndsWithItsRelease) {
  const auto& instruments = shipped_instruments();
  if (instruments.empty()) GTEST_SKIP() << "the build has not rendered " << QUAV_SHIPPED_PACKS;
  // The windows are 50 ms, or 2205 frames, and the key is held for 4 s.
  constexpr std::size_t kWindow = kRate / 20, kHeld = 4 * kRate;
  const auto at = [&](double seconds) { return static_cast<std::size_t>(seconds * kRate); };
  int melodic = 0;
  for (const auto& in : instruments) {
    if (in.loaded->kit) continue;
    ++melodic;
    sampler::testing::Rig rig({in.loaded}, kRate);
    // The keys are sorted, so this is the lowest one.
    const std::uint8_t key = played_keys(*in.loaded).front();
    const auto out = play(rig, key, 100, kHeld, kRate);
    const double attack = level(out, 0, kWindow);
    EXPECT_GT(level(out, at(3.5), kWindow), attack - 40) << in.name << " key " << int{key} << " has died by 3.5 s";
    // The natural decay never drops by much from one 50 ms to the next while the key is held.
    double steepest = 0;
    std::size_t where = 0;
    // Starts 0.2 s in, past the attack, and the bound keeps both windows before the note-off, so
    // the release is not mistaken for a sudden drop.
    for (std::size_t i = at(0.2); i + 2 * kWindow <= kHeld; i += kWindow) {
      const double drop = level(out, i + kWindow, kWindow) - level(out, i, kWindow);
      // drop is negative when the level falls, so the lowest value is the steepest. where marks
      // the start of the quieter window.
      if (drop < steepest) std::tie(steepest, where) = std::pair(drop, i + kWindow);
    }
    EXPECT_GT(steepest, -6) << in.name << " key " << int{key} << " falls " << -steepest << " dB in 50 ms at "
                            << where * 1000 / kRate << " ms";
    // After the key is let go: the release fades it, rather than a cut, and then it is gone.
    const double before = level(out, kHeld - kWindow, kWindow);
    EXPECT_GT(level(out, kHeld + at(0.1), kWindow), before - 12) << in.name << " stops at its note-off";
    // play renders a full second after the note-off, so this window, from 0.6 to 0.65 s, is real
    // output and not the silence that level assumes past the end.
    EXPECT_LT(level(out, kHeld + at(0.6), kWindow), -100) << in.name << " rings on after its release";
  }
  // Keeps the test from passing when the loop found too few melodic instruments to check.
  EXPECT_GE(melodic, 3);
}

TEST(ShippedPacks, NoSampleEndsAtAnAudibleLevel) {
  const auto& instruments = shipped_instruments();
  if (instruments.empty()) GTEST_SKIP() << "the build has not rendered " << QUAV_SHIPPED_PACKS;
  constexpr std::size_t kEnd = kRate / 200;  // the last 5 ms
  for (const auto& in : instruments)
    for (const auto& r : in.loaded->regions) {
      const auto& frames = in.loaded->samples[r.sample].frames;
      // Guards the subtraction below, which would wrap around in unsigned arithmetic for a shorter
      // sample.
      ASSERT_GT(frames.size(), kEnd);
      int peak = 0;
      for (std::size_t i = frames.size() - kEnd; i < frames.size(); ++i)
        peak = std::max(peak, std::abs(int{frames[i]}));
      // With full scale at 32768, a peak of 32 is -60.2 dB and passes, while 33 is -59.9 dB and
      // fails. A silent ending gives -240 through the floor in db.
      EXPECT_LT(db(peak / 32768.0), -60) << in.name << " key " << int{r.pitch_center} << " velocities "
                                         << int{r.velocity_lo} << ".." << int{r.velocity_hi} << ": its sample ends at "
                                         << db(peak / 32768.0) << " dBFS";
    }
}

}  // namespace
}  // namespace quav::packs
