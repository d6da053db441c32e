// Seek cost while playing for pieces of 1k, 10k and 100k events: the engine's seek (pass
// snapshots, binary searches) beside the direct form that replays every controller from the
// start. The engine's figure should stay flat as the piece grows.
#include <benchmark/benchmark.h>

#include "engine/engine_state.hpp"
#include "engine/offline.hpp"

using namespace quav::engine;

namespace {

class NullSynth : public GmSynthesizer {
 public:
  void midi(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t) override { ++messages; }
  void set_channel_gain(std::uint8_t, float) override {}
  void fade_channel(std::uint8_t, std::uint32_t) override {}
  void fade_all_voices(std::uint32_t) override {}
  void silence_voices() override {}
  void render(float* l, float* r, std::size_t n) override {
    std::fill(l, l + n, 0.0f);
    std::fill(r, r + n, 0.0f);
  }
  std::size_t active_voices() const override { return 0; }
  std::uint64_t messages = 0;
};

std::unique_ptr<Piece> piece_of(std::size_t events) {
  LoadRequest q;
  q.tempos = {{0, 120}, {96000, 140}};
  for (std::size_t i = 0; i < events; ++i) {
    const std::uint64_t t = i * 60;
    const auto ch = static_cast<std::uint8_t>(i % 8);
    switch (i % 4) {
      case 0: q.events.push_back(PieceEvent{EventKind::NoteOn, ch, 60, 90, 0, t}); break;
      case 1: q.events.push_back(PieceEvent{EventKind::NoteOff, ch, 60, 0, 0, t}); break;
      case 2:
        q.events.push_back(PieceEvent{EventKind::ControlChange, ch, 7, static_cast<std::uint8_t>(i % 128), 0, t});
        break;
      default: q.events.push_back(PieceEvent::bend(t, ch, static_cast<std::uint16_t>(i % 16384))); break;
    }
  }
  const std::uint64_t end = events * 60;
  for (std::uint64_t t = 0; t < end; t += 3840) q.passes.push_back(t);
  auto p = build_piece(std::move(q));
  return std::make_unique<Piece>(std::move(p.value()));
}

struct Playing {
  OfflineRenderer r{48000, 2};
  std::uint64_t end_tick = 0;
  explicit Playing(std::size_t events) {
    auto bank = std::make_unique<GmBank>();
    for (int i = 0; i < 4; ++i) bank->synthesizers.push_back(std::make_unique<NullSynth>());
    bank->rate = 48000;
    auto p = piece_of(events);
    end_tick = p->endTick;
    (void)r.push(EngineCommand::set_gm_bank(std::move(bank)));
    (void)r.push(EngineCommand::load_piece(std::move(p)));
    (void)r.push(EngineCommand::play());
    r.period(480);
  }
};

void BM_EngineSeek(benchmark::State& st) {
  Playing p(static_cast<std::size_t>(st.range(0)));
  EngineState& s = p.r.state();
  std::uint64_t k = 0;
  for (auto _ : st) {
    // A target in the middle of the piece, a little different each time.
    const double tick = static_cast<double>(p.end_tick / 2 + (k++ % 64) * 37);
    seek_to(s, s.piece->seconds_at_tick(tick), s.frame_counter);
    st.PauseTiming();
    p.r.collect();
    p.r.anchors.clear();
    p.r.entries.clear();
    st.ResumeTiming();
  }
}
BENCHMARK(BM_EngineSeek)->Arg(1000)->Arg(10000)->Arg(100000);

// Direct form: walk every event from the start to the target and apply controllers.
void BM_ReplayFromStartSeek(benchmark::State& st) {
  auto piece = piece_of(static_cast<std::size_t>(st.range(0)));
  NullSynth synth;
  std::uint64_t k = 0;
  for (auto _ : st) {
    const double target = piece->seconds_at_tick(static_cast<double>(piece->endTick / 2 + (k++ % 64) * 37));
    std::array<ChannelState, 64> states{};
    for (const PieceEvent& e : piece->events) {
      if (piece->seconds_at_tick(static_cast<double>(e.tick)) >= target) break;
      states[e.channel].apply(e);
    }
    for (std::uint8_t c = 0; c < 8; ++c) synth.midi(c, 0xB0, 7, states[c].volume);
    benchmark::DoNotOptimize(synth.messages);
  }
}
BENCHMARK(BM_ReplayFromStartSeek)->Arg(1000)->Arg(10000)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
