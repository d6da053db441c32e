/*
 * Opens a test output at 48000 Hz and pushes commands through an OutputLink to see its four
 * answers: wrong rate, superseded, pushed and queue full. It also checks that a wait is handed on
 * to the function given at construction.
 */
#include "packs/output_link.hpp"

#include <gtest/gtest.h>

#include "engine/output/tests/support.hpp"
#include "engine/sampler/sampler.hpp"

namespace quav::packs {
namespace {

using engine::output::testing::device;
using engine::output::testing::Rig;

engine::EngineCommand kit_command(std::uint32_t rate) {
  return engine::EngineCommand::set_kit(sampler::new_sampler({}, {}, rate));
}

TEST(OutputLink, PushesOnlyAtTheRunningRateWhileTheRequestIsCurrent) {
  Rig rig;
  rig.backend->add_device(device("sink", 48000));
  rig.backend->set_default("sink");
  ASSERT_TRUE(rig.open().ok());
  std::chrono::milliseconds waited{0};
  OutputLink link(*rig.audio, [&](std::chrono::milliseconds t) { waited = t; });
  EXPECT_EQ(link.sample_rate(), 48000u);

  std::uint32_t now = 0;
  // The command was built for 44100 and the output runs at 48000, so it is turned away and now
  // receives the running rate. A null check means there is no newer request to ask about.
  EXPECT_EQ(link.push_for_rate(44100, kit_command(44100), nullptr, &now), EngineLink::Push::RateChanged);
  EXPECT_EQ(now, 48000u);
  EXPECT_EQ(link.push_for_rate(
                48000, kit_command(48000), [] { return false; }, &now),
            EngineLink::Push::Superseded);
  EXPECT_EQ(link.push_for_rate(
                48000, kit_command(48000), [] { return true; }, &now),
            EngineLink::Push::Pushed);
  EngineLink::Push last = EngineLink::Push::Pushed;
  // The loop ends at the first push that is not accepted. A queue that took all 400 would leave
  // Pushed in last and fail the check.
  for (int i = 0; i < 400 && last == EngineLink::Push::Pushed; ++i)
    last = link.push_for_rate(48000, engine::EngineCommand::pause(), nullptr, &now);
  EXPECT_EQ(last, EngineLink::Push::QueueFull);
  link.wait_for_gm_bank(std::chrono::seconds(60));
  EXPECT_EQ(waited, std::chrono::milliseconds(60000));
}

}  // namespace
}  // namespace quav::packs
