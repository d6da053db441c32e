// The device watcher's passes on the null backend, and the position forwarder.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/output/forwarder.hpp"
#include "engine/output/tests/support.hpp"

namespace quav::engine::output {
namespace {

using testing::device;
using testing::Rig;
using Strings = std::vector<std::string>;

// The order in start() matters: open() needs the devices, the default and the saved file in place,
// and the watcher needs the opened output.
struct WatchRig : Rig {
  std::unique_ptr<DeviceWatcher> watcher;
  void start(const char* saved = R"({"device":null})") {
    backend->add_device(device("desk"));
    backend->add_device(device("usb"));
    backend->set_default("desk");
    save(saved);
    ASSERT_TRUE(open().ok());
    watcher = std::make_unique<DeviceWatcher>(*audio, captured.hooks());
    // Drops what opening and building the watcher reported, so a test sees only what its own
    // passes cause.
    captured.clear();
  }
};

// The saved choice is the usb device while desk is the default, so removing usb forces a fallback
// and adding it again brings the output back. Texts are compared as whole lists, which checks
// their order and that nothing else was said.
TEST(Watcher, UnpluggingTheDeviceInUseFallsBackAndTellsTheFrontEndInOrder) {
  WatchRig rig;
  rig.start(R"({"device":{"id":"null:usb","name":"USB"},"bufferFrames":128})");
  rig.backend->remove_device("null:usb");
  rig.watcher->pass();
  EXPECT_EQ(rig.captured.log_texts(), (Strings{"audio devices changed", "audio output lost: usb speakers",
                                               "audio output desk speakers \u00b7 48000 Hz \u00b7 buffer 480"}));
  // Index 1 is the "audio output lost" line, the one that has to be a warning.
  EXPECT_EQ(rig.captured.logs[1].first, audio_io::LogLevel::Warn);
  // The notice that the device is lost comes before the new output status.
  EXPECT_EQ(rig.captured.event_names(), (Strings{"audio-notice", "audio-output"}));
  EXPECT_EQ(rig.captured.events[0].second, R"({"kind":"deviceLost","device":"usb speakers"})");
  EXPECT_EQ(rig.captured.notes, (Strings{"desk speakers \u00b7 48000 Hz \u00b7 buffer 480"}));
  EXPECT_EQ(rig.in_use(), "null:desk");

  // Plugged back in: the next pass returns to the chosen device.
  rig.captured.clear();
  // The fallback to desk did not replace the saved choice, so the return needs no new call to
  // choose_device.
  rig.backend->add_device(device("usb"));
  rig.watcher->pass();
  EXPECT_EQ(rig.captured.log_texts(), (Strings{"audio devices changed", "audio output moved to usb speakers",
                                               "audio output usb speakers \u00b7 48000 Hz \u00b7 buffer 480"}));
  EXPECT_EQ(rig.in_use(), "null:usb");

  // Nothing new: nothing said.
  rig.captured.clear();
  rig.watcher->pass();
  EXPECT_TRUE(rig.captured.log_texts().empty());
  EXPECT_TRUE(rig.captured.event_names().empty());
}

TEST(Watcher, FollowsANewDefaultWhenNothingIsChosen) {
  WatchRig rig;
  rig.start();
  rig.backend->set_default("usb");
  // With a null device saved, the output follows the default, and the switch is reported as a
  // single Moved.
  auto changes = rig.watcher->pass();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].kind, ChangeKind::Moved);
  EXPECT_EQ(rig.in_use(), "null:usb");
}

TEST(Watcher, AnUnrelatedDeviceOnlyChangesTheList) {
  WatchRig rig;
  rig.start();
  rig.backend->add_device(device("hdmi"));
  rig.watcher->pass();
  EXPECT_EQ(rig.captured.log_texts(), (Strings{"audio devices changed"}));
  EXPECT_EQ(rig.captured.event_names(), (Strings{"audio-output"}));
  // The output itself did not change, so no new description is noted.
  EXPECT_TRUE(rig.captured.notes.empty());
  // A renamed device is the same device: only the list changes.
  rig.captured.clear();
  // Devices are matched by id: "null:desk" stays the same, so a new name changes the list but does
  // not restart the stream.
  rig.backend->update_device("null:desk", [](audio_io::NullDevice& d) { d.info.name = "Desk (renamed)"; });
  auto changes = rig.watcher->pass();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].kind, ChangeKind::DevicesChanged);
}

