// The application's CPU while nothing plays: `quavelin --serve`, then the window on an Xvfb display
// of its own, each on a fresh profile with its output on a private PulseAudio null sink. After
// the start has settled (20 s), the process's CPU time (user + system, as /proc counts it) over
// 10 s, as a share of one core, beside the goal; the sound server's share is printed too. There
// is no peer for this row.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/test_support/pulse_server.hpp"
#include "bench/app_launch.hpp"

namespace {

using quav::bench::end;
using quav::bench::spawn;
using quav::bench::TempProfile;

constexpr double kGoalPercent = 0.5;
constexpr auto kSettle = std::chrono::seconds(20);
constexpr auto kWindow = std::chrono::seconds(10);

// user + system time of a process in seconds, from /proc/PID/stat.
std::optional<double> cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  // Fields 3.. follow the name; utime and stime are fields 14 and 15.
  for (int i = 3; i < 14 && rest >> field;) ++i;
  long long utime = 0, stime = 0;
  if (!(rest >> utime >> stime)) return std::nullopt;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Figure {
  double app = 0;
  double server = 0;
};

std::optional<Figure> measure(const std::vector<std::string>& argv, const std::vector<std::string>& env, pid_t server) {
  const pid_t app = spawn(argv, env);
  if (app <= 0) return std::nullopt;
  std::this_thread::sleep_for(kSettle);
  const auto a0 = cpu_seconds(app), s0 = cpu_seconds(server);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(kWindow);
  const auto a1 = cpu_seconds(app), s1 = cpu_seconds(server);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  end(app);
  if (!a0 || !a1 || !s0 || !s1) return std::nullopt;
  return Figure{(*a1 - *a0) / wall * 100, (*s1 - *s0) / wall * 100};
}

void report(const char* row, const std::optional<Figure>& f) {
  if (!f) {
    std::printf("%-34s did not run\n", row);
    return;
  }
  std::printf("%-34s ours %5.2f %% of a core, goal < %.1f %% (%s); no peer; the sound server %5.2f %%\n", row, f->app,
              kGoalPercent, f->app < kGoalPercent ? "met" : "missed", f->server);
}

}  // namespace

int main() {
  quav::test_support::PulseServer pulse;
  if (!pulse.start({"listen rate=48000"})) {
    std::printf("app idle: no PulseAudio server could be started\n");
    return 1;
  }
  const pid_t server = pulse.pid();
  std::printf("app idle: %lld s after start, CPU time over %lld s (load average at start: ",
              static_cast<long long>(kSettle.count()), static_cast<long long>(kWindow.count()));
  {
    std::ifstream load("/proc/loadavg");
    std::string one;
    load >> one;
    std::printf("%s)\n", one.c_str());
  }
  std::fflush(stdout);
  {
    const TempProfile profile("quav-idle-");
    profile.answer_consent();
    report("served (quavelin --serve)",
           measure({QUAV_APP_BINARY, "--serve", "--profile", profile.path}, {"QUAV_AUDIO_BACKEND=pulse"}, server));
  }
  const quav::bench::Xvfb xvfb;
  if (xvfb.display.empty()) {
    std::printf("%-34s skipped: no Xvfb\n", "window");
    return 0;
  }
  const TempProfile profile("quav-idle-");
  profile.answer_consent();
  report("window (Xvfb)", measure({QUAV_APP_BINARY, "--profile", profile.path},
                                  {"QUAV_AUDIO_BACKEND=pulse", "DISPLAY=" + xvfb.display, "NO_AT_BRIDGE=1"}, server));
  return 0;
}
