// Loads the shipped General-MIDI bank (FluidR3) with our reader and, when it is installed,
// with FluidSynth, printing the time and the memory each takes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "sf2_synth/soundfont.hpp"

#ifdef QUAV_HAVE_FLUIDSYNTH
#include <fluidsynth.h>
#endif

namespace {

constexpr const char* kBank = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

// Resident memory now, in MiB.
double resident_mib() {
  // The first two fields are the total and resident sizes, counted in pages. If the read fails,
  // the resident count is zero.
  std::ifstream statm("/proc/self/statm");
  long pages_total = 0, pages_resident = 0;
  statm >> pages_total >> pages_resident;
  // Takes a page to be 4096 bytes, so 25600 pages make 100 MiB.
  return static_cast<double>(pages_resident) * 4096.0 / (1 << 20);
}

// Averages handed from the benchmarks to the summary line in main. They stay zero for a benchmark
// that did not run to its end, and main uses a zero peer time to mean there is no peer figure.
double g_ours_ms = 0, g_ours_mib = 0, g_peer_ms = 0, g_peer_mib = 0;

void BM_Sf2LoadOurs(benchmark::State& state) {
  double total = 0, grew = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    const double before = resident_mib();
    const auto t0 = std::chrono::steady_clock::now();
    // The bank lives until the end of the loop body, so the memory reading below is taken while it
    // is still held. The clock stops first, which keeps that reading and the release out of the
    // time.
    auto font = quav::sf2_synth::sf2_read_bank_file(kBank);
    total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!font.ok()) {
      state.SkipWithError(to_string(font.error()).c_str());
      // Leaves before the averages are worked out, so a failed load on the first pass never
      // reaches the division by zero runs.
      return;
    }
    grew += resident_mib() - before;
    ++runs;
    benchmark::DoNotOptimize(font);
  }
  g_ours_ms = total / static_cast<double>(runs);
  g_ours_mib = grew / static_cast<double>(runs);
  state.counters["MiB"] = g_ours_mib;
}
BENCHMARK(BM_Sf2LoadOurs)->Unit(benchmark::kMillisecond)->Iterations(5);

#ifdef QUAV_HAVE_FLUIDSYNTH
void BM_Sf2LoadFluidSynth(benchmark::State& state) {
  fluid_settings_t* settings = new_fluid_settings();
  fluid_settings_setint(settings, "synth.reverb.active", 0);
  fluid_settings_setint(settings, "synth.chorus.active", 0);
  double total = 0, grew = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    // Made before both starting readings, so only loading the bank is measured and not the
    // synthesizer's own set-up. A new one per iteration, deleted at its end, makes each pass load
    // the bank afresh.
    fluid_synth_t* synth = new_fluid_synth(settings);
    const double before = resident_mib();
    const auto t0 = std::chrono::steady_clock::now();
    const int id = fluid_synth_sfload(synth, kBank, 1);
    total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // Has to come before the synthesizer is deleted, as that releases the bank.
    grew += resident_mib() - before;
    ++runs;
    if (id == FLUID_FAILED) state.SkipWithError("FluidSynth could not load the bank");
    delete_fluid_synth(synth);
  }
  g_peer_ms = total / static_cast<double>(runs);
  g_peer_mib = grew / static_cast<double>(runs);
  state.counters["MiB"] = g_peer_mib;
  // The settings outlive every synthesizer made from them, so they go last.
  delete_fluid_settings(settings);
}
BENCHMARK(BM_Sf2LoadFluidSynth)->Unit(benchmark::kMillisecond)->Iterations(5);
#endif

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // A missing bank ends the run with status 0, so a machine without it does not count as a
  // failure.
  if (!std::filesystem::exists(kBank)) {
    std::printf("%s is not installed (fluid-soundfont-gm): nothing to measure\n", kBank);
    return 0;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("sf2 load of %s: ours %.1f ms, %.1f MiB resident", kBank, g_ours_ms, g_ours_mib);
  // The test also guards the ratio's division, since without a peer run the divisor would be zero.
  if (g_peer_ms > 0)
    std::printf("; FluidSynth %.1f ms, %.1f MiB; time ours / FluidSynth = %.2f\n", g_peer_ms, g_peer_mib,
                g_ours_ms / g_peer_ms);
  else
    std::printf(" (FluidSynth not installed: no peer figure)\n");
  return 0;
}
