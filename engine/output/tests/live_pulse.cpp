// The PulseAudio backend against a private server with null sinks: listing, plugging and
// unplugging, a changed default, a lost device in use, and tones heard on a sink's monitor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>

#include "base/test_support/pulse_server.hpp"
#include "engine/output/forwarder.hpp"
#include "engine/output/tests/support.hpp"

namespace quav::engine::output {
namespace {

using test_support::PulseServer;
using Strings = std::vector<std::string>;

// ADD_FAILURE records the failure but does not end the test, so callers must assert on the
// returned pointer before they use it.
std::shared_ptr<audio_io::Backend> pulse(testing::Captured* captured = nullptr) {
  auto b =
      audio_io::open_backend(audio_io::BackendChoice{"pulse", captured ? captured->hooks().log : audio_io::LogFn{}});
  if (!b.ok()) {
    ADD_FAILURE() << b.error();
    return nullptr;
  }
  return std::shared_ptr<audio_io::Backend>(std::move(b.value()));
}

// Only the backend is set in the options, so with nothing chosen the stream opens on the server's
// default sink. Like pulse(), it returns null after recording a failure.
std::unique_ptr<AudioOutput> open_on(std::shared_ptr<audio_io::Backend> backend,
                                     std::vector<OutputNotice>* notices = nullptr) {
  AudioOutput::Options o;
  o.backend = std::move(backend);
  auto r = AudioOutput::open(o, notices);
  if (!r.ok()) {
    ADD_FAILURE() << r.error().text();
    return nullptr;
  }
  return std::move(r.value());
}

// Passes until `done` holds or five seconds pass.
template <class F>
bool watch_until(DeviceWatcher& w, F done) {
  // Passes run on the test's own thread, so `done` is evaluated between passes and not during one.
  // It is checked before each pass, and once more after the deadline because the last pass may
  // have met it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    (void)w.wait_and_pass();
  }
  return done();
}

// An empty optional compares unequal to any string, so callers can compare with an id directly
// even when nothing is in use.
std::optional<std::string> in_use(AudioOutput& a) {
  auto s = a.snapshot();
  return s.in_use ? std::optional<std::string>(s.in_use->id) : std::nullopt;
}

TEST(PulseBackend, WithoutAServerOpeningFailsWithAClearText) {
  PulseServer env;  // private folders, but no server started
  auto b = audio_io::open_backend(audio_io::BackendChoice{"pulse", {}});
  ASSERT_FALSE(b.ok());
  // rfind with position 0 is a starts-with test; the rest of the text is the reason and is left
  // open.
  EXPECT_EQ(b.error().rfind("no audio server could be reached: ", 0), 0u) << b.error();
}

// The second sink differs from the first in format and rate, so moving to it exercises float
// playback to 16 bits as well as a rate change.
TEST(PulseBackend, ListsSinksAndPlaysFloatToASixteenBitSink) {
  PulseServer server;
  ASSERT_TRUE(server.start({"first sink_properties=device.description=First",
                            "second format=s16le rate=44100 channels=2 sink_properties=device.description=Second"}));
  auto backend = pulse();
  ASSERT_TRUE(backend);
  EXPECT_EQ(list_output_devices(*backend),
            (std::vector<DeviceId>{{"pulse:first", "First"}, {"pulse:second", "Second"}}));
  EXPECT_EQ(system_default_output(*backend), (DeviceId{"pulse:first", "First"}));
  auto format = backend->output_format("pulse:second");
  ASSERT_TRUE(format.ok());
  EXPECT_EQ(format->format, audio_io::SampleFormat::I16);
  EXPECT_EQ(format->rate, 44100u);
  // An unknown sink with this backend's prefix counts as not connected, while an id with another
  // prefix is refused as no output device at all.
  EXPECT_EQ(backend->output_format("pulse:nothing").error(), "the device is not connected");
  EXPECT_EQ(backend->output_format("alsa:hw0").error(), "Device does not support output");

  std::vector<OutputNotice> notices;
  auto audio = open_on(backend, &notices);
  ASSERT_TRUE(audio);
  auto change = audio->choose_device(DeviceId{"pulse:second", "Second"});
  EXPECT_EQ(change.status.in_use->id, "pulse:second");
  EXPECT_EQ(change.status.sample_rate, 44100u);
  ASSERT_TRUE(change.status.buffer_frames);
  EXPECT_GT(*change.status.buffer_frames, 0u);
  // The stream runs: periods arrive and the latency is known.
  const auto& stats = audio->engine().stats;
  const auto before = stats->callbacks.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // At least 6 callbacks in 300 ms means periods of 50 ms or less on average, a loose limit that
  // still fails if the stream has stalled.
  EXPECT_GT(stats->callbacks.load(), before + 5);
  const auto st = audio->status();
  EXPECT_GT(st.latency_ms, 0.0);
  EXPECT_LT(st.latency_ms, 500.0);

  // An offered buffer size is asked of the server; the default one is not forced on it.
  EXPECT_EQ(st.buffer_choices, (std::vector<std::uint32_t>{256, 512, 1024, 2048, 4096}));
  auto latency = audio->choose_latency(1024);
  EXPECT_TRUE(latency.notices.empty());
  ASSERT_TRUE(latency.status.buffer_frames);
  // The server may settle on a size near the one asked for, so anything from 768 to 1280 frames
  // passes.
  EXPECT_NEAR(*latency.status.buffer_frames, 1024, 256);
  EXPECT_EQ(latency.status.in_use->id, "pulse:second");
}

// Follows one choice through a whole cycle: a sink appears, is chosen, is unplugged while in use,
// and returns. The same watcher handles each stage, so each builds on the state left by the one
// before.
TEST(PulseWatcher, FollowsPlugUnplugAndALostDeviceInUse) {
  PulseServer server;
  ASSERT_TRUE(server.start({"first sink_properties=device.description=First"}));
  auto backend = pulse();
  ASSERT_TRUE(backend);
  auto audio = open_on(backend);
  ASSERT_TRUE(audio);
  testing::Captured captured;
  // The watcher exists before the sink is loaded, so the new sink is a change from what it started
  // with.
  DeviceWatcher watcher(*audio, captured.hooks());

  // The returned module id is what unload-module needs later to unplug exactly this sink.
  const std::string module = server.load_sink("usb sink_properties=device.description=USB");
  ASSERT_FALSE(module.empty());
  ASSERT_TRUE(watch_until(watcher, [&] { return !captured.log_texts().empty(); }));
  EXPECT_EQ(captured.log_texts(), (Strings{"audio devices changed"}));
  EXPECT_EQ(audio->status().devices.size(), 2u);
  // A new device alone must not move the stream.
  EXPECT_EQ(in_use(*audio), "pulse:first");

  (void)audio->choose_device(DeviceId{"pulse:usb", "USB"});
  ASSERT_EQ(in_use(*audio), "pulse:usb");
  // Cleared here so that the log lines and events checked below come from the unplugging and not
  // from the steps before.
  captured.clear();

  // Unplugging the sink in use: the stream reports it, and the watcher falls back.
  ASSERT_EQ(server.pactl("unload-module " + module), 0);
  ASSERT_TRUE(watch_until(watcher, [&] { return in_use(*audio) == "pulse:first"; }));
  const Strings logs = captured.log_texts();
  EXPECT_NE(std::find(logs.begin(), logs.end(), "audio output lost: USB"), logs.end());
  const Strings events = captured.event_names();
  const auto notice = std::find(events.begin(), events.end(), "audio-notice");
  ASSERT_NE(notice, events.end());
  // The search starts at the notice, so it also checks the order: the new status has to follow the
  // notice.
  EXPECT_NE(std::find(notice, events.end(), "audio-output"), events.end());
  EXPECT_EQ(audio->status().missing->id, "pulse:usb");

  // Plugged in again: back to the chosen device.
  ASSERT_FALSE(server.load_sink("usb sink_properties=device.description=USB").empty());
  // The choice outlived the loss, so the watcher returns to usb without a new call to
  // choose_device.
  ASSERT_TRUE(watch_until(watcher, [&] { return in_use(*audio) == "pulse:usb"; }));
}

// No watcher is created here, so the flag can only come from the stream's own report, not from a
// later look at the device list.
TEST(PulseWatcher, AStreamOnAnUnloadedSinkReportsAnErrorAtOnce) {
  PulseServer server;
  ASSERT_TRUE(server.start({"first"}));
  auto backend = pulse();
  ASSERT_TRUE(backend);
  const std::string module = server.load_sink("gone");
  auto audio = open_on(backend);
  ASSERT_TRUE(audio);
  (void)audio->choose_device(DeviceId{"pulse:gone", "gone"});
  ASSERT_EQ(in_use(*audio), "pulse:gone");
  auto extras = audio->controller().extras();
  auto wake = audio->wake();
  ASSERT_EQ(server.pactl("unload-module " + module), 0);
  std::unique_lock lock(wake->mutex);
  // The predicate is tested before the first wait, so a report that arrived before the lock was
  // taken is not missed.
  EXPECT_TRUE(wake->cv.wait_for(lock, std::chrono::seconds(3), [&] { return extras->stream_flag.load() == 2; }));
}

TEST(PulseWatcher, AServerThatDiesIsAStreamErrorAndLeavesNothingInUse) {
  PulseServer server;
  ASSERT_TRUE(server.start({"first"}));
  auto backend = pulse();
  ASSERT_TRUE(backend);
  auto audio = open_on(backend);
  ASSERT_TRUE(audio);
  testing::Captured captured;
  DeviceWatcher watcher(*audio, captured.hooks());
  auto extras = audio->controller().extras();
  server.stop();
  {
    // The block releases the mutex again before the watcher makes its passes.
    auto wake = audio->wake();
    std::unique_lock lock(wake->mutex);
    EXPECT_TRUE(wake->cv.wait_for(lock, std::chrono::seconds(3), [&] { return extras->stream_flag.load() == 2; }));
  }
  // With the server gone there is no default to fall back to, so the watcher has to end with
  // nothing in use.
  ASSERT_TRUE(watch_until(watcher, [&] { return !in_use(*audio); }));
  const Strings events = captured.event_names();
  EXPECT_NE(std::find(events.begin(), events.end(), "audio-notice"), events.end());
  EXPECT_TRUE(audio->status().devices.empty());
  // While the server stays away, failed reconnections must not wake the watcher again and again.
  int passes = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
  while (std::chrono::steady_clock::now() < end) {
    (void)watcher.wait_and_pass();
    ++passes;
  }
  // A pass that is woken returns early, so repeated wakeups would push the count far up. Five
  // passes in 600 ms still allows one about every 120 ms.
  EXPECT_LE(passes, 5);
}

// Nothing is chosen, so the stream should follow the system default when it changes, although the
// sink it was on is still connected.
TEST(PulseWatcher, MovesToAChangedDefaultWhenNothingIsChosen) {
  PulseServer server;
  ASSERT_TRUE(server.start(
      {"first sink_properties=device.description=First", "second sink_properties=device.description=Second"}));
  auto backend = pulse();
  ASSERT_TRUE(backend);
  auto audio = open_on(backend);
  ASSERT_TRUE(audio);
  ASSERT_EQ(in_use(*audio), "pulse:first");
  testing::Captured captured;
  DeviceWatcher watcher(*audio, captured.hooks());
  ASSERT_EQ(server.pactl("set-default-sink second"), 0);
  ASSERT_TRUE(watch_until(watcher, [&] { return in_use(*audio) == "pulse:second"; }));
  const Strings logs = captured.log_texts();
  EXPECT_NE(std::find(logs.begin(), logs.end(), "audio output moved to Second"), logs.end()) << logs.size();
}

// A synthesizer of plain sines, one voice per synthesizer, for listening tests.
class SineSynth : public GmSynthesizer {
 public:
  explicit SineSynth(std::uint32_t rate) : rate_(rate) {}
  // The channel and the key of a note-off are ignored: one note sounds at a time, a new one
  // replaces it, and any release silences it. Key 69 gives 440 Hz and key 76 gives 440 * 2^(7/12),
  // about 659.2551 Hz, the two frequencies that play_and_listen looks for.
  void midi(std::uint8_t, std::uint8_t status, std::uint8_t d1, std::uint8_t d2) override {
    if (status == 0x90 && d2 > 0) {
      step_ = 2 * std::numbers::pi * 440.0 * std::pow(2.0, (d1 - 69) / 12.0) / rate_;
      amp_ = 0.2f;
    } else if (status == 0x80 || status == 0x90) {
      amp_ = 0;
    }
  }
  void set_channel_gain(std::uint8_t, float) override {}
  // The fade length is ignored and the sound is cut at once.
  void fade_channel(std::uint8_t, std::uint32_t) override { amp_ = 0; }
  void fade_all_voices(std::uint32_t) override { amp_ = 0; }
  void silence_voices() override { amp_ = 0; }
  // Overwrites both buffers rather than adding to them, so a silent voice writes zeros. The phase
  // is kept from one call to the next; restarting it for each block would put a click at the joins
  // and spread the tone's energy.
  void render(float* l, float* r, std::size_t n) override {
    for (std::size_t i = 0; i < n; ++i) {
      l[i] = r[i] = amp_ * static_cast<float>(std::sin(phase_));
      phase_ += step_;
    }
    // Wrapping keeps the phase small, so that precision does not fall off over a long run.
    phase_ = std::fmod(phase_, 2 * std::numbers::pi);
  }
  std::size_t active_voices() const override { return amp_ > 0; }

