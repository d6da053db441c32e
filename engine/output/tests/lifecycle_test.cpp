// The output stream's life on the null backend: opening on the saved choice, choosing,
// losing devices, faults, buffer sizes and rate changes.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/output/tests/support.hpp"

namespace quav::engine::output {
namespace {

using testing::device;
using testing::Rig;

// Two devices share the name Speakers, so only their ids tell them apart. The microphone has
// output set to false and drops out of the list, and the device whose name was cleared is listed
// with its id as its name.
TEST(Devices, ListsOnlyOutputsKeepsSameNamesApartAndFallsBackToTheId) {
  audio_io::NullBackend b(audio_io::NullBackend::Options{false, {}});
  auto a = device("a");
  a.info.name = "Speakers";
  auto c = device("c");
  c.info.name = "Speakers";
  auto mic = device("mic");
  mic.info.output = false;
  mic.info.input = true;
  auto unnamed = device("unnamed");
  b.add_device(a);
  b.add_device(mic);
  b.add_device(c);
  b.add_device(unnamed);
  b.update_device("null:unnamed", [](audio_io::NullDevice& d) { d.info.name.clear(); });
  EXPECT_EQ(list_output_devices(b),
            (std::vector<DeviceId>{{"null:a", "Speakers"}, {"null:c", "Speakers"}, {"null:unnamed", "null:unnamed"}}));

  // The default is used only when it is also listed as an output.
  EXPECT_EQ(find_output_device(b, DeviceId{"null:gone", "Gone"}), std::nullopt);
  // The default now points at a device that is not an output, so a lookup with nothing chosen
  // finds nothing rather than the microphone.
  b.set_default("null:mic");
  EXPECT_EQ(find_output_device(b, std::nullopt), std::nullopt);
  b.set_default("null:c");
  EXPECT_EQ(find_output_device(b, DeviceId{"null:gone", "Gone"}), (DeviceId{"null:c", "Speakers"}));
  // Matching goes by id alone: the differing saved name does not matter, and the result carries
  // the name the backend lists now.
  EXPECT_EQ(find_output_device(b, DeviceId{"null:a", "Some other name"}), (DeviceId{"null:a", "Speakers"}));

  // A failed enumeration looks like an empty list to callers, and even the default set above is
  // then not found.
  b.fail_enumeration(true);
  EXPECT_TRUE(list_output_devices(b).empty());
  EXPECT_EQ(find_output_device(b, std::nullopt), std::nullopt);
}

TEST(OpenOutput, FollowsTheSavedChoiceOrTheDefault) {
  struct Case {
    const char* saved;
    const char* in_use;
    std::optional<std::string> missing;
  };
  // In order: a connected choice, a choice that is gone, no choice, and text that does not parse.
  // Only the second sets missing; the unreadable text behaves like no choice at all.
  const Case cases[] = {
      {R"({"device":{"id":"null:usb","name":"USB"},"bufferFrames":128})", "null:usb", std::nullopt},
      {R"({"device":{"id":"null:gone","name":"Gone"},"bufferFrames":128})", "null:desk", "null:gone"},
      {R"({"device":null})", "null:desk", std::nullopt},
      {"garbage", "null:desk", std::nullopt},
  };
  for (const Case& c : cases) {
    // A new rig for each case keeps the saved text and the open stream of one case out of the
    // next.
    Rig rig;
    rig.backend->add_device(device("desk"));
    rig.backend->add_device(device("usb"));
    rig.backend->set_default("desk");
    rig.save(c.saved);
    ASSERT_TRUE(rig.open().ok()) << c.saved;
    EXPECT_EQ(rig.in_use(), c.in_use) << c.saved;
    auto snap = rig.audio->snapshot();
    EXPECT_EQ(snap.missing ? std::optional<std::string>(snap.missing->id) : std::nullopt, c.missing) << c.saved;
    EXPECT_EQ(snap.sample_rate, 48000u);
    EXPECT_TRUE(snap.buffer_choices.empty());
    // The device offers no sizes, so the saved 128 is not applied and the stream runs at 480
    // frames, which is 10 ms at 48 kHz.
    EXPECT_EQ(snap.buffer_frames, 480u);
  }
}

// The first block has no device to open; the second has a default device that takes only i16 and
// does not convert from float. Both must fail with a text that can be shown as it is.
TEST(OpenOutput, FailsClearlyWithoutADeviceOrWithAnUnconvertibleFormat) {
  {
    Rig rig;
    auto r = rig.open();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "no output device");
    EXPECT_EQ(open_failure_text(r.error()), "no audio output could be opened: no output device");
  }
  {
    Rig rig;
    auto d = device("old");
    d.format.format = audio_io::SampleFormat::I16;
    d.format.converts_float = false;
    rig.backend->add_device(d);
    rig.backend->set_default("old");
    auto r = rig.open();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "unsupported sample format i16");
    // The refusal must not leave a stream open behind it.
    EXPECT_EQ(rig.backend->open_streams(), 0u);
  }
}

