// Tuner sessions on the null backend: the open sequence with its log lines and states, open
// failures and their once-a-second retry, stalls, format changes and stream errors, consent,
// the main window, the commands with "audio-input.json", heard time and "tuned".
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "base/test_support/temp_dir.hpp"
#include "engine/audio_io/null_backend.hpp"
#include "tuner/saved_input.hpp"
#include "tuner/tests/support.hpp"
#include "tuner/tuner.hpp"

namespace quav::tuner {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
using testing::ManualClock;
using testing::RecordingHost;

// The backend takes the bare name in set_default_input(), but the id with its "null:" prefix in
// remove_device(), update_device() and the calls that act on a stream.
audio_io::NullDevice mic(const std::string& name, std::uint32_t rate = 48000, std::uint16_t channels = 1) {
  audio_io::NullDevice d;
  d.info = audio_io::DeviceInfo{"null:" + name, name + " mic", false, true};
  // The last field is `converts_float`. An I16 device is refused while it is false and opens once
  // it is true.
  d.format = audio_io::DeviceFormat{rate, channels, audio_io::SampleFormat::F32, true};
  return d;
}

// A tuner without a thread: the test calls pass() itself, moves the clock by hand and steps the
// backend, so limits can be checked to the millisecond. `tuner` is declared last and so destroyed
// first, while the folder and the other members still exist.
struct Rig {
  test_support::TempDir dir;
  std::shared_ptr<audio_io::NullBackend> backend =
      std::make_shared<audio_io::NullBackend>(audio_io::NullBackend::Options{false, {}});
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  std::shared_ptr<SettableMicrophoneConsent> consent = std::make_shared<SettableMicrophoneConsent>();
  ManualClock clock;
  std::unique_ptr<Tuner> tuner;

