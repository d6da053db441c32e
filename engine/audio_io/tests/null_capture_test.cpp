// The null backend's inputs: what opening refuses, scripted signals (a tone, samples, a WAVE
// file, silence), stalls, format changes, injected errors and unplugging.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>

#include "base/test_support/temp_dir.hpp"
#include "engine/audio_io/null_backend.hpp"

namespace quav::audio_io {
namespace {

// The backend puts "null:" in front of the id, so mic("mic") is opened as "null:mic". One capture
// period is 480 frames, 10 ms at 48 kHz, and the sample counts asserted below are multiples of it.
NullDevice mic(const std::string& id) {
  NullDevice d;
  d.info = DeviceInfo{id, id + " mic", false, true};
  d.format = DeviceFormat{48000, 1, SampleFormat::F32, true};
  d.capture_period_frames = 480;
  return d;
}

// Both callbacks hold this pointer, so a Recorder must stay in place and outlive the streams
// opened with it. The vectors have no lock, which suits a backend driven by step(); the paced
// tests below use an atomic or a mutex instead.
struct Recorder {
  std::vector<float> samples;
  std::vector<StreamErrorKind> errors;
  CaptureCallback data() {
    return [this](const float* s, std::size_t n) { samples.insert(samples.end(), s, s + n); };
  }
  ErrorCallback error() {
    return [this](const StreamError& e) { errors.push_back(e.kind); };
  }
};

TEST(NullCapture, OpeningRefusesWhatCannotRecord) {
  NullBackend b(NullBackend::Options{false, {}});
  NullDevice speaker;
  speaker.info = DeviceInfo{"out", "Speaker", true, false};
  b.add_device(speaker);
  b.add_device(mic("mic"));
  auto refusing = mic("refuses");
  refusing.open_error = "Failed to initialize audio client";
  b.add_device(refusing);
  struct Case {
    const char* id;
    StreamConfig config;
    const char* error;
  };
  // The ids carry the backend's "null:" prefix, and each row breaks a single condition, so the
  // text that comes back can only belong to that condition. The last row expects the device's
  // open_error word for word.
  const Case cases[] = {
      {"null:out", {48000, 1, {}}, "Device does not support input"},
      {"null:mic", {48000, 0, {}}, "channel count must be at least 1"},
      {"null:mic", {0, 1, {}}, "sample rate must be at least 1 Hz"},
      {"null:gone", {48000, 1, {}}, "the device is not connected"},
      {"null:refuses", {48000, 1, {}}, "Failed to initialize audio client"},
  };
  Recorder r;
  for (const Case& c : cases) {
    auto s = b.open_input(c.id, c.config, r.data(), r.error());
    ASSERT_FALSE(s.ok()) << c.id;
    EXPECT_EQ(s.error(), c.error);
  }
  EXPECT_EQ(b.input_format("null:out").error(), "Device does not support input");
  EXPECT_EQ(b.input_format("null:gone").error(), "the device is not connected");
  EXPECT_EQ(b.input_format("null:mic")->channels, 1);
  // A play_error leaves opening alone and comes out of start(), so a caller has to check both
  // results.
  b.update_device("null:mic", [](NullDevice& d) { d.play_error = "Failed to start audio client"; });
  auto s = b.open_input("null:mic", {48000, 1, {}}, r.data(), r.error());
  ASSERT_TRUE(s.ok());
  EXPECT_EQ((*s)->start().error(), "Failed to start audio client");
}

TEST(NullCapture, RecordsTheSignalAndFollowsTheScript) {
  NullBackend b(NullBackend::Options{false, {}});
  b.add_device(mic("mic"));
  b.set_default_input("mic");
  ASSERT_EQ(b.default_input()->id, "null:mic");
  EXPECT_FALSE(b.default_output());
  Recorder r;
  auto s = b.open_input("null:mic", {48000, 2, {}}, r.data(), r.error());
  ASSERT_TRUE(s.ok());
  // Periods stepped before start() deliver nothing and do not advance the stream's frame count:
  // the tone further down is expected at frame 960, which is just the two periods stepped after
  // start().
  b.step(2);
  EXPECT_TRUE(r.samples.empty());  // not started
  ASSERT_TRUE((*s)->start().ok());
  b.step(2);
  // Two periods of 480 frames in the two channels the stream asked for make 1920 floats, although
  // the device itself has one channel.
  ASSERT_EQ(r.samples.size(), 2u * 480 * 2);
  EXPECT_EQ(*std::max_element(r.samples.begin(), r.samples.end()), 0.0f);  // silence

  // The signal is swapped under a running stream, which keeps its frame count instead of starting
  // again at 0.
  b.set_signal("null:mic", tone_signal(1000, 0.25f));
  r.samples.clear();
  b.step(1);
  ASSERT_EQ(r.samples.size(), 960u);
  // The stream's frame 960 on, both channels alike.
  for (std::size_t i = 0; i < 480; ++i) {
    // A 1000 Hz tone takes 48 frames a cycle at 48 kHz, so frame 960 begins the 21st cycle: the
    // wanted value is 0 at i = 0 and peaks at 0.25 at i = 12.
    const double want = 0.25 * std::sin(2 * std::numbers::pi * 1000 * (960 + i) / 48000);
    EXPECT_NEAR(r.samples[2 * i], want, 1e-5);
    EXPECT_EQ(r.samples[2 * i], r.samples[2 * i + 1]);
  }

  b.stall_input("null:mic", true);
  r.samples.clear();
  // A stall is silent in both senses: no samples come, and no error either, as the error list
  // checked below holds just the injected one and the unplugging.
  b.step(3);
  EXPECT_TRUE(r.samples.empty());
  b.stall_input("null:mic", false);
  b.step(1);
  // One step after the stall gives one period (480 * 2 = 960 floats); the three stalled ones are
  // not made up for.
  EXPECT_EQ(r.samples.size(), 960u);

  b.inject_error("null:mic", StreamErrorKind::RouteChanged);
  // Removing the device reports DeviceNotAvailable to the open stream by itself, after the
  // injected error and without a further step.
  b.remove_device("null:mic");
  EXPECT_EQ(r.errors,
            (std::vector<StreamErrorKind>{StreamErrorKind::RouteChanged, StreamErrorKind::DeviceNotAvailable}));
  r.samples.clear();
  b.step(2);
  EXPECT_TRUE(r.samples.empty());
  // An unplugged stream still counts as open. The count is back at 0 once the owner has closed and
  // destroyed it.
  EXPECT_EQ(b.open_captures(), 1u);
  (*s)->close();
  s.value().reset();
  EXPECT_EQ(b.open_captures(), 0u);
}

TEST(NullCapture, APacedInputDeliversInRealTime) {
  NullBackend b;
  b.add_device(mic("mic"));
  // Atomic because a paced backend calls back from a thread of its own while the test waits.
  std::atomic<std::size_t> got{0};
  auto s = b.open_input(
      "null:mic", {48000, 1, {}}, [&](const float*, std::size_t n) { got += n; }, [](const StreamError&) {});
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE((*s)->start().ok());
  ASSERT_TRUE(b.wait_periods(10));
  (*s)->close();
  // Read after close(), so the count is final. Ten periods of 480 give at least 4800 frames; more
  // may arrive before the close, but in whole periods, hence the remainder of 0.
  const std::size_t after = got.load();
  EXPECT_GE(after, 4800u);
  EXPECT_EQ(after % 480, 0u);
}

// Writes the plain 44-byte header and then the data. The integers go out in the machine's own byte
// order, which matches WAVE's little-endian fields on a little-endian machine. Nothing is
// validated, so the tests can also write files the reader must refuse.
void write_wav(const std::filesystem::path& p, std::uint16_t format, std::uint16_t channels, std::uint32_t rate,
               std::uint16_t bits, const std::string& data) {
  std::string h = "RIFF";
  auto u32 = [&](std::uint32_t v) { h.append(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { h.append(reinterpret_cast<const char*>(&v), 2); };
  // The RIFF size counts all that follows it: "WAVE" (4), the fmt chunk (8 + 16) and the data
  // chunk (8 + its bytes). For a.wav, with 16 bytes of samples, that is 52.
  u32(static_cast<std::uint32_t>(4 + 8 + 16 + 8 + data.size()));
  h += "WAVEfmt ";
  u32(16);
  u16(format);
  u16(channels);
  u32(rate);
  u32(rate * channels * bits / 8);
  u16(static_cast<std::uint16_t>(channels * bits / 8));
  u16(bits);
  h += "data";
  u32(static_cast<std::uint32_t>(data.size()));
  // The stream is a temporary, so the file is flushed and closed when this statement ends and can
  // be read straight after.
  std::ofstream(p, std::ios::binary) << h << data;
}

TEST(CaptureSignals, AWaveFileIsFoldedToMonoConvertedAndLooped) {
  test_support::TempDir dir;
  // Stereo 16-bit at 24 kHz: left 0.5, right 0 → mono 0.25, played at 48 kHz.
  std::string pcm;
  for (int i = 0; i < 4; ++i) {
    // 16384 / 32768 is 0.5, and averaging it with the silent right channel gives 0.25.
    const std::int16_t l = 16384, r = 0;
    pcm.append(reinterpret_cast<const char*>(&l), 2);
    pcm.append(reinterpret_cast<const char*>(&r), 2);
  }
  write_wav(dir / "a.wav", 1, 2, 24000, 16, pcm);
  auto signal = wav_file_signal(dir / "a.wav");
  ASSERT_TRUE(signal.ok()) << signal.error();
  // Four frames at 24 kHz last 8 frames at 48 kHz, so 20 frames run through the file two and a
  // half times. As the level is constant, neither the resampling nor the wrap may show.
  std::vector<float> out(20);
  (*signal)(out.data(), 20, 1, 48000, 0);
  for (float v : out) EXPECT_NEAR(v, 0.25f, 1e-6);

  // Float samples 0, 1, 2, 3 at the stream's own rate: played as they are, then again.
  std::string f32;
  for (float v : {0.0f, 0.1f, 0.2f, 0.3f}) f32.append(reinterpret_cast<const char*>(&v), 4);
  write_wav(dir / "b.wav", 3, 1, 48000, 32, f32);
  auto ramp = wav_file_signal(dir / "b.wav");
  ASSERT_TRUE(ramp.ok()) << ramp.error();
  std::vector<float> two(12);
  (*ramp)(two.data(), 6, 2, 48000, 2);
  // Six frames from frame 2 of a four-frame file read the indices 2, 3, 0, 1, 2, 3, each written
  // to both channels.
  const float want[] = {0.2f, 0.2f, 0.3f, 0.3f, 0.0f, 0.0f, 0.1f, 0.1f, 0.2f, 0.2f, 0.3f, 0.3f};
  for (std::size_t i = 0; i < 12; ++i) EXPECT_NEAR(two[i], want[i], 1e-6) << i;

  // Nine bytes are three whole 24-bit mono frames, so this file is refused for its sample format
  // and not for being empty; e.wav is the one with a playable format and no data.
  write_wav(dir / "c.wav", 1, 1, 48000, 24, std::string(9, '\0'));
  std::ofstream(dir / "d.wav", std::ios::binary) << "not a wave file";
  write_wav(dir / "e.wav", 1, 1, 48000, 16, "");
  struct Case {
    const char* file;
    const char* starts;
  };
  for (const Case& c : {Case{"c.wav", "only 16-bit integer and 32-bit float WAVE files can be played"},
                        Case{"d.wav", "not a RIFF/WAVE file"}, Case{"e.wav", "the WAVE file has no samples"}}) {
    auto r = wav_file_signal(dir / c.file);
    ASSERT_FALSE(r.ok()) << c.file;
    EXPECT_EQ(r.error().rfind(c.starts, 0), 0u) << r.error();
  }
  EXPECT_FALSE(wav_file_signal(dir / "missing.wav").ok());
}

TEST(CaptureSignals, NamedByText) {
  EXPECT_FALSE(*signal_from_text(""));
  // The star unwraps a successful parse, and what tests false is the signal inside: silence is an
  // empty function, not an error.
  EXPECT_FALSE(*signal_from_text("silence"));
  auto tone = signal_from_text("tone:110");
  ASSERT_TRUE(tone.ok());
  ASSERT_TRUE(*tone);
  // At a rate of 440 Hz a 110 Hz tone has four frames a cycle, so frame 1 is sin(pi / 2) = 1 times
  // the tone's level of 0.5.
  float v[4];
  (*tone)(v, 4, 1, 440, 1);  // a quarter period in: the peak
  EXPECT_NEAR(v[0], 0.5f, 1e-6);
  // The whole text has to parse: a missing, negative or non-numeric frequency, trailing letters
  // and an unknown name are all errors.
  for (const char* bad : {"tone:", "tone:abc", "tone:-3", "tone:110Hz", "noise"})
    EXPECT_FALSE(signal_from_text(bad).ok()) << bad;
}

TEST(OpenBackend, TheNullChoiceHasADefaultInputThatHearsTheEnvironmentsSignal) {
  setenv("QUAV_NULL_INPUT", "tone:220", 1);
  auto b = open_backend(BackendChoice{"null", {}});
  // Unset before the first assertion can leave the test, so the variable does not leak into later
  // ones. The tone still plays, as it was read when the backend opened.
  unsetenv("QUAV_NULL_INPUT");
  ASSERT_TRUE(b.ok());
  auto in = (*b)->default_input();
  ASSERT_TRUE(in);
  EXPECT_EQ(in->id, "null:input");
  EXPECT_EQ(in->name, "Null input");
  std::vector<float> got;
  std::mutex m;
  auto s = (*b)->open_input(
      "null:input", {48000, 1, {}},
      [&](const float* p, std::size_t n) {
        std::lock_guard l(m);
        got.insert(got.end(), p, p + n);
      },
      [](const StreamError&) {});
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE((*s)->start().ok());
  // The cast holds because the choice "null" makes a NullBackend; wait_periods() is called on that
  // type.
  auto* null = static_cast<NullBackend*>(b->get());
  ASSERT_TRUE(null->wait_periods(3));
  (*s)->close();
  std::lock_guard l(m);
  ASSERT_GE(got.size(), 960u);
  // A 220 Hz cycle is about 218 frames at 48 kHz, so 960 frames hold over four of them and must
  // come near the peak of 0.5.
  EXPECT_GT(*std::max_element(got.begin(), got.end()), 0.45f);

  std::vector<std::string> warnings;
  // A signal text that cannot be parsed does not stop the backend from opening: it costs one
  // warning, and the input stays silent.
  setenv("QUAV_NULL_INPUT", "noise", 1);
  auto quiet = open_backend(BackendChoice{"null", [&](LogLevel, std::string_view t) { warnings.emplace_back(t); }});
  unsetenv("QUAV_NULL_INPUT");
  ASSERT_TRUE(quiet.ok());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("the null input stays silent: ", 0), 0u);
}

}  // namespace
}  // namespace quav::audio_io
