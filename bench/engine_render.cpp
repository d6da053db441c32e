// Renders 60 s of a dense piece with its click on, at 48 kHz, for several period lengths,
// and prints the real-time factor beside the bare mix loop (buses summed, master stage and
// limiter) over the same frames.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

#include "engine/engine_state.hpp"
#include "engine/offline.hpp"

using namespace quav::engine;

namespace {

// A light stand-in for the synthesizer: a decaying sine per note on, so the bank path does work.
class ToneSynth : public GmSynthesizer {
 public:
  // The whole synthesizer is one voice: the latest note-on of any channel retunes it and resets
  // its level. A note-on with velocity 0 means note-off in MIDI and is ignored like the real
  // note-offs, so a tone ends only by its decay. freq_ is in cycles per frame at 48 kHz: key 69
  // gives 440 / 48000, about 0.00917.
  void midi(std::uint8_t, std::uint8_t status, std::uint8_t d1, std::uint8_t d2) override {
    if (status == 0x90 && d2) {
      freq_ = 440.0f * std::pow(2.0f, (d1 - 69) / 12.0f) / 48000.0f;
      amp_ = 0.05f;
    }
  }
  void set_channel_gain(std::uint8_t, float) override {}
  void fade_channel(std::uint8_t, std::uint32_t) override {}
  void fade_all_voices(std::uint32_t) override {}
  void silence_voices() override {}
  void render(float* l, float* r, std::size_t n) override {
    for (std::size_t i = 0; i < n; ++i) {
      const float v = amp_ * std::sin(phase_);
      phase_ += 6.2831853f * freq_;
      // One subtraction is enough, since a step is below a full turn while freq_ is under 1;
      // keeping the phase small keeps float precision over a long render.
      if (phase_ > 6.2831853f) phase_ -= 6.2831853f;
      amp_ *= 0.99995f;
      l[i] = r[i] = v;
    }
  }
  std::size_t active_voices() const override { return 1; }

 private:
  float freq_ = 0, amp_ = 0, phase_ = 0;
};

// At 120 bpm, 1920 ticks a second make 960 ticks a beat. For 61 s, end is 117,120, which gives
// 1,952 steps of 16 note pairs.
std::unique_ptr<Piece> dense_piece(double seconds) {
  LoadRequest q;
  q.tempos = {{0, 120}};
  const std::uint64_t end = static_cast<std::uint64_t>(seconds * 1920);
  for (std::uint64_t t = 0; t < end; t += 60) {  // sixteenth-note triplets on 16 channels
    for (std::uint8_t ch = 0; ch < 16; ch += 1) {
      // Keys stay within 40 to 79 and move up one each step. The note-off below must repeat the
      // same key expression to match its note-on.
      q.events.push_back(
          PieceEvent{EventKind::NoteOn, ch, static_cast<std::uint8_t>(40 + (t / 60 + ch) % 40), 90, 0, t});
      q.events.push_back(
          PieceEvent{EventKind::NoteOff, ch, static_cast<std::uint8_t>(40 + (t / 60 + ch) % 40), 0, 0, t + 50});
    }
    if (t % 240 == 0)
      q.events.push_back(PieceEvent{EventKind::ControlChange, 1, 7, static_cast<std::uint8_t>(t % 128), 0, t});
  }
  for (std::uint64_t t = 0; t < end; t += 960) q.clicks.push_back({t, t % 3840 == 0});
  for (std::uint64_t t = 0; t < end; t += 3840) q.passes.push_back(t);
  q.endTick = end;
  auto p = build_piece(std::move(q));
  return std::make_unique<Piece>(std::move(p.value()));
}

void BM_EngineRender60s(benchmark::State& st) {
  const std::size_t period = static_cast<std::size_t>(st.range(0));
  // 2,880,000 frames. The piece loaded below lasts 61 s, so the render stops before its end.
  const std::size_t total = 48000 * 60;
  double seconds = 0;
  for (auto _ : st) {
    st.PauseTiming();
    OfflineRenderer r(48000, 2);
    r.keep_audio(false);
    auto bank = std::make_unique<GmBank>();
    for (int i = 0; i < 4; ++i) bank->synthesizers.push_back(std::make_unique<ToneSynth>());
    // ToneSynth has 48000 written into its pitch, so this rate and the renderer's must change
    // together with it.
    bank->rate = 48000;
    (void)r.push(EngineCommand::set_gm_bank(std::move(bank)));
    (void)r.push(EngineCommand::load_piece(dense_piece(61)));
    (void)r.push(EngineCommand::set_click(1));
    (void)r.push(EngineCommand::set_click_subdivision(2));
    (void)r.push(EngineCommand::set_drone(1, 0.5f, 45));
    (void)r.push(EngineCommand::play());
    st.ResumeTiming();
    // Timed by hand around the render alone, so the factor below leaves out building the piece and
    // the bank.
    const auto t0 = std::chrono::steady_clock::now();
    r.render(total, period);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  st.counters["realtime_factor"] = 60.0 * static_cast<double>(st.iterations()) / seconds;
}
BENCHMARK(BM_EngineRender60s)->Arg(128)->Arg(480)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(3);

// The direct form: the same 60 s through a bare loop that sums three buses, applies the
// master gain and the limiter and interleaves, with no scheduling at all.
void BM_BareMixLoop60s(benchmark::State& st) {
  const std::size_t period = static_cast<std::size_t>(st.range(0));
  const std::size_t total = 48000 * 60;
  // Each block rereads these buffers from index 0, so a period may not exceed 4096 frames.
  std::vector<float> centre(4096, 0.01f), left(4096, 0.02f), right(4096, 0.03f), out(2 * 4096);
  double seconds = 0;
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    // The share of gain taken away, 0 for none; it carries over from block to block and decays by
    // 1/e in 4800 frames (100 ms).
    float r = 0;
    const float release = std::exp(-1.0f / 4800.0f);
    for (std::size_t done = 0; done < total; done += period) {
      // With a period of 1024 the last block has only 512 frames.
      const std::size_t n = std::min(period, total - done);
      for (std::size_t j = 0; j < n; ++j) {
        float L = (centre[j] + left[j]) * kMasterGain, R = (centre[j] + right[j]) * kMasterGain;
        r *= release;
        const float peak = std::max(std::fabs(L), std::fabs(R));
        // Attack is immediate: a peak of 1.0 with r at 0 sets r to 0.2, so the output peaks at
        // 0.8. As r is never negative, the branch implies a peak above 0.8 and the division never
        // meets zero.
        if ((1 - r) * peak > 0.8f) r = 1 - 0.8f / peak;
        out[2 * j] = L * (1 - r);
        out[2 * j + 1] = R * (1 - r);
      }
      // Keeps the compiler from dropping the loop, whose output nothing reads.
      benchmark::DoNotOptimize(out.data());
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  st.counters["realtime_factor"] = 60.0 * static_cast<double>(st.iterations()) / seconds;
}
// The same periods and iteration count as the engine's rows, so each pair compares directly.
BENCHMARK(BM_BareMixLoop60s)->Arg(128)->Arg(480)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