  std::filesystem::path settings() const { return dir / "config" / kSavedInputFile; }
  // Builds the tuner but starts no session; the test calls start() for that. A second call
  // destroys the tuner before it, and with it the target of the earlier reference.
  Tuner& make(std::optional<InputDevice> saved = {}, std::chrono::milliseconds question = 1000ms) {
    Tuner::Options o;
    o.backend = backend;
    o.host = host;
    o.consent = consent;
    o.settings_path = settings();
    o.saved_choice = std::move(saved);
    o.clock = clock.clock();
    o.question_timeout = question;
    tuner = std::make_unique<Tuner>(std::move(o));
    return *tuner;
  }
  // One pass; answers the log lines it wrote.
  Strings pass() {
    // Clearing first means that the logs, and states() after this call, show what this one pass
    // brought. It also discards the usage and readings recorded before, so those must be read
    // earlier.
    host->clear();
    tuner->pass();
    return host->logs();
  }
  // Asks for the status through with_input() and hands out a copy of the id, not a reference into
  // the input state.
  std::optional<std::string> heard() {
    auto s = tuner->with_input([](InputState& in) { return in.status(); });
    return s.heard ? std::optional<std::string>(s.heard->id) : std::nullopt;
  }
  std::vector<std::string> states() { return host->payloads(kTunerStateEvent); }
};

TEST(TunerSession, TheOpenSequenceFollowsTheChoiceAndTheDevices) {
  Rig rig;
  rig.backend->add_device(mic("desk"));
  rig.backend->add_device(mic("usb"));
  rig.backend->set_default_input("desk");
  Tuner& t = rig.make();

  const TunerState first = t.start();
  // start() only opens the session and answers with the state; the input itself is opened by the
  // next pass.
  EXPECT_FALSE(first.heard);
  EXPECT_EQ(first.devices.size(), 2u);
  EXPECT_EQ(rig.pass(), (Strings{"audio input: listening on desk mic"}));
  EXPECT_EQ(
      rig.states(),
      (Strings{
          R"({"access":"allowed","devices":[{"id":"null:desk","name":"desk mic"},{"id":"null:usb","name":"usb mic"}],)"
          R"("chosen":null,"heard":{"id":"null:desk","name":"desk mic"},"missing":null,"failed":false})"}));
  // Nothing changed: no log, no state.
  EXPECT_EQ(rig.pass(), Strings{});
  EXPECT_TRUE(rig.states().empty());

  auto chosen = t.choose_input("null:usb");
  ASSERT_TRUE(chosen.ok());
  // The answer already carries the new choice, while the old input stays open until the pass
  // below.
  EXPECT_EQ(chosen->chosen, (InputDevice{"null:usb", "usb mic"}));
  // The old input is closed before the new one is opened, and the log keeps that order.
  EXPECT_EQ(rig.pass(), (Strings{"audio input: listening ended on desk mic", "audio input: listening on usb mic"}));
  EXPECT_EQ(rig.heard(), "null:usb");

  // The chosen input unplugged: lost, the default in its place, and a warning.
  rig.backend->remove_device("null:usb");
  EXPECT_EQ(rig.pass(), (Strings{"audio input lost: usb mic", "audio input: listening on desk mic",
                                 "the chosen input usb mic is not connected"}));
  // Losing the input and missing the choice are warnings; the fallback that works is plain
  // information.
  const auto records = rig.host->log_records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].first, audio_io::LogLevel::Warn);
  EXPECT_EQ(records[1].first, audio_io::LogLevel::Info);
  EXPECT_EQ(records[2].first, audio_io::LogLevel::Warn);
  ASSERT_EQ(rig.states().size(), 1u);
  EXPECT_NE(rig.states()[0].find(
                R"("heard":{"id":"null:desk","name":"desk mic"},"missing":{"id":"null:usb","name":"usb mic"})"),
            std::string::npos);

  // Plugged in again: back to the choice.
  rig.backend->add_device(mic("usb"));
  // The choice outlived the absence of its device, so no second choose_input() is needed.
  EXPECT_EQ(rig.pass(), (Strings{"audio input: listening ended on desk mic", "audio input: listening on usb mic"}));

  // Every input gone: the open one ends (nothing to fall back on, so it is not "lost").
  rig.backend->remove_device("null:usb");
  rig.backend->remove_device("null:desk");
  EXPECT_EQ(rig.pass(), (Strings{"audio input: listening ended on usb mic"}));
  // The name comes from the remembered choice, as the device is no longer listed. Having no input
  // is not a failure: "failed" stays false.
  EXPECT_EQ(rig.states(), (Strings{R"({"access":"allowed","devices":[],"chosen":{"id":"null:usb","name":"usb mic"},)"
                                   R"("heard":null,"missing":{"id":"null:usb","name":"usb mic"},"failed":false})"}));
  EXPECT_EQ(rig.backend->open_captures(), 0u);

  t.report_session();
  EXPECT_EQ(rig.host->usage(), (std::vector<std::pair<std::string, std::string>>{
                                   {"tuned", R"({"seconds":0,"state":"noInput","input":"chosen"})"}}));
}

TEST(TunerSession, NoInputsAndNoDefaultOpenNothing) {
  Rig rig;
  rig.make().start();
  EXPECT_EQ(rig.pass(), Strings{});
  // The first pass of a session sends a state even though nothing was opened and nothing logged.
  EXPECT_EQ(rig.states(),
            (Strings{R"({"access":"allowed","devices":[],"chosen":null,"heard":null,"missing":null,"failed":false})"}));
  // A listed input that is not the default is not a target either.
  rig.backend->add_device(mic("aside"));
  EXPECT_EQ(rig.pass(), Strings{});
  EXPECT_FALSE(rig.heard());
}

