// Reading and listing packs, loading an instrument and a cache-hit prepare on the generated kit
// (packs_kit.hpp). Each is printed beside a direct form measured in the same run: the bare
// file-system work the listing cannot avoid (reading pack.json and the SFZ file, and one stat per
// region), one worker for the parallel load, and a full (missing) prepare for the cached one.
#include <sys/stat.h>

#include <time.h>
#include <algorithm>

#include <chrono>
#include <cstdio>
#include <map>

#include <benchmark/benchmark.h>

#include "bench/packs_kit.hpp"
#include "packs/listing.hpp"
#include "packs/prepare.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quav;

// An output that takes every command and drops it.
class DropEngine final : public packs::EngineLink {
 public:
  // The same rate is reported here and through push_for_rate, so a caller never sees the output
  // rate change during a load.
  std::uint32_t sample_rate() override { return 48000; }
  Push push_for_rate(std::uint32_t, engine::EngineCommand, const std::function<bool()>&, std::uint32_t* now) override {
    *now = 48000;
    return Push::Pushed;
  }
  // Returns at once, so no waiting for a bank enters the prepare times.
  void wait_for_gm_bank(std::chrono::milliseconds) override {}
};

// Mean milliseconds for one iteration, by name. The benchmarks fill it and main prints from it, so
// the keys must be spelled the same in both places.
std::map<std::string, double> g_ms;

// Thread CPU time next to the wall clock: on a machine busy with other work the wall clock
// mostly measures waiting.
double cpu_ms() {
  timespec t{};
  // This clock covers the calling thread alone; time spent by worker threads would be absent from
  // it.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

double elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

void BM_ReadPack(benchmark::State& state) {
  const fs::path pack = bench::kit_packs() / "kit 00";
  double total = 0, cpu = 0;
  for (auto _ : state) {
    // The wall clock starts before the CPU clock and stops after it, so it encloses the CPU
    // reading. The result is checked and destroyed outside both.
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = cpu_ms();
    auto r = packs::read_pack(pack);
    cpu += cpu_ms() - c0;
    total += elapsed_ms(t0);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  g_ms["read_pack"] = total / static_cast<double>(state.iterations());
  g_ms["read_pack_cpu"] = cpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReadPack)->Unit(benchmark::kMillisecond);

// What any reader of the pack has to do: read its two files and look at every region's sample.
void BM_ReadPackFileSystemOnly(benchmark::State& state) {
  const fs::path pack = bench::kit_packs() / "kit 00";
  double total = 0, cpu = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = cpu_ms();
    std::ifstream m(pack / "pack.json");
    // The extra parentheses keep this from being parsed as a function declaration, and the empty
    // braces stand for the end-of-stream iterator.
    std::string manifest((std::istreambuf_iterator<char>(m)), {});
    std::ifstream s(pack / "kit.sfz");
    std::string sfz((std::istreambuf_iterator<char>(s)), {});
    int found = 0;
    // One stat for each region, not each file: 2,000 calls, with every file looked at four times.
    for (int r = 0; r < bench::kKitRegions; ++r) {
      struct stat st {};
      const int file = r % bench::kKitFiles;
      // The same choice by file % 3 as in kit_file; if they drift apart, the stat calls miss and
      // the comparison no longer touches the real samples.
      const char* ext = file % 3 == 0 ? ".wav" : file % 3 == 1 ? ".flac" : ".ogg";
      found += ::stat((pack / "samples" / ("s" + std::to_string(file) + ext)).c_str(), &st) == 0;
    }
    cpu += cpu_ms() - c0;
    total += elapsed_ms(t0);
    // Handing over the results keeps the compiler from dropping the work that produced them.
    benchmark::DoNotOptimize(found);
    benchmark::DoNotOptimize(sfz);
  }
  g_ms["read_pack_fs"] = total / static_cast<double>(state.iterations());
  g_ms["read_pack_fs_cpu"] = cpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReadPackFileSystemOnly)->Unit(benchmark::kMillisecond);

void BM_ListPacks(benchmark::State& state) {
  double total = 0, cpu = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = cpu_ms();
    auto listed = packs::list_packs(bench::kit_packs(), std::nullopt);
    cpu += cpu_ms() - c0;
    total += elapsed_ms(t0);
    // The count is checked as well as each result, so a pack that was passed over cannot make the
    // listing look faster.
    if (listed.size() != bench::kKitPacks ||
        !std::all_of(listed.begin(), listed.end(), [](const auto& l) { return l.result.ok(); }))
      state.SkipWithError("not every pack was listed and read");
    benchmark::DoNotOptimize(listed);
  }
  g_ms["list_packs"] = total / static_cast<double>(state.iterations());
  g_ms["list_packs_cpu"] = cpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ListPacks)->Unit(benchmark::kMillisecond);

// Keyed by the number of workers. The entry for one worker is the base of every speed-up that main
// prints.
std::map<int, double> g_load_ms, g_load_mib;