 private:
  double rate_, step_ = 0, phase_ = 0;
  float amp_ = 0;
};

// Power of one frequency in a window, relative to the window's energy (Goertzel).
double tone_share(const float* x, std::size_t n, double freq, double rate) {
  // The result is scaled so that a steady sine at freq gives about 1: with amplitude A the energy
  // is n*A*A/2 and the power n*n*A*A/4, which is the divisor energy * n / 2. If only part of the
  // window holds the tone and the rest is silent, the result is about that part, such as 0.8 for
  // 80 percent.
  const double w = 2 * std::numbers::pi * freq / rate;
  const double c = 2 * std::cos(w);
  double s1 = 0, s2 = 0, energy = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double s = x[i] + c * s1 - s2;
    s2 = s1;
    s1 = s;
    energy += static_cast<double>(x[i]) * x[i];
  }
  const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
  // Near silence the ratio would be noise divided by noise, so it is set to 0.
  return energy > 1e-6 ? power / (energy * n / 2) : 0;
}

// What one listening run heard: the onsets of the two notes, the level between them, and whether
// the stream fell behind while it was recorded.
struct Heard {
  // Seconds from the start of the recording, not of the piece, so only their difference means
  // anything. Empty if the note was not found.
  std::optional<double> a, e;
  double gap_level = 0;
  std::uint64_t underruns = 0;
  std::uint32_t buffer = 0;
};

