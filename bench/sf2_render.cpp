// Renders one General-MIDI song through one SoundFont with our synthesizer and, when it is
// installed, with FluidSynth (reverb and chorus off, linear interpolation, as ours), and
// prints both times and their ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "sf2_synth/synthesizer.hpp"
#include "sf2_synth/tools/smf.hpp"

#ifdef QUAV_HAVE_FLUIDSYNTH
#include <fluidsynth.h>
#endif

namespace {

using namespace quav::sf2_synth;

constexpr int kRate = 48000;
constexpr std::size_t kBlock = 64;

std::string font_path() {
  for (const char* p : {"/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/sounds/sf2/TimGM6mb.sf2"})
    if (std::filesystem::exists(p)) return p;
  return {};
}

// A format-0 file of 30 s at 120 bpm: eight melodic channels playing three-note chords on
// different programs, a bass line, and drums on channel 9.
std::string song_bytes() {
  std::string t;
  auto vlq = [&](std::uint32_t v) {
    char b[4];
    int n = 0;
    do b[n++] = static_cast<char>(v & 0x7F), v >>= 7;
    while (v);
    for (int i = n - 1; i >= 0; --i) t.push_back(static_cast<char>(b[i] | (i ? 0x80 : 0)));
  };
  auto ev = [&](std::uint32_t delta, int s, int d1, int d2 = -1) {
    vlq(delta);
    t.push_back(static_cast<char>(s));
    t.push_back(static_cast<char>(d1));
    if (d2 >= 0) t.push_back(static_cast<char>(d2));
  };
  const int programs[8] = {0, 24, 48, 56, 73, 4, 19, 88};
  for (int ch = 0; ch < 8; ++ch) ev(0, 0xC0 | ch, programs[ch]);
  ev(0, 0xC0 | 10, 33);
  const int chords[4][3] = {{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}};
  for (int beat = 0; beat < 60; ++beat) {
    const int* c = chords[(beat / 4) % 4];
    const int ch = beat % 8;
    for (int k = 0; k < 3; ++k) ev(0, 0x90 | ch, c[k] + 12 * (ch % 2), 90);
    ev(0, 0x90 | 10, c[0] - 24, 100);
    ev(0, 0x99, beat % 2 ? 38 : 36, 110);
    ev(0, 0x99, 42, 80);
    ev(240, 0x99, 42, 60);
    ev(240, 0x80 | 10, c[0] - 24, 0);
    for (int k = 0; k < 3; ++k) ev(k == 0 ? 480 : 0, 0x80 | ch, c[k] + 12 * (ch % 2), 0);
  }
  vlq(0);
  t += std::string("\xFF\x2F\x00", 3);
  std::string f = std::string("MThd\0\0\0\x06\0\0\0\x01\x01\xE0", 14) + "MTrk";
  for (int i = 3; i >= 0; --i) f.push_back(static_cast<char>(t.size() >> (8 * i) & 0xFF));
  return f + t;
}

struct Song {
  std::vector<quav::sf2_synth::tools::MidiEvent> events;
  std::size_t frames = 0;
};

const Song& song() {
  static const Song s = [] {
    auto parsed = quav::sf2_synth::tools::read_smf(song_bytes());
    Song out;
    if (!parsed.ok()) {
      std::fprintf(stderr, "song: %s\n", parsed.error().c_str());
      return out;
    }
    out.events = parsed->events;
    out.frames = static_cast<std::size_t>((parsed->length_seconds + 1.0) * kRate);
    return out;
  }();
  return s;
}

// Walks the song in 64-frame blocks, handing each event to `send` before its block.
template <class Send, class Render>
void play(const Song& s, Send&& send, Render&& render) {
  std::size_t next = 0;
  for (std::size_t frame = 0; frame < s.frames; frame += kBlock) {
    while (next < s.events.size() && s.events[next].seconds * kRate < static_cast<double>(frame + kBlock))
      send(s.events[next++]);
    render();
  }
}

double g_ours_ms = 0, g_peer_ms = 0;

void BM_Sf2RenderOurs(benchmark::State& state) {
  auto font = sf2_read_bank_file(font_path());
  if (!font.ok()) {
    state.SkipWithError(to_string(font.error()).c_str());
    return;
  }
  float left[kBlock], right[kBlock];
  double total = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    auto synth = Synthesizer::create(*font, {kRate, kBlock, 256});
    const auto t0 = std::chrono::steady_clock::now();
    play(
        song(), [&](const auto& e) { (*synth)->handle_midi(e.status & 0x0F, e.status & 0xF0, e.data1, e.data2); },
        [&] {
          (*synth)->render(left, right, kBlock);
          benchmark::DoNotOptimize(left[0]);
        });
    total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    ++runs;
  }
  g_ours_ms = total / static_cast<double>(runs);
  state.counters["realtime_x"] = static_cast<double>(song().frames) / kRate * 1000 / g_ours_ms;
}
BENCHMARK(BM_Sf2RenderOurs)->Unit(benchmark::kMillisecond)->MinTime(2.0);