// The device has the same i16 format as the refused one above, but converts_float keeps the value
// device() gives it, and that alone decides whether opening succeeds.
TEST(OpenOutput, ASixteenBitDeviceThatConvertsStillGetsAFloatStream) {
  Rig rig;
  auto d = device("sink");
  d.format.format = audio_io::SampleFormat::I16;
  rig.backend->add_device(d);
  rig.backend->set_default("sink");
  ASSERT_TRUE(rig.open().ok());
  EXPECT_EQ(rig.in_use(), "null:sink");
}

// The saved device is listed but refuses to open, so opening as a whole succeeds on the default
// and the failure is handed over as a notice.
TEST(OpenOutput, AChosenDeviceThatWillNotOpenFallsBackToTheDefaultWithANotice) {
  Rig rig;
  rig.backend->add_device(device("desk"));
  auto broken = device("broken");
  broken.open_error = "Failed to initialize audio client: busy";
  rig.backend->add_device(broken);
  rig.backend->set_default("desk");
  rig.save(R"({"device":{"id":"null:broken","name":"Broken"},"bufferFrames":128})");
  ASSERT_TRUE(rig.open().ok());
  EXPECT_EQ(rig.in_use(), "null:desk");
  ASSERT_EQ(rig.open_notices.size(), 1u);
  EXPECT_EQ(rig.open_notices[0].kind, NoticeKind::OpenFailed);
  EXPECT_EQ(rig.open_notices[0].text(),
            "the output broken speakers could not be opened: Failed to initialize audio client: busy");
  // missing also covers a device that is listed but could not be opened.
  EXPECT_EQ(rig.audio->snapshot().missing->id, "null:broken");
  using L = audio_io::LogLevel;
  // One device appears under two names here: the failure line uses the listed name, broken
  // speakers, and the not-connected line uses the name in the saved choice, Broken.
  EXPECT_EQ(opened_log_lines(rig.audio->snapshot(), rig.open_notices),
            (std::vector<LogLine>{
                {L::Warn, "the output broken speakers could not be opened: Failed to initialize audio client: busy"},
                {L::Warn, "the chosen output Broken is not connected"},
                {L::Info, "audio output desk speakers \u00b7 48000 Hz \u00b7 buffer 480"}}));

  // The same when chosen while running; the choice is kept for when it works again.
  auto change = rig.audio->choose_device(DeviceId{"null:broken", "Broken"});
  EXPECT_EQ(rig.in_use(), "null:desk");
  ASSERT_FALSE(change.notices.empty());
  EXPECT_EQ(change.notices[0].kind, NoticeKind::OpenFailed);
  EXPECT_EQ(change.status.chosen->id, "null:broken");
  EXPECT_EQ(chosen_log_lines(change).back().text, "audio output desk speakers \u00b7 48000 Hz \u00b7 buffer 480");
}