TEST(TunerSession, AnInputThatCannotBeOpenedIsReportedOnceWithItsText) {
  // `change` spoils a good device before it is added; a null `text` means that the device is not
  // offered as an input and no attempt is made.
  struct Case {
    const char* what;
    std::function<void(audio_io::NullDevice&)> change;
    const char* text;
  };
  // "both zero" fixes the order of the checks: the channel count is named before the rate.
  const Case cases[] = {
      {"16-bit",
       [](audio_io::NullDevice& d) {
         d.format = {48000, 2, audio_io::SampleFormat::I16, false};
       },
       "unsupported sample format i16"},
      {"no channels", [](audio_io::NullDevice& d) { d.format.channels = 0; }, "channel count must be at least 1"},
      {"rate 0", [](audio_io::NullDevice& d) { d.format.rate = 0; }, "sample rate must be at least 1 Hz"},
      {"both zero",
       [](audio_io::NullDevice& d) {
         d.format = {0, 0, audio_io::SampleFormat::F32, true};
       },
       "channel count must be at least 1"},
      {"not an input", [](audio_io::NullDevice& d) { d.info.input = false; }, nullptr},
      {"refused", [](audio_io::NullDevice& d) { d.open_error = "Failed to initialize audio client"; },
       "Failed to initialize audio client"},
      {"will not start", [](audio_io::NullDevice& d) { d.play_error = "Failed to start audio client"; },
       "Failed to start audio client"},
  };
  // A new rig for each case, since a failure already reported would silence the next one.
  for (const Case& c : cases) {
    Rig rig;
    auto d = mic("bad");
    c.change(d);
    rig.backend->add_device(d);
    rig.backend->set_default_input("bad");
    rig.make().start();
    if (!c.text) {
      // Not listed as an input at all.
      EXPECT_EQ(rig.pass(), Strings{}) << c.what;
      continue;
    }
    EXPECT_EQ(rig.pass(), (Strings{std::string("audio input bad mic could not be opened: ") + c.text})) << c.what;
    EXPECT_EQ(rig.host->log_records()[0].first, audio_io::LogLevel::Error);
    ASSERT_EQ(rig.states().size(), 1u);
    // The device is listed, so it counts as failed and not as missing.
    EXPECT_NE(rig.states()[0].find(R"("heard":null,"missing":null,"failed":true})"), std::string::npos) << c.what;
    // Matters most for "will not start", where the capture was opened before play() failed and has
    // to be given back.
    EXPECT_EQ(rig.backend->open_captures(), 0u) << c.what;
    // The same failure again, a second later: retried, but silently.
    rig.clock.advance(1000ms);
    EXPECT_EQ(rig.pass(), Strings{}) << c.what;
    EXPECT_TRUE(rig.states().empty()) << c.what;
  }
}

TEST(TunerSession, AFailedInputIsTriedAgainAtMostOnceASecond) {
  Rig rig;
  auto d = mic("bad");
  d.format = {48000, 2, audio_io::SampleFormat::I16, false};
  rig.backend->add_device(d);
  rig.backend->set_default_input("bad");
  rig.make().start();
  ASSERT_EQ(rig.pass().size(), 1u);
  // The device is put right straight after the failure, yet that alone does not bring the next
  // attempt forward.
  rig.backend->update_device("null:bad", [](audio_io::NullDevice& x) { x.format.converts_float = true; });
  rig.clock.advance(999ms);
  EXPECT_EQ(rig.pass(), Strings{});
  EXPECT_FALSE(rig.heard());
  // 999 ms and 1 ms make exactly one second since the failure, and the limit itself counts as
  // passed.
  rig.clock.advance(1ms);
  EXPECT_EQ(rig.pass(), (Strings{"audio input: listening on bad mic"}));
  // Success clears the failure, and the front end is told with a single state.
  ASSERT_EQ(rig.states().size(), 1u);
  EXPECT_NE(rig.states()[0].find(R"("failed":false)"), std::string::npos);
}

TEST(TunerSession, AStalledStreamIsOpenedAnew) {
  Rig rig;
  rig.backend->add_device(mic("desk"));
  rig.backend->set_default_input("desk");
  rig.make().start();
  ASSERT_EQ(rig.pass().size(), 1u);
  // Nothing at all since the open: three seconds of grace.
  rig.clock.advance(2999ms);
  EXPECT_EQ(rig.pass(), Strings{});
  // Exactly 3,000 ms after the open, which is enough: the limit is inclusive.
  rig.clock.advance(1ms);
  EXPECT_EQ(rig.pass(), (Strings{"audio input: listening anew on desk mic"}));
  // Once data came, one second without any is a stall.
  rig.backend->step(5);
  // With data delivered, the shorter limit of one second applies from here on.
  EXPECT_EQ(rig.pass(), Strings{});
  rig.backend->stall_input("null:desk", true);
  rig.clock.advance(999ms);
  // Stepping a stalled input delivers nothing, so this must not pass for fresh data and put off
  // the restart 1 ms later.
  rig.backend->step(5);
  EXPECT_EQ(rig.pass(), Strings{});
  rig.clock.advance(1ms);
  EXPECT_EQ(rig.pass(), (Strings{"audio input: listening anew on desk mic"}));
  // A restart that changes nothing the front end sees sends no state.
  EXPECT_TRUE(rig.states().empty());
}