TEST(Watcher, AStreamErrorWakesItAtOnceAndRestartsOnTheSameDevice) {
  WatchRig rig;
  rig.start();
  // This watcher has a 20 second interval, so a quick return can only come from the error waking
  // it. The rig's own watcher stays idle, as nothing calls its pass().
  DeviceWatcher slow(*rig.audio, rig.captured.hooks(), std::chrono::seconds(20));
  const auto t0 = std::chrono::steady_clock::now();
  std::thread fault([&] {
    // The short delay gives wait_and_pass() time to be waiting already when the error arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    rig.backend->inject_error("null:desk", audio_io::StreamErrorKind::StreamInvalidated);
  });
  auto changes = slow.wait_and_pass();
  fault.join();
  // 10 seconds lies well between the 30 ms delay and the 20 second interval, which leaves room for
  // a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].kind, ChangeKind::Restarted);
  EXPECT_EQ(rig.in_use(), "null:desk");
}

TEST(Watcher, AStreamThatCannotBeRenewedCountsAsLost) {
  WatchRig rig;
  rig.start(R"({"device":{"id":"null:usb","name":"USB"}})");
  // With open_error set, the usb stream cannot be opened again after the fault. The pass therefore
  // reports Lost and falls back to desk, where a working device would give Restarted.
  rig.backend->update_device("null:usb",
                             [](audio_io::NullDevice& d) { d.open_error = "Failed to build audio client"; });
  rig.backend->inject_error("null:usb", audio_io::StreamErrorKind::DeviceNotAvailable);
  auto changes = rig.watcher->pass();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].kind, ChangeKind::Lost);
  EXPECT_EQ(rig.in_use(), "null:desk");
  // The chosen device still fails to open: the output stays on the default, uninterrupted.
  ASSERT_TRUE(rig.audio->send(EngineCommand::load_piece(testing::empty_piece(60))).ok());
  ASSERT_TRUE(rig.audio->send(EngineCommand::play()).ok());
  rig.backend->step(2);
  // Usb is still listed and still chosen, but a pass must not try it again, since that could
  // interrupt playback. An empty result and a piece that is still playing show that nothing was
  // touched. The 60 second piece is far too long to end in these five periods.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(rig.watcher->pass().empty());
    rig.backend->step(1);
  }
  EXPECT_EQ(rig.in_use(), "null:desk");
  EXPECT_TRUE(rig.state().playing);

  // Plugged in again and working: the next pass goes back to it.
  rig.backend->remove_device("null:usb");
  // This pass lets the watcher see the list without usb, so that its return counts as a new
  // device. The device added next is a fresh one without open_error.
  EXPECT_EQ(rig.watcher->pass().size(), 1u);
  rig.backend->add_device(device("usb"));
  auto changes2 = rig.watcher->pass();
  // Two changes are reported this time, and the move to usb is the second.
  ASSERT_EQ(changes2.size(), 2u);
  EXPECT_EQ(changes2[1].kind, ChangeKind::Moved);
  EXPECT_EQ(rig.in_use(), "null:usb");
}

TEST(Watcher, AChosenDeviceThatWillNotOpenIsNotRetriedWhilePlaying) {
  WatchRig rig;
  auto broken = device("broken");
  broken.open_error = "Failed to initialize audio client";
  // Added before start(), because the output is opened in there and has to find the chosen device
  // listed but failing. The fallback to desk has therefore already happened before the first pass.
  rig.backend->add_device(broken);
  rig.start(R"({"device":{"id":"null:broken","name":"Broken"}})");
  EXPECT_EQ(rig.in_use(), "null:desk");
  ASSERT_TRUE(rig.audio->send(EngineCommand::load_piece(testing::empty_piece(60))).ok());
  ASSERT_TRUE(rig.audio->send(EngineCommand::play()).ok());
  rig.backend->step(2);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(rig.watcher->pass().empty());
    rig.backend->step(1);
  }
  EXPECT_TRUE(rig.state().playing);
  EXPECT_EQ(rig.in_use(), "null:desk");
  // Choosing it again is a new attempt, which falls back once more.
  auto change = rig.audio->choose_device(DeviceId{"null:broken", "Broken"});
  // An explicit choice does try the device again, unlike a pass, and its failure is the first
  // notice returned.
  EXPECT_EQ(change.notices.front().kind, NoticeKind::OpenFailed);
  EXPECT_EQ(rig.in_use(), "null:desk");
  // The failed attempt leaves nothing for the watcher to report or retry.
  EXPECT_TRUE(rig.watcher->pass().empty());
}

