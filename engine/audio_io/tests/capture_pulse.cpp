// Capture on a private PulseAudio server: sources listed with the monitors after the
// microphones, a source's own format, and a record stream on a sink's monitor that hears what
// the sink plays and reports the sink's unloading.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <numbers>

#include "base/test_support/pulse_server.hpp"
#include "engine/audio_io/device.hpp"

namespace quav::audio_io {
namespace {

using test_support::PulseServer;

// Gives null after recording the failure, so each test asserts on the pointer before using it.
std::unique_ptr<Backend> pulse() {
  auto b = open_backend(BackendChoice{"pulse", {}});
  if (!b.ok()) {
    ADD_FAILURE() << b.error();
    return nullptr;
  }
  return std::move(b.value());
}

// A failed listing comes back as an empty list, which the size check in the test then catches.
std::vector<DeviceInfo> inputs(Backend& b) {
  std::vector<DeviceInfo> out;
  auto all = b.list_devices();
  if (!all.ok()) return out;
  for (const DeviceInfo& d : *all)
    if (d.input) out.push_back(d);
  return out;
}

TEST(PulseCapture, ListsSourcesWithTheMonitorsAfterTheMicrophones) {
  PulseServer server;
  ASSERT_TRUE(server.start({"first sink_properties=device.description=First"}));
  // This server's null source takes no description, rate or channel count of its own.
  ASSERT_FALSE(server.pactl_out("load-module module-null-source source_name=mic format=s16le").empty());
  auto backend = pulse();
  ASSERT_TRUE(backend);
  const auto in = inputs(*backend);
  // The microphone was loaded after the sink, so plain creation order would put the monitor first.
  // The indexes below therefore check the ordering itself.
  ASSERT_EQ(in.size(), 2u);
  EXPECT_EQ(in[0].id, "pulse:mic");
  EXPECT_EQ(in[0].name, "Null Input");
  EXPECT_FALSE(in[0].monitor);
  EXPECT_FALSE(in[0].output);
  EXPECT_EQ(in[1].id, "pulse:first.monitor");
  EXPECT_EQ(in[1].name, "Monitor of First");
  EXPECT_TRUE(in[1].monitor);

  auto format = backend->input_format("pulse:mic");
  ASSERT_TRUE(format.ok()) << format.error();
  EXPECT_EQ(format->rate, 44100u);
  EXPECT_EQ(format->channels, 2);
  EXPECT_EQ(format->format, SampleFormat::I16);
  EXPECT_TRUE(format->converts_float);  // the stream itself is recorded as float
  // Three different refusals: a well-formed id with no such source, an id that is not this
  // backend's, and a configuration with zero channels. The last passes empty callbacks, as no
  // stream is expected to come of it.
  EXPECT_EQ(backend->input_format("pulse:nothing").error(), "the device is not connected");
  EXPECT_EQ(backend->input_format("alsa:hw0").error(), "Device does not support input");
  EXPECT_EQ(backend->open_input("pulse:mic", {44100, 0, {}}, {}, {}).error(), "channel count must be at least 1");

  ASSERT_EQ(server.pactl("set-default-source mic"), 0);
  auto def = backend->default_input();
  ASSERT_TRUE(def);
  EXPECT_EQ(def->id, "pulse:mic");
}

TEST(PulseCapture, TheMonitorHearsWhatTheSinkPlaysUntilTheSinkIsUnloaded) {
  PulseServer server;
  ASSERT_TRUE(server.start({"first"}));
  const std::string module = server.load_sink("tuned rate=48000 sink_properties=device.description=Tuned");
  ASSERT_FALSE(module.empty());
  auto backend = pulse();
  ASSERT_TRUE(backend);

  // Counts frames across callbacks, so that the sine runs on without a phase jump at buffer edges.
  // Like the other captured variables in this test, it is declared before the stream that uses it
  // and so outlives it.
  std::uint64_t played = 0;
  auto out = backend->open_output(
      "pulse:tuned", {48000, 2, {}},
      [&](float* buf, std::size_t frames, std::uint16_t ch, const BufferTiming&) {
        for (std::size_t i = 0; i < frames; ++i, ++played) {
          const auto v = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 440.0 * played / 48000));
          for (std::uint16_t c = 0; c < ch; ++c) buf[i * ch + c] = v;
        }
      },
      [](const StreamError&) {});
  ASSERT_TRUE(out.ok()) << out.error();
  ASSERT_TRUE((*out)->play().ok());

  std::mutex m;
  std::vector<float> heard;
  std::vector<StreamErrorKind> errors;
  // Recorded as mono. Both output channels carry the same sample, so the tone survives the mix to
  // one channel.
  auto in = backend->open_input(
      "pulse:tuned.monitor", {48000, 1, {}},
      [&](const float* s, std::size_t n) {
        std::lock_guard l(m);
        heard.insert(heard.end(), s, s + n);
      },
      [&](const StreamError& e) {
        std::lock_guard l(m);
        errors.push_back(e.kind);
      });
  ASSERT_TRUE(in.ok()) << in.error();
  ASSERT_TRUE((*in)->start().ok());

  // A second of sound; then the tone's period from its rising zero crossings (the median gap,
  // since the sink plays silence wherever the loaded machine let the tone underrun).
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::size_t have = 0;
  // Waits until 48000 samples have arrived or five seconds have passed. The sleep comes before the
  // lock, so the capture callback can append meanwhile.
  while (std::chrono::steady_clock::now() < end && have < 48000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard l(m);
    have = heard.size();
  }
  {
    std::lock_guard l(m);
    ASSERT_GE(heard.size(), 48000u);
    // Only the last half second is examined, which leaves out the start-up. At 440 Hz it holds
    // about 220 periods, so asking for more than 50 gaps tolerates long stretches of silence.
    const std::vector<float> last(heard.end() - 24000, heard.end());
    std::vector<std::size_t> gaps;
    std::size_t previous = 0;
    for (std::size_t i = 1; i < last.size(); ++i)
      if (last[i - 1] < 0 && last[i] >= 0) {
        // Zero means no crossing seen yet. The loop starts at 1, so no real crossing can have that
        // index.
        if (previous) gaps.push_back(i - previous);
        previous = i;
      }
    ASSERT_GT(gaps.size(), 50u);
    // Puts the median gap in the middle without a full sort. The true period is 48000 / 440 =
    // 109.09 samples: a gap of 109 gives 440.4 Hz and 110 gives 436.4 Hz, both within the
    // tolerance, while 108 gives 444.4 Hz and fails.
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    EXPECT_NEAR(48000.0 / gaps[gaps.size() / 2], 440.0, 4.0);
    // The tone peaks at 0.4, so this leaves room for some loss of level but not for near silence.
    EXPECT_GT(*std::max_element(last.begin(), last.end()), 0.3f);
  }

  ASSERT_EQ(server.pactl("unload-module " + module), 0);
  bool told = false;
  // The loss is reported on another thread, so it is polled for, up to 150 times 20 ms, or three
  // seconds. Errors of other kinds may come as well without failing the test.
  for (int i = 0; i < 150 && !told; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard l(m);
    told = std::find(errors.begin(), errors.end(), StreamErrorKind::DeviceNotAvailable) != errors.end();
  }
  EXPECT_TRUE(told);
  (*in)->close();
  (*out)->close();
}

}  // namespace
}  // namespace quav::audio_io
