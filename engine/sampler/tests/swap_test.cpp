// A tone change while a note sounds: the sounds loader builds a sampler with the new tone and
// the engine swaps it in with its sampler command.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/engine_state.hpp"
#include "engine/offline.hpp"
#include "engine/sampler/tests/fixtures.hpp"

namespace quav::sampler {
namespace {

using namespace testing;

constexpr std::size_t kSwapFrame = 9600;

// A held 218 Hz sine (220-frame period) that loops for as long as the note lasts.
std::shared_ptr<const SamplerInstrument> looping_sine() {
  SamplerRegion r = region();
  r.loop_on = 1;
  r.loop_start = 0;
  r.loop_end = 220 * 200;
  return instrument({r}, {sine_sample(220 * 201, 220.0)});
}

StripEntries strip_with(std::uint8_t channel, bool has_tone, float output_db) {
  StripEntries e;
  if (!has_tone) return e;
  tone::PreparedTone t;
  t.output_db = output_db;
  t.reverb_mix = 0.3f;
  t.reverb_size = 0.5f;
  auto chain = tone::build_tone(std::make_shared<const tone::PreparedTone>(t), 48000);
  if (!chain.ok())
    ADD_FAILURE() << chain.error();
  else
    e.emplace_back(channel, std::move(*chain));
  return e;
}

// Largest change from one frame to the next on the left channel, over [from, to).
float largest_step(const std::vector<float>& audio, std::size_t from, std::size_t to) {
  float m = 0;
  for (std::size_t f = std::max<std::size_t>(from, 1); f < to && 2 * f < audio.size(); ++f)
    m = std::max(m, std::fabs(audio[2 * f] - audio[2 * (f - 1)]));
  return m;
}

float loudest(const std::vector<float>& audio, std::size_t from, std::size_t to) {
  float m = 0;
  for (std::size_t i = 2 * from; i < 2 * to && i < audio.size(); ++i) m = std::max(m, std::fabs(audio[i]));
  return m;
}

// The outgoing sampler fades its voices, strips and reverb out over 4 ms while the new one
// takes over, so the held note ends without a step and nothing of it is left afterwards.
TEST(ToneSwap, ReplacingTheSamplerWhileANoteRingsDoesNotClick) {
  for (bool kit : {false, true}) {
    for (bool has_tone : {true, false}) {
      SCOPED_TRACE(std::string(kit ? "kit" : "sampler") + (has_tone ? ", through a tone chain" : ", mixed directly"));
      const std::uint8_t channel = kit ? 0 : 63;
      auto make = [&](float output_db) {
        auto sm = new_sampler({looping_sine()}, strip_with(channel, has_tone, output_db), 48000);
        return kit ? engine::EngineCommand::set_kit(std::move(sm)) : engine::EngineCommand::set_sampler(std::move(sm));
      };
      engine::OfflineRenderer r{48000, 2};
      (void)r.push(make(0));
      r.period(480);
      if (kit) {
        r.state().kit->message(0, 0x90, 60, 100);
      } else {
        auto a = std::make_unique<engine::Audition>();
        a->count = 1;
        a->events[0] = engine::AuditionEvent{0, 0, 0, 60, 100, 0};
        a->on_sampler = 1;
        (void)r.push(engine::EngineCommand::start_audition(std::move(a)));
      }
      r.audio.clear();
      r.render(kSwapFrame, 480);
      auto next = make(-6);
      const void* incoming = next.object.get<void>();
      (void)r.push(std::move(next));
      r.render(4800, 480);
      r.collect();

      const float steady = largest_step(r.audio, kSwapFrame - 2400, kSwapFrame);
      ASSERT_GT(steady, 0.01f) << "the note sounds before the swap";
      EXPECT_LE(largest_step(r.audio, kSwapFrame, kSwapFrame + 480), 1.5f * steady);
      EXPECT_LT(loudest(r.audio, kSwapFrame + 480, kSwapFrame + 4800), 1e-4f) << "the old note is gone";
      engine::EngineState& s = r.state();
      EXPECT_EQ(static_cast<const void*>(kit ? s.kit.get() : s.sampler.get()), incoming);
      EXPECT_FALSE(s.outgoing_sampler.sampler || s.outgoing_kit.sampler) << "the old one was retired";
    }
  }
}

}  // namespace
}  // namespace quav::sampler