// Plays the two-note piece once and listens to it on the sink's monitor.
Heard play_and_listen(PulseServer& server, AudioOutput& audio) {
  // A4 at 0 s for 0.25 s, E5 at 0.5 s for 0.25 s (120 bpm, 960 ticks a beat).
  LoadRequest req;
  // At 120 bpm a beat of 960 ticks lasts 0.5 s, so ticks 480, 960 and 1440 fall at 0.25, 0.5 and
  // 0.75 s, and the end at 1920 is 1 s.
  req.tempos = {TempoEntry{0, 120}};
  req.events = {PieceEvent{EventKind::NoteOn, 0, 69, 100, 0, 0}, PieceEvent{EventKind::NoteOff, 0, 69, 0, 0, 480},
                PieceEvent{EventKind::NoteOn, 0, 76, 100, 0, 960}, PieceEvent{EventKind::NoteOff, 0, 76, 0, 0, 1440}};
  req.endTick = 1920;
  auto piece = build_piece(std::move(req));
  Heard heard;
  if (!piece.ok()) {
    ADD_FAILURE() << piece_error_name(piece.error());
    return heard;
  }
  heard.buffer = audio.snapshot().buffer_frames.value_or(0);

  const auto recording = server.root() / "monitor.raw";
  // exec replaces the shell with parec, so the pid from the spawn is the recorder's and SIGTERM
  // reaches it directly. The sink name is fixed, so the caller has to start a sink called tones.
  const std::string cmd =
      "exec parec -d tones.monitor --raw --format=float32le --rate=48000 --channels=1 "
      "--latency-msec=10 > " +
      recording.string();
  pid_t rec = -1;
  const char* argv[] = {"sh", "-c", cmd.c_str(), nullptr};
  if (posix_spawnp(&rec, "sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    ADD_FAILURE() << "parec could not be started";
    return heard;
  }
  // Gives the recorder time to connect before the first note, which would otherwise be cut off.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const auto underruns_before = audio.controller().extras()->underruns.load();
  EXPECT_TRUE(audio.send(EngineCommand::load_piece(std::make_unique<Piece>(std::move(piece.value())))).ok());
  EXPECT_TRUE(audio.send(EngineCommand::play()).ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  // The counter runs on across runs, so only the increase during this one is kept.
  heard.underruns = audio.controller().extras()->underruns.load() - underruns_before;
  kill(rec, SIGTERM);
  // Waiting for the process to end makes sure nothing more is written once the file is read.
  waitpid(rec, nullptr, 0);
  (void)audio.send(EngineCommand::stop(0));

  std::ifstream in(recording, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The division drops an incomplete sample at the end of the file.
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  EXPECT_GT(samples.size(), 48000u) << "the monitor recorded almost nothing";

  // At 48 kHz the window is 10 ms and the hop 2.5 ms, so onsets are found in steps of 2.5 ms.
  const std::size_t win = 480, hop = 120;
  // The 0.8 limit is reached once about 80 percent of a window holds the tone, so the time
  // returned is roughly 2 ms before the note. Both notes shift alike, and the difference between
  // them is unaffected.
  auto onset = [&](double freq, std::size_t from) -> std::optional<double> {
    for (std::size_t i = from; i + win <= samples.size(); i += hop)
      if (tone_share(&samples[i], win, freq, 48000) > 0.8) return static_cast<double>(i) / 48000;
    return std::nullopt;
  };
  heard.a = onset(440.0, 0);
  if (!heard.a) return heard;
  // The search starts at the first note's onset, yet the result still counts from the start of the
  // recording.
  heard.e = onset(659.2551, static_cast<std::size_t>(*heard.a * 48000));
  // 0.375 s is midway between the end of the first note at 0.25 s and the start of the second at
  // 0.5 s, which leaves room for inexact onsets on both sides.
  const std::size_t gap = static_cast<std::size_t>((*heard.a + 0.375) * 48000);
  double energy = 0;
  for (std::size_t i = gap; i < gap + win && i < samples.size(); ++i) energy += samples[i] * samples[i];
  heard.gap_level = energy / win;
  return heard;
}

// First waits for the idle stream to rest and checks that callbacks really stop, then times how
// soon a command brings them back.
TEST(PulseRest, AQuietStreamRestsAndTheFirstCommandAfterIsRenderedWithinOneBuffer) {
  PulseServer server;
  ASSERT_TRUE(server.start({"first"}));
  auto backend = pulse();
  ASSERT_TRUE(backend);
  auto audio = open_on(backend);
  ASSERT_TRUE(audio);
  audio_io::StreamRest& rest = *audio->rest();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!rest.resting() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(rest.resting());
  const auto& stats = audio->engine().stats;
  const auto rested = stats->callbacks.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(stats->callbacks.load(), rested);

  const std::uint32_t buffer = audio->snapshot().buffer_frames.value_or(0);
  ASSERT_GT(buffer, 0u);
  // A buffer of 480 frames gives 10,000 microseconds. The 64-bit type matters, since 4800 *
  // 1,000,000 already exceeds 32 bits.
  const auto one_buffer = std::chrono::microseconds(std::int64_t{buffer} * 1'000'000 / 48000);
  MetronomeSettings m;
  m.bpm = 120;
  m.beats = 4;
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(audio->send(EngineCommand::metronome_start(1, m)).ok());
  // Spins without sleeping, because a sleep would add its own delay to the time being measured.
  while (stats->callbacks.load() == rested && std::chrono::steady_clock::now() < sent + std::chrono::seconds(2)) {}
  const auto took = std::chrono::steady_clock::now() - sent;
  EXPECT_GT(stats->callbacks.load(), rested);
  EXPECT_LE(took, one_buffer) << std::chrono::duration<double, std::milli>(took).count() << " ms";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The metronome keeps the engine busy, so the stream has to stay awake after the first callback.
  EXPECT_FALSE(rest.resting());
  EXPECT_GT(stats->callbacks.load(), rested + 3);
}

TEST(PulseTones, AnEnginePieceIsHeardOnTheMonitorAtItsTimes) {
  PulseServer server;
  ASSERT_TRUE(server.start({"tones rate=48000 channels=2"}));
  auto backend = pulse();
  ASSERT_TRUE(backend);
  auto audio = open_on(backend);
  ASSERT_TRUE(audio);
  // The bank below is made for 48000, and push_for_rate would refuse it at any other rate.
  ASSERT_EQ(audio->sample_rate(), 48000u);

  auto maker =
      std::make_shared<const SynthesizerMaker>([](std::uint32_t rate) -> Result<std::unique_ptr<GmSynthesizer>> {
        return std::unique_ptr<GmSynthesizer>(new SineSynth(rate));
      });
  auto bank = create_gm_bank(maker, 48000);
  ASSERT_TRUE(bank.ok());
  ASSERT_EQ(audio->push_for_rate(48000, EngineCommand::set_gm_bank(std::move(bank.value()))),
            AudioOutput::PushOutcome::Pushed);

  // A busy machine can starve the stream: a run with underruns says nothing about the engine's
  // timing, so it is tried again with a larger buffer, and only a clean run is judged.
  std::string starved;
  // The first run keeps the buffer the stream opened with; the next two ask for 2048 and 4096
  // frames. The bank was pushed once before the loop, so later runs rely on the engine still
  // holding it.
  for (std::optional<std::uint32_t> buffer :
       {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{2048}, std::optional<std::uint32_t>{4096}}) {
    if (buffer) (void)audio->choose_latency(*buffer);
    const Heard heard = play_and_listen(server, *audio);
    // Failures recorded inside play_and_listen do not stop this function, so it has to check for
    // them before it judges or repeats the run.
    if (::testing::Test::HasFailure()) return;
    if (heard.underruns > 0) {
      starved += (starved.empty() ? "" : ", ") + std::to_string(heard.underruns) + " underruns at a " +
                 std::to_string(heard.buffer) + "-frame buffer";
      continue;
    }
    ASSERT_TRUE(heard.a) << "A4 never heard";
    ASSERT_TRUE(heard.e) << "E5 never heard";
    // The onsets should lie 0.5 s apart, the distance between the note-ons; 30 ms either way is
    // allowed.
    EXPECT_NEAR(*heard.e - *heard.a, 0.5, 0.03) << "buffer " << heard.buffer;
    // Between the notes the sink is silent.
    EXPECT_LT(heard.gap_level, 1e-4);
    EXPECT_EQ(audio->controller().extras()->other_errors.load(), 0u);
    return;
  }
  // Reached only when all three runs had underruns. Skipping keeps a starved machine from counting
  // as either a pass or a failure of the timing.
  GTEST_SKIP() << "the machine could not keep the stream fed, so no timing was measured: " << starved;
}

}  // namespace
}  // namespace quav::engine::output