void BM_LoadInstrumentSamples(benchmark::State& state) {
  const auto workers = static_cast<unsigned>(state.range(0));
  // The pack is read once before the loop, so only the loading of its samples is timed.
  auto pack = packs::read_pack(bench::kit_packs() / "kit 00");
  if (!pack) {
    state.SkipWithError(pack.error().c_str());
    return;
  }
  packs::LoadOptions o;
  o.processors = workers;
  double total = 0, peak = 0;
  for (auto _ : state) {
    // The order matters: the peak is reset first, then the resident size is taken as the base,
    // then the load runs. A base of 120 MiB and a later peak of 200 count as 80 for the load.
    bench::reset_peak_memory();
    const double before = bench::status_mib("VmRSS:");
    const auto t0 = std::chrono::steady_clock::now();
    auto inst = packs::load_instrument_samples(*pack, 0, o);
    total += elapsed_ms(t0);
    // Memory keeps the worst iteration, while the time is averaged. The reading comes before the
    // instrument is destroyed at the end of the loop body.
    peak = std::max(peak, bench::status_mib("VmHWM:") - before);
    if (!inst) state.SkipWithError(inst.error().c_str());
    benchmark::DoNotOptimize(inst);
  }
  g_load_ms[static_cast<int>(workers)] = total / static_cast<double>(state.iterations());
  g_load_mib[static_cast<int>(workers)] = peak;
  state.counters["peak_MiB"] = peak;
}
// The run with one worker has to stay in the list, because the others are divided into its time.
BENCHMARK(BM_LoadInstrumentSamples)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(3);

// Times the same request with a filled or an emptied cache. One Sounds object serves all
// iterations, so what a prepare leaves in its cache is there for the next.
void prepare_bench(benchmark::State& state, bool hit, const char* name) {
  packs::Sounds sounds(std::nullopt, bench::kit_packs());
  DropEngine engine;
  // The two names must match the generated manifest: "kit-0" is the id of the first pack and "kit"
  // that of its only instrument.
  const packs::PrepareRequest request{{packs::SlotRequest{"kit-0", "kit"}}, {}, packs::SoundOwner::Tab};
  // For the hit case this untimed prepare fills the cache, so the first timed one already finds
  // the instrument.
  if (hit && !packs::load_sounds(sounds, &engine, request).ok()) state.SkipWithError("the first prepare failed");
  double total = 0;
  for (auto _ : state) {
    // Emptying happens before the clock starts. The lock is a temporary that ends with this
    // statement, so it is not held while load_sounds runs.
    if (!hit) sounds.instrument_cache.lock()->clear();
    const auto t0 = std::chrono::steady_clock::now();
    auto r = packs::load_sounds(sounds, &engine, request);
    total += elapsed_ms(t0);
    // One slot was asked for, so one entry must come back, and an entry that is set counts as a
    // failure.
    if (!r || r->size() != 1 || (*r)[0]) state.SkipWithError(r ? "the kit did not load" : r.error().c_str());
  }
  g_ms[name] = total / static_cast<double>(state.iterations());
}
void BM_PrepareCacheHit(benchmark::State& state) { prepare_bench(state, true, "prepare_hit"); }
void BM_PrepareCacheMiss(benchmark::State& state) { prepare_bench(state, false, "prepare_miss"); }
BENCHMARK(BM_PrepareCacheHit)->Unit(benchmark::kMillisecond);
// Each iteration decodes the whole instrument again, so the count is fixed at three, while the
// cheap hit case is left to the benchmark library.
BENCHMARK(BM_PrepareCacheMiss)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  (void)bench::kit_packs();  // generated before anything is timed
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("kit of %d regions over %d files (24-bit WAV, FLAC, Ogg):\n", bench::kKitRegions, bench::kKitFiles);
  std::printf(
      "  read_pack %.2f ms (%.2f ms CPU) beside its file-system work alone %.2f ms (%.2f ms CPU): ratio %.2f (CPU "
      "%.2f)\n",
      g_ms["read_pack"], g_ms["read_pack_cpu"], g_ms["read_pack_fs"], g_ms["read_pack_fs_cpu"],
      g_ms["read_pack"] / g_ms["read_pack_fs"], g_ms["read_pack_cpu"] / g_ms["read_pack_fs_cpu"]);
  std::printf("  list_packs over %d packs %.1f ms (%.1f ms CPU), %.2f ms a pack\n", bench::kKitPacks,
              g_ms["list_packs"], g_ms["list_packs_cpu"], g_ms["list_packs"] / bench::kKitPacks);
  // The map runs in rising order of workers. With 800 ms on one worker and 250 ms on four, the
  // line for four shows a speed-up of 3.20.
  for (auto [workers, ms] : g_load_ms)
    std::printf("  load_instrument_samples on %d worker%s %.1f ms, speed-up %.2f over one, peak +%.0f MiB\n", workers,
                workers == 1 ? "" : "s", ms, g_load_ms[1] / ms, g_load_mib[workers]);
  std::printf("  prepare from the cache %.2f ms beside a prepare that decodes %.1f ms (ratio %.3f)\n",
              g_ms["prepare_hit"], g_ms["prepare_miss"], g_ms["prepare_hit"] / g_ms["prepare_miss"]);
  // Removal comes last because every benchmark above reads from this folder.
  bench::remove_kit_packs();
  return 0;
}
