// Renders three generated General-MIDI songs through one bank with our synthesizer and, when
// it is installed, with FluidSynth (reverb and chorus off, linear interpolation, one thread,
// as ours), and prints both render times (the best of three, in the rendering thread's CPU
// time), both peak heaps and their ratios.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "bench/sf2_songs.hpp"
#include "sf2_synth/synthesizer.hpp"
#include "sf2_synth/tools/smf.hpp"

#ifdef QUAV_HAVE_FLUIDSYNTH
#include <fluidsynth.h>
#endif

// Every heap block of the process passes through here, so both synthesizers' allocations
// (C++ and C alike) are counted the same way: live bytes and their high mark.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {
std::atomic<long long> g_live{0}, g_peak{0};

void* counted(void* p) {
  if (p) {
    const long long now = g_live += static_cast<long long>(malloc_usable_size(p));
    long long peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {}
  }
  return p;
}
void uncount(void* p) {
  if (p) g_live -= static_cast<long long>(malloc_usable_size(p));
}
}  // namespace

extern "C" {
void* malloc(std::size_t n) { return counted(__libc_malloc(n)); }
void* calloc(std::size_t n, std::size_t size) { return counted(__libc_calloc(n, size)); }
void* realloc(void* p, std::size_t n) {
  uncount(p);
  return counted(__libc_realloc(p, n));
}
void* memalign(std::size_t align, std::size_t n) { return counted(__libc_memalign(align, n)); }
void* aligned_alloc(std::size_t align, std::size_t n) { return counted(__libc_memalign(align, n)); }
int posix_memalign(void** out, std::size_t align, std::size_t n) {
  void* p = counted(__libc_memalign(align, n));
  if (!p) return 12;  // ENOMEM
  *out = p;
  return 0;
}
void free(void* p) {
  uncount(p);
  __libc_free(p);
}
}

namespace {

using namespace quav::sf2_synth;

constexpr int kRate = 48000;
constexpr std::size_t kBlock = 64;
constexpr int kPolyphony = 256;

std::string font_path() {
  for (const char* p : {"/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/sounds/sf2/TimGM6mb.sf2"})
    if (std::filesystem::exists(p)) return p;
  return {};
}

struct Song {
  std::string name;
  std::vector<tools::MidiEvent> events;
  std::size_t frames = 0;
  std::size_t notes = 0;
};

// The generated songs, read back through the render tool's reader; each file is also left in
// "sf2_songs/" beside the benchmark for listening (`quav_sf2_render`).
const std::vector<Song>& songs() {
  static const std::vector<Song> all = [] {
    std::vector<Song> out;
    std::error_code ec;
    const auto dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "sf2_songs";
    if (!ec) std::filesystem::create_directories(dir, ec);
    for (const auto& g : quav::bench::sf2_generated_songs()) {
      if (!ec) std::ofstream(dir / (g.name + ".mid"), std::ios::binary) << g.bytes;
      auto parsed = tools::read_smf(g.bytes);
      if (!parsed.ok()) {
        std::fprintf(stderr, "%s: %s\n", g.name.c_str(), parsed.error().c_str());
        std::exit(1);
      }
      Song s{g.name, parsed->events, static_cast<std::size_t>((parsed->length_seconds + 1.0) * kRate), 0};
      for (const auto& e : s.events) s.notes += (e.status & 0xF0) == 0x90 && e.data2 > 0;
      out.push_back(std::move(s));
    }
    return out;
  }();
  return all;
}

// The rendering thread's own CPU time: on a shared machine, time the thread spends waiting for
// a core would otherwise count against whichever synthesizer it falls on.
double thread_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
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

struct Figures {
  double best_ms = std::numeric_limits<double>::infinity();
  long long peak_bytes = 0;
};
std::map<std::string, Figures> g_ours, g_peer;

// The heap's high mark above its level at the start, over everything `work` does.
template <class Work>
long long peak_heap(Work&& work) {
  const long long base = g_live.load();
  g_peak = base;
  work();
  return g_peak.load() - base;
}

void play_ours(Synthesizer& synth, const Song& s) {
  float left[kBlock], right[kBlock];
  play(
      s, [&](const auto& e) { synth.handle_midi(e.status & 0x0F, e.status & 0xF0, e.data1, e.data2); },
      [&] {
        synth.render(left, right, kBlock);
        benchmark::DoNotOptimize(left[0]);
      });
}

std::shared_ptr<const SoundFont> our_bank() {
  static const auto bank = [] {
    auto font = sf2_read_bank_file(font_path());
    return font.ok() ? *font : nullptr;
  }();
  return bank;
}

void render_ours(benchmark::State& state, const Song* s) {
  if (!our_bank()) {
    state.SkipWithError("the bank could not be read");
    return;
  }
  Figures& f = g_ours[s->name];
  for (auto _ : state) {
    auto synth = Synthesizer::create(our_bank(), {kRate, kBlock, kPolyphony});
    const double t0 = thread_ms();
    play_ours(**synth, *s);
    const double ms = thread_ms() - t0;
    state.SetIterationTime(ms / 1000);
    f.best_ms = std::min(f.best_ms, ms);
  }
  state.counters["notes_per_s"] = static_cast<double>(s->notes) / (static_cast<double>(s->frames) / kRate);
  state.counters["realtime_x"] = static_cast<double>(s->frames) / kRate * 1000 / f.best_ms;
}

// Reading the bank, making the synthesizer and rendering the song.
long long heap_of_ours(const Song& s) {
  return peak_heap([&] {
    auto font = sf2_read_bank_file(font_path());
    auto synth = Synthesizer::create(*font, {kRate, kBlock, kPolyphony});
    play_ours(**synth, s);
  });
}

#ifdef QUAV_HAVE_FLUIDSYNTH
struct Fluid {
  fluid_settings_t* settings = new_fluid_settings();
  fluid_synth_t* synth = nullptr;
  bool ok = false;