TEST(TunerSession, AFormatChangeOrAStreamErrorReopensTheInput) {
  Rig rig;
  rig.backend->add_device(mic("desk"));
  rig.backend->set_default_input("desk");
  rig.make().start();
  ASSERT_EQ(rig.pass().size(), 1u);
  // No stream error accompanies the change: the pass finds it by itself.
  rig.backend->update_device("null:desk", [](audio_io::NullDevice& d) { d.format.rate = 44100; });
  EXPECT_EQ(rig.pass(), (Strings{"audio input: listening anew on desk mic"}));
  EXPECT_EQ(rig.tuner->with_input([](InputState& in) { return in.status().sample_rate; }), 44100u);
  // Checks the configuration the backend was really opened with, beside the rate the tuner claims.
  EXPECT_EQ(rig.backend->last_config()->rate, 44100u);

  // An overrun only tells of lost data, so the stream goes on; the route change after it calls for
  // a restart.
  rig.backend->inject_error("null:desk", audio_io::StreamErrorKind::Overrun);
  EXPECT_EQ(rig.pass(), Strings{});
  rig.backend->inject_error("null:desk", audio_io::StreamErrorKind::RouteChanged);
  EXPECT_EQ(rig.pass(), (Strings{"audio input: listening anew on desk mic"}));
  // Each restart replaced the stream: a capture left behind would make this 2 or more.
  EXPECT_EQ(rig.backend->open_captures(), 1u);
}

TEST(TunerSession, ADeniedMicrophoneIsLoggedOncePerSessionAndOpensNothing) {
  Rig rig;
  rig.backend->add_device(mic("desk"));
  rig.backend->set_default_input("desk");
  rig.consent->set(MicrophoneAccess::Denied);
  Tuner& t = rig.make();
  EXPECT_EQ(t.start().access, MicrophoneAccess::Denied);
  // start() already answered "denied", but the log line is written by the pass.
  EXPECT_EQ(rig.pass(), (Strings{"the microphone is not allowed: the Tuner hears nothing"}));
  EXPECT_EQ(rig.host->log_records()[0].first, audio_io::LogLevel::Error);
  EXPECT_NE(rig.states()[0].find(R"("access":"denied")"), std::string::npos);
  // The second pass of the same session stays quiet about it.
  EXPECT_EQ(rig.pass(), Strings{});
  EXPECT_FALSE(rig.heard());
  t.report_session();
  EXPECT_EQ(rig.host->usage()[0].second, R"({"seconds":0,"state":"denied","input":"default"})");
  // A new session may log the refusal once more.
  t.start();
  EXPECT_EQ(rig.pass(), (Strings{"the microphone is not allowed: the Tuner hears nothing"}));
  // Allowed again: the input opens on the next pass.
  rig.consent->set(MicrophoneAccess::Allowed);
  EXPECT_EQ(rig.pass(), (Strings{"audio input: listening on desk mic"}));
}

TEST(TunerSession, TheInputIsOpenOnlyWhileTheMainWindowIsShown) {
  Rig rig;
  rig.backend->add_device(mic("desk"));
  rig.backend->set_default_input("desk");
  rig.host->shown = false;
  rig.make().start();
  // A hidden window is a normal condition: it opens nothing and logs nothing.
  EXPECT_EQ(rig.pass(), Strings{});
  EXPECT_FALSE(rig.heard());
  rig.host->shown = true;
  EXPECT_EQ(rig.pass(), (Strings{"audio input: listening on desk mic"}));
  rig.host->shown = false;  // minimised
  // Hiding the window closes the input but not the session, so showing it again is enough to
  // reopen, with no new start().
  EXPECT_EQ(rig.pass(), (Strings{"audio input: listening ended on desk mic"}));
  ASSERT_EQ(rig.states().size(), 1u);
  EXPECT_NE(rig.states()[0].find(R"("heard":null)"), std::string::npos);
  rig.host->shown = true;
  EXPECT_EQ(rig.pass(), (Strings{"audio input: listening on desk mic"}));
}