// The steps share one rig and build on each other: desk, desk again, usb, a device that is gone,
// then no choice. A notice is expected only when the device in use changes.
TEST(ChooseOutput, RestartsOnTheSameDeviceWithoutAMoveAndMovesToTheDefaultForAMissingOne) {
  Rig rig;
  rig.backend->add_device(device("desk"));
  rig.backend->add_device(device("usb"));
  rig.backend->set_default("desk");
  ASSERT_TRUE(rig.open().ok());

  auto same = rig.audio->choose_device(DeviceId{"null:desk", "Desk"});
  EXPECT_TRUE(same.notices.empty());
  // Choosing the same device still restarts the stream; a count of 2 would mean the old one was
  // left open.
  EXPECT_EQ(rig.backend->open_streams(), 1u);

  auto usb = rig.audio->choose_device(DeviceId{"null:usb", "USB"});
  ASSERT_EQ(usb.notices.size(), 1u);
  EXPECT_EQ(usb.notices[0].kind, NoticeKind::MovedTo);
  EXPECT_EQ(usb.notices[0].device.id, "null:usb");

  auto gone = rig.audio->choose_device(DeviceId{"null:gone", "Gone"});
  // The stream was on usb, so falling back to desk is a real move, and the notice names where the
  // sound went rather than the device that was asked for.
  ASSERT_EQ(gone.notices.size(), 1u);
  EXPECT_EQ(gone.notices[0].text(), "audio output moved to desk speakers");
  EXPECT_EQ(gone.status.in_use->id, "null:desk");
  EXPECT_EQ(gone.status.missing->id, "null:gone");
  // The choice is saved although its device is absent, so that it can be used once the device is
  // back.
  EXPECT_EQ(read_saved_output(rig.saved_path()).device, (DeviceId{"null:gone", "Gone"}));

  auto back = rig.audio->choose_device(std::nullopt);
  EXPECT_FALSE(back.status.chosen);
  EXPECT_FALSE(back.status.missing);
  // No size was picked in this test, so the file holds the default of 128 frames.
  EXPECT_EQ(read_saved_output(rig.saved_path()), (SavedOutput{std::nullopt, 128}));
}

// Choosing with nothing connected is not an error: the choice is kept and reported as both chosen
// and missing, while the stream is stopped.
TEST(ChooseOutput, WithNoDeviceAtAllStopsAndReportsNothingInUse) {
  Rig rig;
  rig.backend->add_device(device("desk"));
  rig.backend->set_default("desk");
  ASSERT_TRUE(rig.open().ok());
  rig.backend->remove_device("null:desk");
  auto c = rig.audio->choose_device(DeviceId{"null:desk", "Desk"});
  // Comparing the dumped text also pins the key order, the explicit nulls and the zero rate that
  // the front end receives when nothing is in use.
  EXPECT_EQ(
      output_status_json(c.status).dump(),
      R"({"devices":[],"chosen":{"id":"null:desk","name":"Desk"},"inUse":null,"missing":{"id":"null:desk","name":"Desk"},)"
      R"("sampleRate":0,"bufferFrames":null,"bufferChoices":[],"latencyMs":0.0})");
  EXPECT_EQ(rig.backend->open_streams(), 0u);
}

TEST(BufferSize, AppliesAnOfferedSizeAndFallsBackToTheSystemsForOthers) {
  struct Case {
    std::uint32_t chosen;
    std::uint32_t stream_frames;
    bool notice;
  };
  // The device offers 256 and 512, so those two are applied. Neither 128 nor 3 is offered and both
  // run at the device's 480, but only 3 raises a notice; 128 is also the size saved when none was
  // picked.
  for (const Case c : {Case{256, 256, false}, Case{512, 512, false}, Case{128, 480, false}, Case{3, 480, true}}) {
    Rig rig;
    auto d = device("desk");
    d.buffer_choices = {256, 512};
    rig.backend->add_device(d);
    rig.backend->set_default("desk");
    ASSERT_TRUE(rig.open().ok());
    auto change = rig.audio->choose_latency(c.chosen);
    EXPECT_EQ(change.status.buffer_frames, c.stream_frames) << c.chosen;
    EXPECT_EQ(change.status.buffer_choices, (std::vector<std::uint32_t>{256, 512}));
    EXPECT_EQ(change.status.in_use->id, "null:desk");
    const bool noticed = !change.notices.empty() && change.notices[0].kind == NoticeKind::BufferNotTaken;
    EXPECT_EQ(noticed, c.notice) << c.chosen;
    // The file keeps the size that was asked for, even where the stream runs at another: after
    // choosing 3 it holds 3 while the stream uses 480.
    EXPECT_EQ(read_saved_output(rig.saved_path()).buffer_frames, c.chosen);
  }
}

