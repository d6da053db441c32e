// Period timing of a dense piece through the output layer, beside a bare paced loop with no
// engine: wake-up lateness (jitter) and underruns on the null backend, and callback gaps and
// underruns on a PulseAudio sink when a server is reachable. QUAV_AUDIO_BENCH_SECONDS sets
// the length of each run (60 s by default).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <thread>

#include "engine/audio_io/null_backend.hpp"
#include "engine/output/audio_output.hpp"

namespace {

using namespace quav;
using namespace quav::engine;
using namespace quav::engine::output;

constexpr std::uint32_t kRate = 48000;
// 256 frames at 48 kHz make a period of about 5.33 ms, the deadline that lateness is to be judged
// against.
constexpr std::uint32_t kPeriod = 256;

// atof yields 0 for text that is not a number, so an unset, unreadable, zero or negative setting
// gives 60 s.
double run_seconds() {
  const char* s = std::getenv("QUAV_AUDIO_BENCH_SECONDS");
  const double v = s ? std::atof(s) : 60.0;
  return v > 0 ? v : 60.0;
}

// Four-voice sine synthesizer: enough work per voice to stand for a real one, no allocation.
class SineSynth : public GmSynthesizer {
 public:
  explicit SineSynth(std::uint32_t rate) : rate_(rate) {}
  void midi(std::uint8_t ch, std::uint8_t status, std::uint8_t key, std::uint8_t vel) override {
    // A note-on with velocity 0 falls through to the branch below and counts as a note-off, as
    // MIDI defines it.
    if (status == 0x90 && vel > 0) {
      // Voices are taken in rotation whether or not they still sound: a fifth note overwrites the
      // first one's slot. No allocation happens here.
      Voice& v = voices_[next_++ % voices_.size()];
      // The step is the phase advance per frame in radians. Key 69 is 440 Hz, so at 48000 it is
      // about 0.0576; key 81, an octave up, doubles it.
      v = Voice{ch, key, 2 * std::numbers::pi * 440.0 * std::pow(2.0, (key - 69) / 12.0) / rate_, 0, 0.05f};
    } else if (status == 0x80 || status == 0x90) {
      for (Voice& v : voices_)
        if (v.channel == ch && v.key == key) v.amp = 0;
    }
  }
  void set_channel_gain(std::uint8_t, float) override {}
  // The fade length is ignored: the channel's voices stop at once, as they do in fade_all_voices.
  void fade_channel(std::uint8_t ch, std::uint32_t) override {
    for (Voice& v : voices_)
      if (v.channel == ch) v.amp = 0;
  }
  void fade_all_voices(std::uint32_t) override { silence_voices(); }
  void silence_voices() override {
    for (Voice& v : voices_) v.amp = 0;
  }
  void render(float* l, float* r, std::size_t n) override {
    // The buffers are cleared first because each voice below adds to them; what they held before
    // the call is lost.
    for (std::size_t i = 0; i < n; ++i) l[i] = r[i] = 0;
    for (Voice& v : voices_) {
      if (v.amp == 0) continue;
      for (std::size_t i = 0; i < n; ++i) {
        const float s = v.amp * static_cast<float>(std::sin(v.phase));
        l[i] += s;
        r[i] += s;
        v.phase += v.step;
      }
      // Taking off whole turns leaves the sine unchanged and keeps the phase small, so precision
      // does not wear away over a long run.
      v.phase = std::fmod(v.phase, 2 * std::numbers::pi);
    }
  }
  std::size_t active_voices() const override {
    std::size_t n = 0;
    for (const Voice& v : voices_) n += v.amp > 0;
    return n;
  }