  Fluid() {
    fluid_settings_setnum(settings, "synth.sample-rate", kRate);
    fluid_settings_setint(settings, "synth.polyphony", kPolyphony);
    fluid_settings_setint(settings, "synth.reverb.active", 0);
    fluid_settings_setint(settings, "synth.chorus.active", 0);
    fluid_settings_setint(settings, "synth.cpu-cores", 1);
    synth = new_fluid_synth(settings);
    ok = synth && fluid_synth_sfload(synth, font_path().c_str(), 1) != FLUID_FAILED;
    if (ok) fluid_synth_set_interp_method(synth, -1, FLUID_INTERP_LINEAR);
  }
  ~Fluid() {
    if (synth) delete_fluid_synth(synth);
    delete_fluid_settings(settings);
  }
  Fluid(const Fluid&) = delete;
  Fluid& operator=(const Fluid&) = delete;

  void play_song(const Song& s) {
    float left[kBlock], right[kBlock];
    play(
        s,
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
  }
};

void render_fluidsynth(benchmark::State& state, const Song* s) {
  static Fluid fluid;
  if (!fluid.ok) {
    state.SkipWithError("FluidSynth could not load the bank");
    return;
  }
  Figures& f = g_peer[s->name];
  for (auto _ : state) {
    fluid_synth_system_reset(fluid.synth);
    const double t0 = thread_ms();
    fluid.play_song(*s);
    const double ms = thread_ms() - t0;
    state.SetIterationTime(ms / 1000);
    f.best_ms = std::min(f.best_ms, ms);
  }
  state.counters["notes_per_s"] = static_cast<double>(s->notes) / (static_cast<double>(s->frames) / kRate);
  state.counters["realtime_x"] = static_cast<double>(s->frames) / kRate * 1000 / f.best_ms;
}

// The same for FluidSynth, before any other of its synthesizers exists: it shares the
// samples of a bank already loaded by another.
long long heap_of_fluidsynth(const Song& s) {
  return peak_heap([&] {
    Fluid fresh;
    fresh.play_song(s);
  });
}
#endif

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (font_path().empty()) {
    std::fputs("no General-MIDI SoundFont installed (fluid-soundfont-gm or timgm6mb-soundfont)\n", stderr);
    return 0;
  }
#ifdef QUAV_HAVE_FLUIDSYNTH
  fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
  fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
#endif
  std::printf("bank %s, %d Hz, %zu-frame blocks, polyphony %d\n", font_path().c_str(), kRate, kBlock, kPolyphony);
  // The heaps first, one song at a time, while no bank is held.
  for (const Song& s : songs()) {
    g_ours[s.name].peak_bytes = heap_of_ours(s);
#ifdef QUAV_HAVE_FLUIDSYNTH
    g_peer[s.name].peak_bytes = heap_of_fluidsynth(s);
#endif
  }
  // Ours and FluidSynth take turns on each song, so a busy spell of the machine hits both.
  for (const Song& s : songs()) {
    benchmark::RegisterBenchmark(("sf2_render/" + s.name + "/ours").c_str(), render_ours, &s)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(3);
#ifdef QUAV_HAVE_FLUIDSYNTH
    benchmark::RegisterBenchmark(("sf2_render/" + s.name + "/fluidsynth").c_str(), render_fluidsynth, &s)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(3);
#endif
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const Song& s : songs()) {
    const auto ours = g_ours.find(s.name);
    if (!(ours->second.best_ms < std::numeric_limits<double>::infinity())) continue;
    std::printf("sf2 render %-10s (%5.1f notes/s, %4.1f s): ours %7.1f ms, %6.1f MB", s.name.c_str(),
                static_cast<double>(s.notes) / (static_cast<double>(s.frames) / kRate),
                static_cast<double>(s.frames) / kRate, ours->second.best_ms, ours->second.peak_bytes / 1e6);
    const auto peer = g_peer.find(s.name);
    if (peer != g_peer.end() && peer->second.best_ms < std::numeric_limits<double>::infinity())
      std::printf("; FluidSynth %7.1f ms, %6.1f MB; ours / FluidSynth: time %.2f, memory %.2f\n", peer->second.best_ms,
                  peer->second.peak_bytes / 1e6, ours->second.best_ms / peer->second.best_ms,
                  static_cast<double>(ours->second.peak_bytes) / static_cast<double>(peer->second.peak_bytes));
    else
      std::printf(" (no FluidSynth figure in this run)\n");
  }
  return 0;
}