TEST(TunerSession, AMainThreadThatNeverAnswersCountsAsNotShown) {
  // Two time-outs show that the wait follows the option and is not a fixed length.
  for (auto timeout : {100ms, 1000ms}) {
    Rig rig;
    rig.backend->add_device(mic("desk"));
    rig.backend->set_default_input("desk");
    rig.make({}, timeout).start();
    // The main thread still answers here, so there is an open input for the next pass to close.
    ASSERT_EQ(rig.pass().size(), 1u);
    // From now on post_main() drops its task, and the question about the window gets no answer.
    rig.host->main_thread = RecordingHost::MainThread::Never;
    // Measured on the real clock: the wait for an answer takes real time, while the rig's manual
    // clock stands still.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(rig.pass(), (Strings{"audio input: listening ended on desk mic"}));
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_GE(took, timeout);
    // With 1,000 ms the bound is 2,000 ms, so a pass that waited out the question twice would fail
    // here.
    EXPECT_LT(took, timeout + 1000ms);
  }
}

TEST(TunerCommands, ChoosingAnInputSavesItAndAnUnlistedOneChangesNothing) {
  Rig rig;
  rig.backend->add_device(mic("desk"));
  rig.backend->set_default_input("desk");
  // The saved choice is handed in directly; no file exists yet.
  Tuner& t = rig.make(InputDevice{"null:old", "Old"});
  auto refused = t.choose_input("null:gone");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "no such input device");
  // The refusal comes before any write, so neither the file nor the earlier choice is touched.
  EXPECT_FALSE(std::filesystem::exists(rig.settings()));
  EXPECT_EQ(t.saved_choice(), (InputDevice{"null:old", "Old"}));

  auto chosen = t.choose_input("null:desk");
  ASSERT_TRUE(chosen.ok());
  EXPECT_EQ(read_saved_input(rig.settings()), (InputDevice{"null:desk", "desk mic"}));
  EXPECT_FALSE(chosen->missing);

  // nullopt is a valid request: back to the default input, saved as an explicit null.
  auto none = t.choose_input(std::nullopt);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->chosen);
  std::ifstream f(rig.settings(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "{\n  \"device\": null\n}");

  // A file that cannot be written: the choice holds all the same.
  std::filesystem::remove(rig.settings());
  // A folder under the file's own name makes the write fail.
  std::filesystem::create_directories(rig.settings());
  auto held = t.choose_input("null:desk");
  ASSERT_TRUE(held.ok());
  EXPECT_EQ(t.saved_choice(), (InputDevice{"null:desk", "desk mic"}));
}

TEST(TunerCommands, StoppingWithoutASessionRecordsNothingAndEndingTwiceRecordsOnce) {
  Rig rig;
  Tuner& t = rig.make();
  t.report_session();
  EXPECT_TRUE(rig.host->usage().empty());
  t.start();
  EXPECT_TRUE(t.session_open());
  t.report_session();
  // The first call closed the session, so the second finds none and records nothing.
  t.report_session();
  EXPECT_FALSE(t.session_open());
  EXPECT_EQ(rig.host->usage().size(), 1u);
  rig.host->settings_error = "No application knows how to open the settings (os error 2)";
  // The host's text reaches the caller unchanged.
  EXPECT_EQ(t.open_settings().error(), "No application knows how to open the settings (os error 2)");
  EXPECT_EQ(rig.host->settings_opened.load(), 1);
}

