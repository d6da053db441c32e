// The silence a device change costs: from the last period of the old stream to the first of
// the new one, when the output moves between a 48 kHz and a 44.1 kHz device with a piece,
// a General-MIDI bank and clicks in the engine (the engine is rebuilt for the new rate), beside
// the same stream restart on the bare device layer with no engine.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/audio_io/null_backend.hpp"
#include "engine/output/audio_output.hpp"

namespace {

using namespace quav;
using namespace quav::engine;
using namespace quav::engine::output;

// Ignores its input and writes only zeros, so synthesis adds next to nothing to the measured gap.
class QuietSynth : public GmSynthesizer {
 public:
  void midi(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t) override {}
  void set_channel_gain(std::uint8_t, float) override {}
  void fade_channel(std::uint8_t, std::uint32_t) override {}
  void fade_all_voices(std::uint32_t) override {}
  void silence_voices() override {}
  void render(float* l, float* r, std::size_t n) override {
    for (std::size_t i = 0; i < n; ++i) l[i] = r[i] = 0;
  }
  std::size_t active_voices() const override { return 0; }
};

// The two devices differ only in name and rate, so each switch between them forces a rate change.
// The 48 kHz one is the default, where both benchmarks begin.
std::shared_ptr<audio_io::NullBackend> two_devices() {
  auto b = std::make_shared<audio_io::NullBackend>(audio_io::NullBackend::Options{true, {}});
  for (auto [name, rate] : {std::pair{"a48", 48000u}, std::pair{"b44", 44100u}}) {
    audio_io::NullDevice d;
    d.info = audio_io::DeviceInfo{std::string("null:") + name, name, true, false};
    d.format = audio_io::DeviceFormat{rate, 2, audio_io::SampleFormat::F32, true};
    d.system_buffer_frames = 256;
    b->add_device(d);
  }
  b->set_default("null:a48");
  return b;
}

// Wall-clock time in nanoseconds, used to stamp the bare stream's periods.
std::int64_t wall_ns() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Polls every 100 µs and gives up after 2 s without telling the caller, so a stream that never
// starts cannot hang the benchmark. The polling also limits how soon a new period is noticed.
template <class F>
void wait_for(F done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

void BM_EngineDeviceChange(benchmark::State& st) {
  auto b = two_devices();
  AudioOutput::Options o;
  o.backend = b;
  auto opened = AudioOutput::open(o);
  if (!opened.ok()) {
    st.SkipWithError(opened.error().text().c_str());
    return;
  }
  AudioOutput& audio = **opened;
  auto maker = std::make_shared<const SynthesizerMaker>([](std::uint32_t) -> Result<std::unique_ptr<GmSynthesizer>> {
    return std::unique_ptr<GmSynthesizer>(new QuietSynth());
  });
  auto bank = create_gm_bank(maker, 48000);
  LoadRequest r;
  r.tempos = {TempoEntry{0, 120}};
  // 4000 beats at 120 bpm last 2000 s, far beyond the 40 iterations even if both waits ran to
  // their 2 s limit each time.
  r.endTick = 960 * 4000;
  auto piece = build_piece(std::move(r));
  if (!bank.ok() || !piece.ok()) {
    st.SkipWithError("could not build the engine's objects");
    return;
  }
  (void)audio.send(EngineCommand::set_gm_bank(std::move(bank.value())));
  (void)audio.send(EngineCommand::load_piece(std::make_unique<Piece>(std::move(piece.value()))));
  (void)audio.send(EngineCommand::set_click(1));
  // Taken once and read across every device change, so the loop depends on this object and its
  // running count outliving a rebuild of the engine.
  auto& stats = *audio.engine().stats;
  bool to_b = true;
  double worst = 0;
  for (auto _ : st) {
    (void)audio.send(EngineCommand::play());
    const std::uint64_t n = stats.callbacks.load();
    // At least three further callbacks show that the current stream is running steadily before its
    // last period is noted.
    wait_for([&] { return stats.callbacks.load() > n + 2; });
    const std::int64_t last_old = stats.last_period_wall_ns.load();
    const std::uint64_t before = stats.callbacks.load();
    (void)audio.choose_device(DeviceId{to_b ? "null:b44" : "null:a48", ""});
    wait_for([&] { return stats.callbacks.load() > before; });
    // From the noted period of the old stream to the latest one seen after the switch: stamps 12
    // ms apart give 0.012 s.
    const double gap = static_cast<double>(stats.last_period_wall_ns.load() - last_old) / 1e9;
    worst = std::max(worst, gap);
    // Under UseManualTime this gap is the iteration's whole time; the waiting and draining around
    // it do not count.
    st.SetIterationTime(gap);
    to_b = !to_b;
    // No forwarder thread runs here, so the queues are emptied once per iteration, under the
    // command lock and after the time has been set.
    std::lock_guard lock(audio.command_lock());
    while (audio.control().anchors.pop()) {}
    while (auto obj = audio.control().retired.pop()) obj->reset();
  }
  st.counters["worst_ms"] = worst * 1e3;
}

void BM_BareStreamRestart(benchmark::State& st) {
  auto b = two_devices();
  std::atomic<std::int64_t> last{0};
  std::atomic<std::uint64_t> periods{0};
  // Both streams share this callback and its counters, so the count carries on across a restart.
  // The stamp is stored before the count goes up, so a reader that sees the new count also finds a
  // stamp at least that recent.
  auto data = [&](float* out, std::size_t frames, std::uint16_t ch, const audio_io::BufferTiming&) {
    std::fill(out, out + frames * ch, 0.0f);
    last = wall_ns();
    ++periods;
  };
  auto error = [](const audio_io::StreamError&) {};
  // Gives nullptr when the stream cannot be opened; the result of play is dropped.
  auto open = [&](const char* id, std::uint32_t rate) {
    auto s = b->open_output(id, {rate, 2, {}}, data, error);
    if (s.ok()) (void)(*s)->play();
    return s.ok() ? std::move(s.value()) : nullptr;
  };
  std::unique_ptr<audio_io::OutputStream> stream = open("null:a48", 48000);
  bool to_b = true;
  double worst = 0;
  for (auto _ : st) {
    const std::uint64_t n = periods.load();
    wait_for([&] { return periods.load() > n + 2; });
    const std::int64_t last_old = last.load();
    const std::uint64_t before = periods.load();
    // The old stream is closed before the new one is opened, so the gap covers both steps.
    stream->close();
    stream = open(to_b ? "null:b44" : "null:a48", to_b ? 44100 : 48000);
    wait_for([&] { return periods.load() > before; });
    const double gap = static_cast<double>(last.load() - last_old) / 1e9;
    worst = std::max(worst, gap);
    st.SetIterationTime(gap);
    to_b = !to_b;
  }
  st.counters["worst_ms"] = worst * 1e3;
}

// The direction flips each time, so 40 iterations make 20 switches each way.
BENCHMARK(BM_EngineDeviceChange)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareStreamRestart)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