#ifdef QUAV_HAVE_FLUIDSYNTH
void BM_Sf2RenderFluidSynth(benchmark::State& state) {
  fluid_settings_t* settings = new_fluid_settings();
  fluid_settings_setnum(settings, "synth.sample-rate", kRate);
  fluid_settings_setint(settings, "synth.polyphony", 256);
  fluid_settings_setint(settings, "synth.reverb.active", 0);
  fluid_settings_setint(settings, "synth.chorus.active", 0);
  fluid_settings_setint(settings, "synth.cpu-cores", 1);
  fluid_synth_t* synth = new_fluid_synth(settings);
  if (fluid_synth_sfload(synth, font_path().c_str(), 1) == FLUID_FAILED) {
    state.SkipWithError("FluidSynth could not load the bank");
  } else {
    fluid_synth_set_interp_method(synth, -1, FLUID_INTERP_LINEAR);
    float left[kBlock], right[kBlock];
    double total = 0;
    std::int64_t runs = 0;
    for (auto _ : state) {
      fluid_synth_system_reset(synth);
      const auto t0 = std::chrono::steady_clock::now();
      play(
          song(),
          [&](const auto& e) {
            const int ch = e.status & 0x0F;
            switch (e.status & 0xF0) {
              case 0x80: fluid_synth_noteoff(synth, ch, e.data1); break;
              case 0x90: fluid_synth_noteon(synth, ch, e.data1, e.data2); break;
              case 0xB0: fluid_synth_cc(synth, ch, e.data1, e.data2); break;
              case 0xC0: fluid_synth_program_change(synth, ch, e.data1); break;
              case 0xE0: fluid_synth_pitch_bend(synth, ch, e.data1 | e.data2 << 7); break;
              default: break;
            }
          },
          [&] {
            fluid_synth_write_float(synth, kBlock, left, 0, 1, right, 0, 1);
            benchmark::DoNotOptimize(left[0]);
          });
      total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      ++runs;
    }
    g_peer_ms = total / static_cast<double>(runs);
    state.counters["realtime_x"] = static_cast<double>(song().frames) / kRate * 1000 / g_peer_ms;
  }
  delete_fluid_synth(synth);
  delete_fluid_settings(settings);
}
BENCHMARK(BM_Sf2RenderFluidSynth)->Unit(benchmark::kMillisecond)->MinTime(2.0);
#endif

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (font_path().empty()) {
    std::fputs("no General-MIDI SoundFont installed (fluid-soundfont-gm or timgm6mb-soundfont)\n", stderr);
    return 0;
  }
  std::printf("bank %s, song of %zu events, %.1f s at %d Hz\n", font_path().c_str(), song().events.size(),
              static_cast<double>(song().frames) / kRate, kRate);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_ours_ms > 0) std::printf("sf2 render: ours %.2f ms per song", g_ours_ms);
  if (g_ours_ms > 0 && g_peer_ms > 0)
    std::printf(", FluidSynth %.2f ms, ours / FluidSynth = %.2f\n", g_peer_ms, g_ours_ms / g_peer_ms);
  else if (g_ours_ms > 0)
    std::printf(" (FluidSynth not installed: no peer figure)\n");
  return 0;
}
