// The null backend as tests and headless runs use it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/audio_io/null_backend.hpp"

namespace quav::audio_io {
namespace {

// An input-only device when output is false. The id is given bare here; the backend's ids carry
// the "null:" prefix.
NullDevice dev(const std::string& id, bool output = true) {
  NullDevice d;
  d.info = DeviceInfo{id, "", output, !output};
  return d;
}

TEST(NullBackend, OpeningRefusesWhatCannotPlay) {
  NullBackend b(NullBackend::Options{false, {}});
  b.add_device(dev("mic", false));
  b.add_device(dev("out"));
  auto d = dev("refuses");
  d.open_error = "Failed to initialize audio client";
  b.add_device(d);
  auto p = dev("wont-start");
  p.play_error = "Failed to start audio client";
  b.add_device(p);
  struct Case {
    const char* id;
    StreamConfig config;
    const char* error;
  };
  // Each row has one thing wrong. The microphone is connected but cannot play, while "null:gone"
  // was never added, and the two give different errors. The 64-frame row asks for a buffer size
  // the plain device does not offer.
  const Case cases[] = {
      {"null:mic", {48000, 2, {}}, "Device does not support output"},
      {"null:out", {48000, 0, {}}, "channel count must be at least 1"},
      {"null:out", {0, 2, {}}, "sample rate must be at least 1 Hz"},
      {"null:gone", {48000, 2, {}}, "the device is not connected"},
      {"null:refuses", {48000, 2, {}}, "Failed to initialize audio client"},
      {"null:out", {48000, 2, 64u}, "the device does not take a buffer of 64 frames"},
  };
  for (const Case& c : cases) {
    auto s = b.open_output(
        c.id, c.config, [](float*, std::size_t, std::uint16_t, const BufferTiming&) {}, [](const StreamError&) {});
    ASSERT_FALSE(s.ok()) << c.id;
    EXPECT_EQ(s.error(), c.error);
  }
  auto s = b.open_output(
      "null:wont-start", {48000, 2, {}}, [](float*, std::size_t, std::uint16_t, const BufferTiming&) {},
      [](const StreamError&) {});
  // A play error does not show at opening: the stream is created and only play() reports it.
  ASSERT_TRUE(s.ok());
  EXPECT_EQ((*s)->play().error(), "Failed to start audio client");
}

TEST(NullBackend, PacedStreamRendersFullBuffersAndStopsOnUnplug) {
  NullBackend b;
  auto d = dev("out");
  // 240 frames at 48000 Hz make a period of 5 ms, so the ten periods awaited below take about 50
  // ms.
  d.system_buffer_frames = 240;
  b.add_device(d);
  std::atomic<int> periods{0}, bad{0}, lost{0};
  auto s = b.open_output(
      "null:out", {48000, 2, {}},
      [&](float* out, std::size_t frames, std::uint16_t ch, const BufferTiming& t) {
        // Counted rather than asserted here, since the callback may run on another thread; the
        // total is checked after the wait. The play time must lie after the callback time.
        if (frames != 240 || ch != 2 || t.play_ns <= t.callback_ns) ++bad;
        // Writes the very last sample, index 479 for 240 stereo frames, so the buffer must really
        // be of full length.
        out[frames * ch - 1] = 0;
        ++periods;
      },
      [&](const StreamError& e) { lost += e.kind == StreamErrorKind::DeviceNotAvailable; });
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE((*s)->play().ok());
  ASSERT_TRUE(b.wait_periods(10));
  EXPECT_EQ(bad.load(), 0);
  b.remove_device("null:out");
  // Read straight after the removal with no wait, so the error callback must have run, exactly
  // once, by the time remove_device returns.
  EXPECT_EQ(lost.load(), 1);
  // Lets a callback already under way finish before the count is taken. The 50 ms after it would
  // fit about ten more periods if the stream were still running.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int after = periods.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(periods.load(), after);
  (*s)->close();
  (*s)->close();
}

TEST(NullBackend, TellsTheListenerAboutChanges) {
  NullBackend b(NullBackend::Options{false, {}});
  int changes = 0, other = 0;
  const int key = b.add_change_listener([&] { ++changes; });
  b.add_change_listener([&] { ++other; });
  b.add_device(dev("a"));
  b.set_default("a");
  b.remove_device("null:a");
  // Adding, choosing the default and removing count as one change each. The second listener stays
  // registered and also hears the later add, which makes four.
  EXPECT_EQ(changes, 3);
  b.remove_change_listener(key);
  b.add_device(dev("b"));
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(other, 4);
  // The default went with the removed device, and adding another does not make it the default.
  EXPECT_FALSE(b.default_output());
}

TEST(OpenBackend, TheNullChoiceHasADefaultDeviceAndUnknownNamesAreRefused) {
  auto b = open_backend(BackendChoice{"null", {}});
  ASSERT_TRUE(b.ok());
  // No device is added in this test, so the default one must come with the backend that
  // open_backend builds.
  auto def = (*b)->default_output();
  ASSERT_TRUE(def);
  EXPECT_EQ(def->id, "null:default");
  EXPECT_EQ(open_backend(BackendChoice{"wasapi", {}}).error(), "unknown audio backend \"wasapi\"");
}

TEST(SampleFormat, NamesEveryFormat) {
  // Names are lower case with no separator, so DsdU32 becomes "dsdu32".
  EXPECT_EQ(sample_format_name(SampleFormat::I16), "i16");
  EXPECT_EQ(sample_format_name(SampleFormat::DsdU32), "dsdu32");
  EXPECT_EQ(sample_format_name(SampleFormat::F32), "f32");
}

}  // namespace
}  // namespace quav::audio_io