 private:
  struct Voice {
    std::uint8_t channel = 0, key = 0;
    double step = 0, phase = 0;
    float amp = 0;
  };
  double rate_;
  std::array<Voice, 4> voices_{};
  std::size_t next_ = 0;
};

// Sixteenth notes on 32 channels at 120 bpm with clicks: 256 notes a second.
std::unique_ptr<Piece> dense_piece(double seconds) {
  LoadRequest r;
  r.tempos = {TempoEntry{0, 120}};
  // At 120 bpm and 960 ticks a beat, one second is 1920 ticks, so 60 s end at tick 115200. A
  // sixteenth is 240 ticks, or 125 ms.
  const std::uint64_t end = static_cast<std::uint64_t>(seconds * 2 * 960);
  // The bound keeps whole steps only, so each note-off at t + 200 comes before the piece's end.
  // Events are appended channel by channel, so the list handed to build_piece is not in tick
  // order.
  for (std::uint64_t t = 0; t + 240 <= end; t += 240)
    for (std::uint8_t ch = 0; ch < 32; ++ch) {
      // Leaves out the General-MIDI drum channel of each group of 16, so 30 channels play at each
      // step.
      if (ch == 9 || ch == 25) continue;
      // Keys stay within 48 to 83 and move up one per step, wrapping after 36. For t = 480 and
      // channel 5 this is 48 + (2 + 5) % 36 = 55.
      const auto key = static_cast<std::uint8_t>(48 + (t / 240 + ch) % 36);
      r.events.push_back(PieceEvent{EventKind::NoteOn, ch, key, 90, 0, t});
      r.events.push_back(PieceEvent{EventKind::NoteOff, ch, key, 0, 0, t + 200});
    }
  // One click per beat, with the flag set on every fourth: ticks 0, 3840, 7680.
  for (std::uint64_t t = 0; t <= end; t += 960) r.clicks.push_back(PieceClick{t, t % 3840 == 0});
  r.endTick = end;
  auto p = build_piece(std::move(r));
  return p.ok() ? std::make_unique<Piece>(std::move(p.value())) : nullptr;
}

// Loads the bank, then the piece and click settings, and starts playback last. The first step
// refused ends the sequence with false, and the callers then skip the benchmark.
bool start_dense(AudioOutput& audio, double seconds) {
  const std::uint32_t rate = audio.sample_rate();
  auto maker = std::make_shared<const SynthesizerMaker>([](std::uint32_t r) -> Result<std::unique_ptr<GmSynthesizer>> {
    return std::unique_ptr<GmSynthesizer>(new SineSynth(r));
  });
  auto bank = create_gm_bank(maker, rate);
  if (!bank.ok()) return false;
  // The bank was built for the rate read above, so that rate goes along with the command; any
  // outcome but Pushed counts as a failure.
  if (audio.push_for_rate(rate, EngineCommand::set_gm_bank(std::move(bank.value()))) !=
      AudioOutput::PushOutcome::Pushed)
    return false;
  // Five seconds more than the measured run, so that the piece does not end while the figures are
  // being taken.
  return audio.send(EngineCommand::load_piece(dense_piece(seconds + 5))).ok() &&
         audio.send(EngineCommand::set_click(1)).ok() && audio.send(EngineCommand::set_click_subdivision(2)).ok() &&
         audio.send(EngineCommand::play()).ok();
}

// The caller keeps its own shared pointer after handing the backend to an AudioOutput, because the
// pacing figures are read from the backend.
std::shared_ptr<audio_io::NullBackend> null_backend() {
  auto b = std::make_shared<audio_io::NullBackend>(audio_io::NullBackend::Options{true, {}});
  audio_io::NullDevice d;
  d.info = audio_io::DeviceInfo{"null:bench", "Bench", true, false};
  d.format = audio_io::DeviceFormat{kRate, 2, audio_io::SampleFormat::F32, true};
  d.system_buffer_frames = kPeriod;
  b->add_device(d);
  b->set_default("null:bench");
  return b;
}

// The statistics are in nanoseconds; dividing by 1e3 gives the microseconds in the counter names.
void report(benchmark::State& st, const audio_io::PacingStats& p) {
  st.counters["periods"] = static_cast<double>(p.periods);
  st.counters["underruns"] = static_cast<double>(p.underruns);
  st.counters["late_mean_us"] = p.mean_late_ns / 1e3;
  st.counters["late_p99_us"] = static_cast<double>(p.p99_late_ns) / 1e3;
  st.counters["late_max_us"] = static_cast<double>(p.max_late_ns) / 1e3;
}

// Runs on its own thread during a measurement and empties the engine's outgoing queues, releasing
// retired objects here. The sleep comes before the lock, so commands from other threads are held
// up only while the queues are drained. The flag is checked once per pass, so a join can wait for
// a sleep and a drain.
void drain_anchors(AudioOutput& audio, std::atomic<bool>& stop) {
  while (!stop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard lock(audio.command_lock());
    while (audio.control().anchors.pop()) {}
    while (auto o = audio.control().retired.pop()) o->reset();
  }
}

void BM_NullBareLoop(benchmark::State& st) {
  for (auto _ : st) {
    auto b = null_backend();
    auto s = b->open_output(
        "null:bench", {kRate, 2, {}},
        [](float* out, std::size_t frames, std::uint16_t ch, const audio_io::BufferTiming&) {
          std::fill(out, out + frames * ch, 0.0f);
        },
        [](const audio_io::StreamError&) {});
    if (!s.ok() || !(*s)->play().ok()) {
      st.SkipWithError("null stream did not start");
      return;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(run_seconds()));
    (*s)->close();
    report(st, b->pacing());
  }
}

void BM_NullEngineDensePiece(benchmark::State& st) {
  for (auto _ : st) {
    auto b = null_backend();
    AudioOutput::Options o;
    o.backend = b;
    auto audio = AudioOutput::open(o);
    if (!audio.ok() || !start_dense(**audio, run_seconds())) {
      st.SkipWithError("engine did not start");
      return;
    }
    std::atomic<bool> stop{false};
    std::thread forwarder([&] { drain_anchors(**audio, stop); });
    std::this_thread::sleep_for(std::chrono::duration<double>(run_seconds()));
    // Read while the engine still plays, so that stopping the forwarder and closing the output
    // leave no mark on the figures.
    const auto p = b->pacing();
    stop = true;
    // The thread refers to stop and audio, both local to this iteration, so it must be joined
    // before they go out of scope.
    forwarder.join();
    report(st, p);
    st.counters["engine_late_periods"] = static_cast<double>((*audio)->engine().stats->late.load());
  }
}

struct PulseFigures {
  std::uint64_t periods = 0, underruns = 0, max_gap_ns = 0;
};

void report_pulse(benchmark::State& st, const PulseFigures& f) {
  st.counters["periods"] = static_cast<double>(f.periods);
  st.counters["underruns"] = static_cast<double>(f.underruns);
  st.counters["max_gap_ms"] = static_cast<double>(f.max_gap_ns) / 1e6;
}

void BM_PulseBareStream(benchmark::State& st) {
  auto backend = audio_io::open_backend(audio_io::BackendChoice{"pulse", {}});
  if (!backend.ok()) {
    st.SkipWithError(backend.error().c_str());
    return;
  }
  for (auto _ : st) {
    auto def = (*backend)->default_output();
    // A missing default sink is turned into an error Result, so both failures leave through the
    // one check below.
    auto fmt = def ? (*backend)->output_format(def->id) : Result<audio_io::DeviceFormat>(err("no default sink"));
    if (!fmt.ok()) {
      st.SkipWithError(fmt.error().c_str());
      return;
    }
    // Declared before the stream, whose callbacks hold references to them, so they are destroyed
    // after it. last is a plain integer because only the data callback touches it.
    std::atomic<std::uint64_t> periods{0}, underruns{0}, max_gap{0};
    std::int64_t last = 0;
    auto s = (*backend)->open_output(
        def->id, {fmt->rate, fmt->channels, {}},
        [&](float* out, std::size_t frames, std::uint16_t ch, const audio_io::BufferTiming& t) {
          std::fill(out, out + frames * ch, 0.0f);
          // Zero means there was no earlier callback, so the first one only sets the mark.
          // Callbacks at 10, 15 and 27 ms leave a largest gap of 12 ms.
          if (last && t.callback_ns - last > static_cast<std::int64_t>(max_gap.load()))
            max_gap = static_cast<std::uint64_t>(t.callback_ns - last);
          last = t.callback_ns;
          ++periods;
        },
        [&](const audio_io::StreamError& e) { underruns += e.kind == audio_io::StreamErrorKind::Underrun; });
    if (!s.ok() || !(*s)->play().ok()) {
      st.SkipWithError("pulse stream did not start");
      return;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(run_seconds()));
    (*s)->close();
    report_pulse(st, PulseFigures{periods.load(), underruns.load(), max_gap.load()});
  }
}

void BM_PulseEngineDensePiece(benchmark::State& st) {
  auto backend = audio_io::open_backend(audio_io::BackendChoice{"pulse", {}});
  if (!backend.ok()) {
    st.SkipWithError(backend.error().c_str());
    return;
  }
  // Shared, since each iteration's AudioOutput takes the same backend through its options.
  std::shared_ptr<audio_io::Backend> shared(std::move(backend.value()));
  for (auto _ : st) {
    AudioOutput::Options o;
    o.backend = shared;
    auto audio = AudioOutput::open(o);
    if (!audio.ok() || !start_dense(**audio, run_seconds())) {
      st.SkipWithError("engine did not start on the server's default sink");
      return;
    }
    std::atomic<bool> stop{false};
    std::thread forwarder([&] { drain_anchors(**audio, stop); });
    auto& stats = *(*audio)->engine().stats;
    // Cleared after playback has started, and the callback count is noted too, so that start-up is
    // left out of the longest interval and the number of periods.
    stats.max_interval_ns = 0;
    const std::uint64_t before = stats.callbacks.load();
    std::this_thread::sleep_for(std::chrono::duration<double>(run_seconds()));
    stop = true;
    forwarder.join();
    report_pulse(st, PulseFigures{stats.callbacks.load() - before, (*audio)->controller().extras()->underruns.load(),
                                  stats.max_interval_ns.load()});
  }
}

// A single iteration, because the body itself lasts run_seconds(); the reported time is mostly
// that sleep, and the counters carry the result.
BENCHMARK(BM_NullBareLoop)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_NullEngineDensePiece)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PulseBareStream)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PulseEngineDensePiece)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
