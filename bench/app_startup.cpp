// The start-up cost of a one-shot command, `quavelin --invoke platform`, against a bare process
// start (/bin/true) in the same loop, start by start: wall time per start, and the child's CPU time
// and peak resident memory as the kernel counts them. Empty programs measured the same way show
// where the time would go if the libraries the executable loads when first called were all loaded
// at start: one linked with every shared library the executable links, one with those of the
// application alone (without the window and served hosts, GTK and WebKit); and one with the C++
// runtime alone, which is what the executable does load at start. Then the
// window's start on a fresh profile each time, to the page's first frame after boot as the
// application logs it, on the display in $DISPLAY or on an Xvfb display of the benchmark's own.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/app_launch.hpp"

namespace {

struct Usage {
  double wall_ms = 0;
  double cpu_ms = 0;
  double peak_mib = 0;
  bool ok = false;
};

Usage run_once(const std::vector<std::string>& argv) {
  Usage u;
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = quav::bench::spawn(argv);
  if (pid <= 0) return u;
  int status = 0;
  struct rusage r {};
  if (wait4(pid, &status, 0, &r) != pid) return u;
  u.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  u.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  u.cpu_ms = (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
  u.peak_mib = r.ru_maxrss / 1024.0;  // KiB on Linux
  return u;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Each iteration starts /bin/true and then argv, so both meet the same load; the time column is
// argv's wall time. Counters: the medians of both (wall and CPU), their ratios, argv's peak memory.
void against_bare(benchmark::State& state, const std::vector<std::string>& argv) {
  std::vector<double> wall, cpu, bare_wall, bare_cpu;
  double peak = 0;
  for (auto _ : state) {
    const Usage bare = run_once({"/bin/true"});
    const Usage u = run_once(argv);
    if (!bare.ok || !u.ok) {
      state.SkipWithError((argv[0] + " did not run").c_str());
      return;
    }
    state.SetIterationTime(u.wall_ms / 1e3);
    wall.push_back(u.wall_ms);
    cpu.push_back(u.cpu_ms);
    bare_wall.push_back(bare.wall_ms);
    bare_cpu.push_back(bare.cpu_ms);
    peak = std::max(peak, u.peak_mib);
  }
  state.counters["ours_ms"] = median(wall);
  state.counters["bare_ms"] = median(bare_wall);
  state.counters["ratio"] = median(wall) / median(bare_wall);
  state.counters["cpu_ms"] = median(cpu);
  state.counters["bare_cpu_ms"] = median(bare_cpu);
  state.counters["peak_MiB"] = peak;
}

// A profile of its own, so the runs touch none of the user's files; removed when the program ends.
const quav::bench::TempProfile profile("quav-bench-");

// A display for the window: $DISPLAY when set, else an Xvfb started here and ended with the run.
class Display {
 public:
  Display() {
    if (const char* d = std::getenv("DISPLAY"); d && *d) {
      name_ = d;
      return;
    }
    name_ = xvfb_.emplace().display;
  }
  const std::string& name() const { return name_; }

 private:
  std::optional<quav::bench::Xvfb> xvfb_;
  std::string name_;
};

// The milliseconds in the log's first-frame line, once a log file under `folder` has it.
std::optional<double> first_frame_in_logs(const std::filesystem::path& folder) {
  constexpr std::string_view marker = "webview::boot: first frame, ";
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".log") continue;
    std::ifstream in(it->path());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto at = text.find(marker);
    if (at == std::string::npos) continue;
    return std::strtod(text.c_str() + at + marker.size(), nullptr);
  }
  return std::nullopt;
}

// Starts the window on a fresh profile and waits up to a minute for its first frame: the
// application's own figure, or nothing when it never came.
std::optional<double> start_window(const std::string& display) {
  const quav::bench::TempProfile fresh("quav-bench-");
  const pid_t pid =
      quav::bench::spawn({QUAV_APP_BINARY, "--profile", fresh.path}, {"DISPLAY=" + display, "NO_AT_BRIDGE=1"});
  if (pid <= 0) return std::nullopt;
  std::optional<double> figure;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!figure && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return std::nullopt;
    figure = first_frame_in_logs(fresh.path);
  }
  // Ended as a session's SIGTERM ends it, through its exit sequence; killed if that hangs.
  quav::bench::end(pid);
  return figure;
}

// The time column is the application's own figure: start of the process to the page's first
// frame after boot; each iteration is a fresh profile.
void BM_WindowFirstFrame(benchmark::State& state) {
  const Display display;
  if (display.name().empty()) {
    state.SkipWithError("no display: set DISPLAY or install Xvfb");
    return;
  }
  double worst = 0, total = 0;
  for (auto _ : state) {
    auto ms = start_window(display.name());
    if (!ms) {
      state.SkipWithError("the window logged no first frame within a minute");
      return;
    }
    state.SetIterationTime(*ms / 1e3);
    worst = std::max(worst, *ms);
    total += *ms;
  }
  state.counters["first_frame_ms"] = total / static_cast<double>(state.iterations());
  state.counters["worst_ms"] = worst;
}

void BM_InvokePlatform(benchmark::State& state) {
  against_bare(state, {QUAV_APP_BINARY, "--profile", profile.path, "--invoke", "platform"});
}
void BM_EmptyWithTheExecutablesLibraries(benchmark::State& state) { against_bare(state, {QUAV_FLOOR_ALL}); }
void BM_EmptyWithTheApplicationsLibraries(benchmark::State& state) { against_bare(state, {QUAV_FLOOR_APP}); }
void BM_EmptyWithTheCxxRuntime(benchmark::State& state) { against_bare(state, {QUAV_FLOOR_CXX}); }

BENCHMARK(BM_InvokePlatform)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();
BENCHMARK(BM_EmptyWithTheExecutablesLibraries)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();
BENCHMARK(BM_EmptyWithTheApplicationsLibraries)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();
BENCHMARK(BM_EmptyWithTheCxxRuntime)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();
BENCHMARK(BM_WindowFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
