// A tone change while a note sounds: the sounds loader builds a sampler with the new tone and
// the engine swaps it in with its sampler command.
#include <gtest/gtest.h>

#include <cmath>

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

StripEntries strip_with(bool has_tone, float output_db) {
  StripEntries e;
  if (!has_tone) return e;
  tone::PreparedTone t;
  t.output_db = output_db;
  t.reverb_mix = 0.3f;
  t.reverb_size = 0.5f;
  auto chain = tone::build_tone(std::make_shared<const tone::PreparedTone>(t), 48000);
  if (!chain.ok()) ADD_FAILURE() << chain.error();
  else e.emplace_back(63, std::move(*chain));
  return e;
}

// Largest change from one frame to the next on the left channel, over [from, to).
float largest_step(const std::vector<float>& audio, std::size_t from, std::size_t to) {
  float m = 0;
  for (std::size_t f = std::max<std::size_t>(from, 1); f < to && 2 * f < audio.size(); ++f)
    m = std::max(m, std::fabs(audio[2 * f] - audio[2 * (f - 1)]));
  return m;
}

// The engine retires the outgoing sampler at once, cutting whatever it was sounding in one
// frame (a step of about 0.64 against the sine's own 0.023). Enable once the engine lets the
// outgoing sampler fade out (its voices, strips and reverb) before handing it back.
TEST(ToneSwap, DISABLED_ReplacingTheSamplerWhileANoteRingsDoesNotClick) {
  for (bool has_tone : {true, false}) {
    SCOPED_TRACE(has_tone ? "through a tone chain" : "mixed directly");
    engine::OfflineRenderer r{48000, 2};
    (void)r.push(engine::EngineCommand::set_sampler(new_sampler({looping_sine()}, strip_with(has_tone, 0), 48000)));
    r.period(480);
    auto a = std::make_unique<engine::Audition>();
    a->count = 1;
    a->events[0] = engine::AuditionEvent{0, 0, 0, 60, 100, 0};
    a->on_sampler = 1;
    (void)r.push(engine::EngineCommand::start_audition(std::move(a)));
    r.audio.clear();
    r.render(kSwapFrame, 480);
    (void)r.push(engine::EngineCommand::set_sampler(new_sampler({looping_sine()}, strip_with(has_tone, -6), 48000)));
    r.render(4800, 480);

    const float steady = largest_step(r.audio, kSwapFrame - 2400, kSwapFrame);
    ASSERT_GT(steady, 0.01f) << "the note sounds before the swap";
    EXPECT_LE(largest_step(r.audio, kSwapFrame, kSwapFrame + 480), 1.5f * steady);
  }
}

}  // namespace
}  // namespace quav::sampler
