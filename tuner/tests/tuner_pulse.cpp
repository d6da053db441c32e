// The tuner end to end on a private PulseAudio server: a tone played into a null sink is read
// from the sink's monitor source and detected as the right note; unloading the sink is seen
// and reported, and loading it back resumes listening.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

#include "base/test_support/pulse_server.hpp"
#include "tuner/tests/support.hpp"
#include "tuner/tuner.hpp"

namespace quav::tuner {
namespace {

using test_support::PulseServer;
using testing::RecordingHost;
using Events = std::vector<std::pair<std::string, std::string>>;

// A string-like tone (three partials) played into one sink until closed.
std::unique_ptr<audio_io::OutputStream> play_into(audio_io::Backend& backend, const std::string& sink, double hz) {
  auto frame = std::make_shared<std::uint64_t>(0);
  auto out = backend.open_output(
      sink, {48000, 2, {}},
      [frame, hz](float* buf, std::size_t frames, std::uint16_t ch, const audio_io::BufferTiming&) {
        for (std::size_t i = 0; i < frames; ++i, ++*frame) {
          const double t = static_cast<double>(*frame) / 48000;
          const double v = std::sin(2 * std::numbers::pi * hz * t) + 0.5 * std::sin(4 * std::numbers::pi * hz * t + 1) +
                           0.25 * std::sin(6 * std::numbers::pi * hz * t + 2);
          for (std::uint16_t c = 0; c < ch; ++c) buf[i * ch + c] = static_cast<float>(0.2 * v);
        }
      },
      [](const audio_io::StreamError&) {});
  if (!out.ok()) {
    ADD_FAILURE() << out.error();
    return nullptr;
  }
  if (!(*out)->play().ok()) ADD_FAILURE() << "the tone does not play";
  return std::move(out.value());
}

bool has_log(RecordingHost& host, const std::string& text) {
  const auto logs = host.logs();
  return std::find(logs.begin(), logs.end(), text) != logs.end();
}

template <class F>
bool eventually(F done, std::chrono::milliseconds most = std::chrono::milliseconds(8000)) {
  const auto end = std::chrono::steady_clock::now() + most;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// Readings of `hz` within 5 cents since `from` (an index into the reading payloads).
int readings_near(RecordingHost& host, double hz, std::size_t from) {
  const auto payloads = host.payloads(kTunerReadingEvent);
  int n = 0;
  for (std::size_t i = from; i < payloads.size(); ++i) {
    if (payloads[i] == "null") continue;
    const double got = nlohmann::json::parse(payloads[i])["hz"].get<double>();
    n += std::fabs(testing::cents(got, hz)) <= 5;
  }
  return n;
}

TEST(TunerOnPulse, HearsASinksMonitorAndFollowsItsUnplugging) {
  PulseServer server;
  ASSERT_TRUE(server.start({"other sink_properties=device.description=Other"}));
  const std::string module = server.load_sink("tuned sink_properties=device.description=Tuned");
  ASSERT_FALSE(module.empty());
  auto opened = audio_io::open_backend(audio_io::BackendChoice{"pulse", {}});
  ASSERT_TRUE(opened.ok()) << opened.error();
  std::shared_ptr<audio_io::Backend> backend(std::move(opened.value()));

  auto host = std::make_shared<RecordingHost>();
  testing::RunningTuner tuner(backend, host);

  auto chosen = tuner->choose_input("pulse:tuned.monitor");
  ASSERT_TRUE(chosen.ok()) << chosen.error();
  EXPECT_EQ(chosen->chosen, (InputDevice{"pulse:tuned.monitor", "Monitor of Tuned"}));
  auto tone = play_into(*backend, "pulse:tuned", 110.0);  // A2
  ASSERT_TRUE(tone);
  tuner->start();
  ASSERT_TRUE(eventually([&] { return readings_near(*host, 110.0, 0) >= 5; }))
      << host->payloads(kTunerReadingEvent).size();
  EXPECT_TRUE(has_log(*host, "audio input: listening on Monitor of Tuned"));

  // Unplugged: lost, the default input in its place, and the choice reported missing.
  ASSERT_EQ(server.pactl("unload-module " + module), 0);
  tone.reset();
  ASSERT_TRUE(eventually([&] { return has_log(*host, "the chosen input Monitor of Tuned is not connected"); }));
  EXPECT_TRUE(has_log(*host, "audio input lost: Monitor of Tuned"));
  EXPECT_TRUE(has_log(*host, "audio input: listening on Monitor of Other"));
  ASSERT_TRUE(eventually([&] {
    const auto states = host->payloads(kTunerStateEvent);
    return !states.empty() && states.back().find(R"("missing":{"id":"pulse:tuned.monitor")") != std::string::npos;
  }));

  // Plugged in again: back on the choice, and the note is heard anew.
  const std::size_t before = host->payloads(kTunerReadingEvent).size();
  ASSERT_FALSE(server.load_sink("tuned sink_properties=device.description=Tuned").empty());
  ASSERT_TRUE(eventually([&] { return has_log(*host, "audio input: listening ended on Monitor of Other"); }));
  tone = play_into(*backend, "pulse:tuned", 146.832);  // D3
  ASSERT_TRUE(tone);
  ASSERT_TRUE(eventually([&] { return readings_near(*host, 146.832, before) >= 5; }));
  const auto logs = host->logs();
  EXPECT_EQ(std::count(logs.begin(), logs.end(), "audio input: listening on Monitor of Tuned"), 2);

  tuner->report_session();
  const auto usage = host->usage();
  ASSERT_EQ(usage.size(), 1u);
  EXPECT_EQ(usage[0].first, "tuned");
  EXPECT_NE(usage[0].second.find(R"("state":"listening","input":"chosen","device":"Monitor of Tuned")"),
            std::string::npos)
      << usage[0].second;
}

}  // namespace
}  // namespace quav::tuner