TEST(Watcher, AFailingEnumerationLosesTheDeviceAndRecoversLater) {
  WatchRig rig;
  rig.start();
  rig.backend->fail_enumeration(true);
  rig.watcher->pass();
  // When the devices cannot be listed, the output ends up with none at all, although desk was
  // never removed. Once listing works again, a single pass reopens it.
  EXPECT_EQ(rig.in_use(), std::nullopt);
  rig.backend->fail_enumeration(false);
  rig.watcher->pass();
  EXPECT_EQ(rig.in_use(), "null:desk");
}

TEST(Watcher, RunsAsAThreadUntilStopped) {
  WatchRig rig;
  rig.start();
  // Declared after the rig, so the thread is joined before the watcher and the output it uses are
  // destroyed.
  std::jthread t([&](std::stop_token st) { rig.watcher->run(st); });
  rig.backend->set_default("usb");
  // The limit only guards against a hang: the wait ends as soon as the watcher has moved.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (rig.in_use() != "null:usb" && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(rig.in_use(), "null:usb");
  // Asks run() to return; the jthread's destructor then waits for it.
  t.request_stop();
}

TEST(Forwarder, DropsAnchorsBeforeTheFirstPeriodThenTimesThemByTheClock) {
  Rig rig;
  rig.backend->add_device(device("desk"));
  rig.backend->set_default("desk");
  ASSERT_TRUE(rig.open().ok());
  std::vector<nlohmann::ordered_json> sent;
  PositionForwarder fwd(*rig.audio, [&](std::string_view e, const nlohmann::ordered_json& p) {
    EXPECT_EQ(e, "engine-anchor");
    sent.push_back(p);
  });
  // An anchor with no period run yet is lost.
  ASSERT_TRUE(rig.audio->send(EngineCommand::load_piece(testing::empty_piece(10))).ok());
  {
    // Applies the queued load under the block's lock without rendering a period, so its anchor
    // exists before the clock has anything to time it by. The lock is released before cycle(),
    // which has to find the anchor and drop it.
    rig.audio->engine().block->lock();
    drain_to_empty(rig.state());
    rig.audio->engine().block->unlock();
  }
  EXPECT_EQ(fwd.cycle(), 0u);
  EXPECT_TRUE(sent.empty());

  rig.backend->step(1);
  EXPECT_GE(fwd.cycle(), 1u);
  // cycle() counts anchors, while one call of the callback carries them together as an array. That
  // is why a count of one or more goes with exactly one payload.
  ASSERT_EQ(sent.size(), 1u);
  const auto& first = sent[0][0];
  // The ordered JSON type keeps the order of insertion, so this checks that "source" is written
  // first.
  EXPECT_EQ(first.begin().key(), "source");
  EXPECT_EQ(first["source"], "piece");
  EXPECT_EQ(first["bpm"], 0.0);
  EXPECT_EQ(first["beat"], -1);
  EXPECT_EQ(fwd.cycle(), 0u);  // nothing new, nothing sent
  EXPECT_EQ(sent.size(), 1u);
}

TEST(Forwarder, TimesAnchorsRelativeToTheClockWithoutClamping) {
  PositionAnchor a;
  a.rate = 48000;
  a.frame = 0;
  a.gapMs = 5;
  const SharedClock::Reading clock{48000, 2'000'000'000};
  // The clock says frame 48000 falls at 2,000,000,000 ns, or 2000 ms. Frame 0 is 48000 frames
  // earlier, 1000 ms at 48 kHz, and the 5 ms gap is taken off as well, giving 995 ms.
  EXPECT_DOUBLE_EQ(time_anchor(a, clock).heardAtMs, -1000.0 + 2000.0 - 5.0);
  a.frame = 96000;
  a.gapMs = 0;
  // Frame 96000 is 1000 ms past the clock's reading, and the result stays at 3000 ms instead of
  // being held at 2000.
  EXPECT_DOUBLE_EQ(time_anchor(a, clock).heardAtMs, 3000.0);
}

TEST(Forwarder, WaitsAboutFiveMilliseconds) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) PositionForwarder::wait_one_period();
  // Four waits of 5 ms make 20 ms. There is no upper limit, because a busy machine may sleep
  // longer.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(20));
}

}  // namespace
}  // namespace quav::engine::output
