// The window-state saver against a host: one save per still period, on the main thread.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/window/window.hpp"
#include "shell/fake_host.hpp"

namespace quav::app {
namespace {

using namespace std::chrono_literals;

// Saves the host has been asked for, once `wait` has passed and the posted tasks have run.
std::size_t saves_after(shell::FakeHost& host, std::chrono::milliseconds wait) {
  std::this_thread::sleep_for(wait);
  host.run_until_idle();
  return host.window_state_saves().size();
}

TEST(WindowStateSaver, MovesCloserThanTheQuietPeriodMakeOneSaveFartherMakeTwo) {
  // The quiet period is scaled down; the gaps keep their ratio to it (0.4 s and 0.6 s to 0.5 s),
  // with room for a busy machine on the near side of each.
  constexpr auto quiet = 200ms;
  struct Case {
    std::chrono::milliseconds gap;
    std::size_t saves;
  } cases[] = {{40ms, 1}, {600ms, 2}};
  for (const auto& c : cases) {
    shell::FakeHost host;
    auto saver = start_window_state_saver(host, quiet);
    saver->notify();
    std::this_thread::sleep_for(c.gap);
    saver->notify();
    EXPECT_EQ(saves_after(host, quiet * 4), c.saves) << c.gap.count() << " ms apart";
    for (auto flags : host.window_state_saves()) EXPECT_EQ(flags, 39u);
  }
}

TEST(WindowStateSaver, NothingMovedNothingSaved) {
  shell::FakeHost host;
  auto saver = start_window_state_saver(host, 20ms);
  EXPECT_EQ(saves_after(host, 200ms), 0u);
}

TEST(WindowStateSaver, ADroppedSaverStillSavesTheMoveItWasWaitingOn) {
  shell::FakeHost host;
  {
    auto saver = start_window_state_saver(host, std::chrono::milliseconds(10'000));
    saver->notify();
    std::this_thread::sleep_for(50ms);  // the thread is inside its quiet period
  }                                     // closing the channel ends the wait early and joins the thread
  host.run_until_idle();
  EXPECT_EQ(host.window_state_saves(), std::vector<std::uint32_t>{39});
}

TEST(WindowStateSaver, TheSaveItselfRunsOnTheMainThread) {
  shell::FakeHost host;
  auto saver = start_window_state_saver(host, 10ms);
  saver->notify();
  std::this_thread::sleep_for(200ms);
  // Posted, not yet carried out: only the main loop's turn does the save.
  EXPECT_TRUE(host.window_state_saves().empty());
  host.run_until_idle();
  EXPECT_EQ(host.window_state_saves().size(), 1u);
}

}  // namespace
}  // namespace quav::app
