// The start-up cost of a one-shot command, `quavelin --invoke platform`, beside a bare process
// start (/bin/true) measured the same way in the same run: wall time per start, and the child's
// CPU time and peak resident memory as the kernel counts them. Then the window's start on a fresh
// profile each time, to the page's first frame after boot as the application logs it, on the
// display in $DISPLAY or on an Xvfb display of the benchmark's own.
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
  double cpu_ms = 0;
  double peak_mib = 0;
  bool ok = false;
};

Usage run_once(const std::vector<std::string>& argv) {
  Usage u;
  const pid_t pid = quav::bench::spawn(argv);
  if (pid <= 0) return u;
  int status = 0;
  struct rusage r {};
  if (wait4(pid, &status, 0, &r) != pid) return u;
  u.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  u.cpu_ms = (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
  u.peak_mib = r.ru_maxrss / 1024.0;  // KiB on Linux
  return u;
}

void measure(benchmark::State& state, const std::vector<std::string>& argv) {
  double cpu = 0, peak = 0;
  for (auto _ : state) {
    Usage u = run_once(argv);
    if (!u.ok) {
      state.SkipWithError((argv[0] + " did not run").c_str());
      return;
    }
    cpu += u.cpu_ms;
    peak = std::max(peak, u.peak_mib);
  }
  state.counters["cpu_ms"] = benchmark::Counter(cpu / static_cast<double>(state.iterations()));
  state.counters["peak_MiB"] = benchmark::Counter(peak);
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

void BM_BareProcessStart(benchmark::State& state) { measure(state, {"/bin/true"}); }
void BM_InvokePlatform(benchmark::State& state) {
  measure(state, {QUAV_APP_BINARY, "--profile", profile.path, "--invoke", "platform"});
}

BENCHMARK(BM_BareProcessStart)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(BM_InvokePlatform)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(BM_WindowFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