TEST(TunerCommands, HeardTimeIsAddedUpAndRoundedForTuned) {
  Rig rig;
  rig.backend->add_device(mic("desk"));
  rig.backend->set_default_input("desk");
  Tuner& t = rig.make();
  // The test plays the detector and calls the sink directly, so the heard time depends on the
  // manual clock alone.
  const ReadingSink sink = t.with_input([](InputState& in) { return in.reading_sink(); });
  sink(true, 110.0f);  // no session: nothing counted
  rig.clock.advance(5000ms);
  sink(false, 0);

  t.start();
  rig.pass();  // also forgets the readings so far
  sink(true, 110.0f);
  rig.clock.advance(1000ms);
  sink(true, 110.5f);
  rig.clock.advance(500ms);
  // Ends the first stretch at 1,000 + 500 = 1,500 ms. The 3,000 ms of silence that follow add
  // nothing.
  sink(false, 0);
  rig.clock.advance(3000ms);
  sink(true, 82.41f);
  rig.clock.advance(1100ms);  // still heard when the session ends: 2.6 s in all
  // The stretch still open is closed here with its 1,100 ms: 2,600 ms in all, rounded to 3 s.
  t.report_session();
  const auto usage = rig.host->usage();
  ASSERT_EQ(usage.size(), 1u);
  EXPECT_EQ(usage[0].second, R"({"seconds":3,"state":"listening","input":"default","device":"desk mic"})");
  EXPECT_EQ(rig.host->payloads(kTunerReadingEvent),
            (Strings{R"({"hz":110.0})", R"({"hz":110.5})", "null", R"({"hz":82.41})"}));

  // A new session starts from nothing.
  t.start();
  t.report_session();
  // No pass has run since the last session, so the input is still open and the state is
  // "listening". The clock has not moved either, which leaves 0 seconds.
  EXPECT_EQ(rig.host->usage()[1].second, R"({"seconds":0,"state":"listening","input":"default","device":"desk mic"})");
}

TEST(TunerThread, HearsAToneOnTheNullInputAndStopsWhenTheSessionEnds) {
  auto backend = std::make_shared<audio_io::NullBackend>();  // paced in real time
  auto d = mic("desk");
  d.signal = audio_io::tone_signal(110.0, 0.3f);
  backend->add_device(d);
  backend->set_default_input("desk");
  auto host = std::make_shared<RecordingHost>();
  testing::RunningTuner tuner(backend, host);

  tuner->start();
  // Called by wait_for() with the host's mutex held, so it must work on the events it is given: a
  // call such as payloads() would lock the same mutex again.
  auto readings = [](const auto& events) {
    int n = 0;
    for (auto& [name, payload] : events) n += name == kTunerReadingEvent && payload != "null";
    return n;
  };
  ASSERT_TRUE(host->wait_for([&](const auto& events) { return readings(events) >= 5; }));
  for (const std::string& p : host->payloads(kTunerReadingEvent)) {
    // The tone never pauses, so a not-heard reading while the session runs would be a dropout.
    ASSERT_NE(p, "null");
    const double hz = nlohmann::json::parse(p)["hz"].get<double>();
    EXPECT_NEAR(testing::cents(hz, 110.0), 0, 1) << p;
  }
  // Closes the session only; the tuner's own thread closes the input on a later pass.
  tuner->report_session();
  // The next pass closes the input: the listener's last reading is not heard, and the state
  // says nothing is heard any more.
  ASSERT_TRUE(host->wait_for([&](const auto& events) {
    // Looks at the last event alone, so a state sent before the input opened, which also has
    // nothing heard, does not count once readings have followed it.
    return !events.empty() && events.back().first == kTunerStateEvent &&
           events.back().second.find(R"("heard":null)") != std::string::npos;
  }));
  // The listener's closing reading comes before the final state, so it is already recorded when
  // the wait ends.
  EXPECT_EQ(host->payloads(kTunerReadingEvent).back(), "null");
  EXPECT_EQ(backend->open_captures(), 0u);
  const auto usage = host->usage();
  ASSERT_EQ(usage.size(), 1u);
  // "seconds" is left out of the search, as it depends on how long the real-time part took.
  EXPECT_NE(usage[0].second.find(R"("state":"listening","input":"default","device":"desk mic")"), std::string::npos);
  // Exactly one opening and one ending: no restart took place in between.
  EXPECT_EQ(host->logs(), (Strings{"audio input: listening on desk mic", "audio input: listening ended on desk mic"}));
}

}  // namespace
}  // namespace quav::tuner