TEST(BufferSize, ASavedSizeIsKeptButNotForcedOnADeviceWithoutChoices) {
  Rig rig;
  rig.backend->add_device(device("desk"));
  rig.backend->set_default("desk");
  rig.save(R"({"device":null,"bufferFrames":64})");
  ASSERT_TRUE(rig.open().ok());
  EXPECT_TRUE(rig.open_notices.empty());
  EXPECT_EQ(rig.audio->snapshot().buffer_frames, 480u);
  // An empty request shows that the size was left to the device, not that 64 was asked for and
  // turned down.
  EXPECT_FALSE(rig.backend->last_config()->buffer_frames);
}

// An underrun is counted and nothing more, since the stream goes on by itself. A server failure
// and a removed device both set stream_flag to 2 and wake the watcher, as both need a restart.
TEST(StreamErrors, UnderrunsOnlyCountWhileLossRaisesTheFlagAndWakesTheWatcher) {
  Rig rig;
  rig.backend->add_device(device("desk"));
  rig.backend->set_default("desk");
  ASSERT_TRUE(rig.open().ok());
  auto extras = rig.audio->controller().extras();
  auto wake = rig.audio->wake();

  rig.backend->inject_error("null:desk", audio_io::StreamErrorKind::Underrun);
  EXPECT_EQ(extras->underruns.load(), 1u);
  EXPECT_EQ(extras->stream_flag.load(), 0);
  EXPECT_FALSE(wake->flag);

  rig.backend->inject_error("null:desk", audio_io::StreamErrorKind::ServerFailure);
  EXPECT_EQ(extras->other_errors.load(), 1u);
  EXPECT_EQ(extras->stream_flag.load(), 2);
  EXPECT_TRUE(wake->flag);

  // stream_flag is still 2 from the failure before, so resetting the wake flag is what makes the
  // report of the removal visible.
  wake->flag = false;
  rig.backend->remove_device("null:desk");
  EXPECT_EQ(extras->stream_flag.load(), 2);
  EXPECT_TRUE(wake->flag);
  // A lost device is not counted among the other errors, so the count stays at 1.
  EXPECT_EQ(extras->other_errors.load(), 1u);
}

TEST(Priority, ARefusedRealTimePriorityIsLoggedOnceAndIsNoStreamError) {
  // With pacing on, the backend runs periods by itself, so the test waits for them instead of
  // calling step.
  Rig rig(/*paced=*/true);
  audio_io::refuse_render_priority_for_tests(true);
  rig.backend->add_device(device("desk"));
  rig.backend->add_device(device("usb"));
  rig.backend->set_default("desk");
  ASSERT_TRUE(rig.open().ok());
  ASSERT_TRUE(rig.backend->wait_periods(2));
  (void)rig.audio->choose_device(DeviceId{"null:usb", "USB"});
  // Waiting two periods past the present count lets the stream on usb run, so that a second log
  // line would have been written by the time lines are counted.
  ASSERT_TRUE(rig.backend->wait_periods(rig.backend->periods() + 2));
  audio_io::refuse_render_priority_for_tests(false);
  int lines = 0;
  for (const auto& t : rig.captured.log_texts()) lines += t.find("real-time priority refused") != std::string::npos;
  EXPECT_EQ(lines, 1);
  auto extras = rig.audio->controller().extras();
  EXPECT_EQ(extras->other_errors.load(), 0u);
  EXPECT_EQ(extras->stream_flag.load(), 0);
}

