// The whole chain as a practice session runs it: a dense General-MIDI band through the
// SoundFont synthesizer, the click, and one guitar part through a tone strip (standard
// WaveNet, 4096-tap cabinet, equaliser, reverb), rendered by the engine at 48 kHz in 128-frame
// periods. Prints the share of one core it takes (render CPU time / audio time), and the same with
// the strip's stages taken away one by one, which gives each stage's share.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "amp_model/tests/fixtures.hpp"
#include "app/playback/gm_bank.hpp"
#include "engine/offline.hpp"
#include "engine/sampler/sampler.hpp"
#include "engine/tone/tone_chain.hpp"
#include "sf2_synth/soundfont.hpp"

namespace {

using namespace quav;
namespace fx = quav::amp_model::testing;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kPeriod = 128;
constexpr double kSeconds = 20;
constexpr std::uint8_t kGuitarChannel = 10;

std::shared_ptr<const sf2_synth::SoundFont> sound_font() {
  static const auto font = []() -> std::shared_ptr<const sf2_synth::SoundFont> {
    for (const char* p : {"/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/sounds/sf2/TimGM6mb.sf2"}) {
      std::ifstream in(p, std::ios::binary);
      if (!in) continue;
      auto f = sf2_synth::sf2_read_bank(in);
      if (f.ok()) return f.value();
    }
    return nullptr;
  }();
  return font;
}

// The application's own SoundFont adapter, so the chain measured is the one that plays.
std::unique_ptr<engine::GmBank> gm_bank() {
  auto bank = engine::create_gm_bank(app::gm_synthesizer_maker(sound_font()), kRate);
  return bank.ok() ? std::move(bank.value()) : nullptr;
}

// A band at 132 bpm, about 70 notes a second: drums in sixteenths, bass in eighths, two comping
// parts holding chords under the sustain pedal, strings, a bending lead, and the guitar part
// on the sampled channel; programs change every eight bars.
std::unique_ptr<engine::Piece> dense_song(double seconds) {
  using engine::EventKind;
  using engine::PieceEvent;
  engine::LoadRequest q;
  q.tempos = {{0, 132}};
  const std::uint64_t sixteenth = 240, bar = 16 * sixteenth;
  const std::uint64_t end = static_cast<std::uint64_t>(seconds * 132 / 60 * 960);
  auto note = [&](std::uint8_t ch, int key, int vel, std::uint64_t at, std::uint64_t len) {
    q.events.push_back(
        PieceEvent{EventKind::NoteOn, ch, static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(vel), 0, at});
    q.events.push_back(PieceEvent{EventKind::NoteOff, ch, static_cast<std::uint8_t>(key), 0, 0, at + len});
  };
  auto cc = [&](std::uint8_t ch, int c, int v, std::uint64_t at) {
    q.events.push_back(
        PieceEvent{EventKind::ControlChange, ch, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(v), 0, at});
  };
  const int roots[4] = {45, 41, 36, 43};
  const int programs[2][5] = {{0, 4, 48, 81, 33}, {5, 16, 49, 80, 34}};
  for (std::uint64_t b = 0; b * bar < end; ++b) {
    const std::uint64_t t0 = b * bar;
    const int root = roots[b % 4];
    if (b % 8 == 0)
      for (std::uint8_t ch = 0; ch < 5; ++ch)
        q.events.push_back(
            PieceEvent{EventKind::ProgramChange, ch, static_cast<std::uint8_t>(programs[(b / 8) % 2][ch]), 0, 0, t0});
    for (int s = 0; s < 16; ++s) {
      const std::uint64_t t = t0 + s * sixteenth;
      note(9, 42, s % 2 ? 70 : 95, t, 60);
      if (s % 8 == 0) note(9, 36, 110, t, 120);
      if (s % 8 == 4) note(9, 38, 105, t, 120);
      if (s % 2 == 0) note(4, root - 12 + (s % 4 ? 7 : 0), 100, t, 2 * sixteenth - 20);
      if (s % 2 == 0) note(kGuitarChannel, root + 7 * (s % 4 == 2), 100, t, 2 * sixteenth - 30);
      note(3, root + 24 + (s * 5) % 12, 85, t, sixteenth - 10);  // lead
    }
    for (int half = 0; half < 2; ++half) {
      const std::uint64_t t = t0 + half * 8 * sixteenth;
      cc(0, 64, 127, t);
      for (int k : {0, 4, 7, 12}) note(0, root + 12 + k, 80, t, 6 * sixteenth);
      for (int k : {0, 3, 7}) note(1, root + 24 + k, 70, t + 2 * sixteenth, 4 * sixteenth);
      cc(0, 64, 0, t + 8 * sixteenth - 10);
    }
    for (int k : {0, 7, 12, 16}) note(2, root + k, 60, t0, bar - 30);  // strings
    for (int i = 0; i < 16; ++i)
      q.events.push_back(PieceEvent::bend(t0 + i * sixteenth, 3, static_cast<std::uint16_t>(8192 + 256 * (i % 8))));
  }
  for (std::uint64_t t = 0; t < end; t += 960) q.clicks.push_back({t, t % 3840 == 0});
  for (std::uint64_t t = 0; t < end; t += 3840) q.passes.push_back(t);
  q.sampled.push_back({kGuitarChannel, 0});
  q.endTick = end;
  auto p = engine::build_piece(std::move(q));
  return p.ok() ? std::make_unique<engine::Piece>(std::move(p.value())) : nullptr;
}

// A plucked string: a few decaying harmonics, 2 s at 48 kHz.
std::shared_ptr<const sampler::SamplerInstrument> guitar() {
  sampler::SamplerSample s;
  s.rate = kRate;
  s.frames.resize(2 * kRate);
  for (std::size_t j = 0; j < s.frames.size(); ++j) {
    const double t = static_cast<double>(j) / kRate;
    double v = 0;
    for (int h = 1; h <= 6; ++h) v += std::sin(2 * std::numbers::pi * 110 * h * t) / h * std::exp(-t * (1.5 + h));
    s.frames[j] = static_cast<std::int16_t>(std::lround(12000 * v));
  }
  sampler::SamplerRegion r;
  r.pitch_center = 45;
  auto i = sampler::make_instrument({r}, {std::move(s)});
  return i.ok() ? *i : nullptr;
}

std::string standard_wavenet() {
  std::vector<int> d;
  for (int v = 1; v <= 512; v *= 2) d.push_back(v);
  const std::vector<fx::ArraySpec> spec = {{1, 1, 8, 16, 3, d, "Tanh", false, false},
                                           {16, 1, 1, 8, 3, d, "Tanh", false, true}};
  return fx::wavenet_file(spec, fx::fixed_weights(fx::wavenet_weight_count(spec), 1, 0.1f)).dump();
}

// A 4096-tap cabinet: decaying noise with a short low-passed body.
std::vector<float> cabinet() {
  std::vector<float> ir(4096);
  std::uint32_t s = 12345;
  float lp = 0;
  for (std::size_t i = 0; i < ir.size(); ++i) {
    s = s * 1664525u + 1013904223u;
    lp += 0.3f * ((static_cast<float>(s >> 8) / 8388608.0f - 1.0f) - lp);
    ir[i] = 0.2f * lp * std::exp(-static_cast<float>(i) / 600.0f);
  }
  return ir;
}

// The render thread's own CPU time: what the share of a core counts, and unlike the wall clock
// not stretched by other work on the machine.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

enum Variant { kFull, kNoAmp, kDryStrip, kSongOnly };
const char* const kVariantNames[] = {"full chain", "strip without amp", "no tone strip", "GM song only"};

void BM_Chain(benchmark::State& state) {
  const auto variant = static_cast<Variant>(state.range(0));
  state.SetLabel(kVariantNames[variant]);
  if (!sound_font()) return state.SkipWithError("no GM SoundFont installed");
  const std::size_t total = static_cast<std::size_t>(kSeconds * kRate);
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    engine::OfflineRenderer r(kRate, 2);
    r.keep_audio(false);
    (void)r.push(engine::EngineCommand::set_gm_bank(gm_bank()));
    if (variant != kSongOnly) {
      sampler::StripEntries strips;
      if (variant != kDryStrip) {
        tone::PreparedTone t;
        if (variant == kFull) t.amp_model_json = standard_wavenet();
        t.cabinet = tone::ImpulseResponse{cabinet(), kRate};
        t.eq_low = 2, t.eq_mid = -1, t.eq_high = 1.5f;
        t.reverb_mix = 0.25f, t.reverb_size = 0.6f;
        auto chain = tone::build_tone(std::make_shared<const tone::PreparedTone>(std::move(t)), kRate);
        if (!chain.ok()) return state.SkipWithError(chain.error().c_str());
        strips.emplace_back(kGuitarChannel, std::move(chain.value()));
      }
      (void)r.push(engine::EngineCommand::set_sampler(sampler::new_sampler({guitar()}, std::move(strips), kRate)));
      (void)r.push(engine::EngineCommand::set_click(1));
    }
    (void)r.push(engine::EngineCommand::load_piece(dense_song(kSeconds + 1)));
    (void)r.push(engine::EngineCommand::play());
    state.ResumeTiming();
    const double t0 = thread_seconds();
    r.render(total, kPeriod);
    seconds += thread_seconds() - t0;
  }
  state.counters["core_share_pct"] = 100 * seconds / (kSeconds * static_cast<double>(state.iterations()));
}
double least(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Repeated, keeping the least share: the steadiest figure on a shared machine.
BENCHMARK(BM_Chain)
    ->DenseRange(kFull, kSongOnly)
    ->ArgName("variant")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ComputeStatistics("min", least)
    ->DisplayAggregatesOnly(true);

// Prints the chain's share and the part each stage adds.
class ShareReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Aggregate || r.aggregate_name != "min") continue;
      if (auto at = r.counters.find("core_share_pct"); at != r.counters.end())
        shares_[r.run_name.function_name + "/" + r.run_name.args] = at->second.value;
    }
  }
  // A stage's part is the difference of two noisy figures: one below the noise shows as 0.
  static double part(double with, double without) { return std::max(0.0, with - without); }

  void Finalize() override {
    ConsoleReporter::Finalize();
    double v[4];
    for (int i = 0; i < 4; ++i) {
      auto it = shares_.find("BM_Chain/variant:" + std::to_string(i));
      if (it == shares_.end()) return;
      v[i] = it->second;
    }
    std::printf("\nwhole chain, 48 kHz, 128-frame periods: %.1f %% of one core (goal < 10 %%)\n", v[kFull]);
    std::printf("  GM song (synthesizer, scheduling, mix)  %5.1f %%\n", v[kSongOnly]);
    std::printf("  click and guitar voices, dry            %5.1f %%\n", part(v[kDryStrip], v[kSongOnly]));
    std::printf("  cabinet, equaliser, reverb              %5.1f %%\n", part(v[kNoAmp], v[kDryStrip]));
    std::printf("  amp model (standard WaveNet)            %5.1f %%\n", part(v[kFull], v[kNoAmp]));
  }

 private:
  std::map<std::string, double> shares_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ShareReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
