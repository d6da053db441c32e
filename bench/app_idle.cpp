// The application's CPU while nothing plays: `quavelin --serve`, then the window on an Xvfb display
// of its own, each on a fresh profile with its output on a private PulseAudio null sink. After
// the start has settled (20 s), the process's CPU time (user + system, as /proc counts it) over
// 10 s, as a share of one core, beside the goal; the sound server's share is printed too. There
// is no peer for this row.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/test_support/pulse_server.hpp"

extern char** environ;

namespace {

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

struct Profile {
  Profile() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quav-idle-XXXXXX").string();
    path = mkdtemp(tmpl.data());
    // The consent question answered, as the browser tests do, so that no dialog waits.
    const auto config = std::filesystem::path(path) / ".config" / "com.morlend.quavelin.desktop";
    std::filesystem::create_directories(config);
    std::ofstream(config / "sharing.json")
        << R"({"asked":true,"errorReports":false,"usageStatistics":false,"id":null})";
  }
  ~Profile() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    bool replaced = false;
    for (const std::string& x : extra_env) replaced |= entry.substr(0, x.find('=') + 1) == x.substr(0, x.find('=') + 1);
    if (!replaced) env_text.emplace_back(entry);
  }
  for (const std::string& e : extra_env) env_text.push_back(e);
  std::vector<char*> env, args;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : 0;
}

void end(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 250 && ::waitpid(pid, nullptr, WNOHANG) != pid; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (::kill(pid, 0) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

// An Xvfb display of the benchmark's own, or none when Xvfb is missing.
struct Xvfb {
  Xvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    std::vector<std::string> argv{"Xvfb",      "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24",
                                  "-nolisten", "tcp"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid, "Xvfb", &actions, nullptr, args.data(), environ) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string number;
    char c = 0;
    while (pid > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) display = ":" + number;
  }
  ~Xvfb() { end(pid); }
  pid_t pid = 0;
  std::string display;
};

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
    const Profile profile;
    report("served (quavelin --serve)",
           measure({QUAV_APP_BINARY, "--serve", "--profile", profile.path}, {"QUAV_AUDIO_BACKEND=pulse"}, server));
  }
  const Xvfb xvfb;
  if (xvfb.display.empty()) {
    std::printf("%-34s skipped: no Xvfb\n", "window");
    return 0;
  }
  const Profile profile;
  report("window (Xvfb)", measure({QUAV_APP_BINARY, "--profile", profile.path},
                                  {"QUAV_AUDIO_BACKEND=pulse", "DISPLAY=" + xvfb.display, "NO_AT_BRIDGE=1"}, server));
  return 0;
}