// Moves a playing piece from a 48 kHz device to a 44.1 kHz one, then checks the pause that is
// reported and the position after playing on.
TEST(Restart, StartingWhilePlayingPausesWithTheSilenceAndTheFirstStartDoesNot) {
  Rig rig;
  rig.backend->add_device(device("desk"));
  rig.backend->add_device(device("usb", 44100));
  rig.backend->set_default("desk");
  ASSERT_TRUE(rig.open().ok());
  auto first = rig.anchors();
  for (const auto& a : first) EXPECT_EQ(a.gapMs, 0.0);

  ASSERT_TRUE(rig.audio->send(EngineCommand::load_piece(testing::empty_piece(60))).ok());
  ASSERT_TRUE(rig.audio->send(EngineCommand::play()).ok());
  // 20 periods of 480 frames are 9600 frames, or 200 ms at 48 kHz, which is the scoreMs expected
  // at the pause.
  rig.backend->step(20);  // 0.2 s at 48 kHz
  (void)rig.anchors();
  // The gap is measured in real time, which step does not advance, so the test has to sleep.
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  (void)rig.audio->choose_device(DeviceId{"null:usb", "USB"});
  auto anchors = rig.anchors();
  ASSERT_FALSE(anchors.empty());
  const PositionAnchor& pause = anchors.front();
  EXPECT_TRUE(pause.jump);
  EXPECT_FALSE(pause.playing);
  // About 120 ms of silence, less the 10 ms buffer that was still playing.
  EXPECT_GE(pause.gapMs, 100.0);
  // The sleep may run long on a loaded machine, hence the wide upper limit; the lower one leaves
  // 10 ms below the expected 110.
  EXPECT_LT(pause.gapMs, 1000.0);
  EXPECT_NEAR(pause.scoreMs, 200.0, 0.5);

  // The position survives the move to 44.1 kHz and runs on at the new rate.
  EXPECT_EQ(rig.state().sample_rate, 44100u);
  ASSERT_TRUE(rig.audio->send(EngineCommand::play()).ok());
  rig.backend->step(10);  // 4800 frames at 44.1 kHz
  // The position is anchor_second plus the frames since anchor_frame divided by the rate: 0.2 +
  // 4800 / 44100, about 0.3088 s. Had the 9600 frames already played been read at the new rate
  // without rescaling, the first part would be about 0.2177 s instead of 0.2.
  EXPECT_NEAR(rig.state().anchor_second + (rig.state().frame_counter - rig.state().anchor_frame) / 44100.0,
              0.2 + 4800.0 / 44100.0, 1e-6);
}

// No watcher runs here; the test calls restart_output itself, holding the output lock, with the
// lost device as argument. That device's name goes into the notice.
TEST(Restart, ALostDeviceFallsBackToTheDefaultAndPauses) {
  Rig rig;
  rig.backend->add_device(device("desk"));
  rig.backend->add_device(device("usb"));
  rig.backend->set_default("desk");
  rig.save(R"({"device":{"id":"null:usb","name":"USB"},"bufferFrames":128})");
  ASSERT_TRUE(rig.open().ok());
  ASSERT_TRUE(rig.audio->send(EngineCommand::load_piece(testing::empty_piece(60))).ok());
  ASSERT_TRUE(rig.audio->send(EngineCommand::play()).ok());
  rig.backend->step(5);
  EXPECT_TRUE(rig.state().playing);
  rig.backend->remove_device("null:usb");
  OutputNotice n;
  {
    std::lock_guard lock(rig.audio->output_lock());
    n = rig.audio->controller().restart_output(DeviceId{"null:usb", "usb speakers"});
  }
  EXPECT_EQ(n.text(), "audio output lost: usb speakers");
  // No period is stepped after the restart, so the pause has to be in the engine state already
  // when restart_output returns.
  EXPECT_FALSE(rig.state().playing);
  EXPECT_EQ(rig.in_use(), "null:desk");
  // Losing the device leaves the choice alone, so chosen still names usb while desk is in use.
  EXPECT_EQ(rig.audio->status().chosen->id, "null:usb");
}

// A command prepared for one rate must not reach an engine running at another. On a refusal the
// out parameter tells the caller the rate to prepare for, here 48000, or 0 when there is no
// output; it may be left out.
TEST(PushForRate, QueuesOnlyAtTheRunningRate) {
  Rig rig;
  rig.backend->add_device(device("desk"));
  rig.backend->set_default("desk");
  ASSERT_TRUE(rig.open().ok());
  std::uint32_t now = 0;
  EXPECT_EQ(rig.audio->push_for_rate(44100, EngineCommand::play(), &now), AudioOutput::PushOutcome::RateChanged);
  EXPECT_EQ(now, 48000u);
  EXPECT_EQ(rig.audio->push_for_rate(48000, EngineCommand::play()), AudioOutput::PushOutcome::Pushed);
  {
    std::lock_guard lock(rig.audio->output_lock());
    rig.audio->controller().stop_output();
  }
  EXPECT_EQ(rig.audio->push_for_rate(48000, EngineCommand::play(), &now), AudioOutput::PushOutcome::NoOutput);
  EXPECT_EQ(now, 0u);
}

}  // namespace
}  // namespace quav::engine::output
