// The start-up cost of a one-shot command, `quavelin --invoke platform`, beside a bare process
// start (/bin/true) measured the same way in the same run: wall time per start, and the child's
// CPU time and peak resident memory as the kernel counts them. Then the window's start on a fresh
// profile each time, to the page's first frame after boot as the application logs it, on the
// display in $DISPLAY or on an Xvfb display of the benchmark's own.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

struct Usage {
  double cpu_ms = 0;
  double peak_mib = 0;
  bool ok = false;
};

Usage run_once(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  Usage u;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return u;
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
struct Profile {
  Profile() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quav-bench-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~Profile() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};
const Profile profile;

// A display for the window: $DISPLAY when set, else an Xvfb started here and ended with the run.
class Display {
 public:
  Display() {
    if (const char* d = std::getenv("DISPLAY"); d && *d) {
      name_ = d;
      return;
    }
    int fds[2];
    if (::pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> argv{"Xvfb", "-displayfd", fd, "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      pid_ = 0;
      ::close(fds[0]);
      return;
    }
    // Xvfb writes its display number once it accepts clients.
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~Display() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = 0;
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
  const Profile fresh;
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env_text.emplace_back(*e);
  env_text.push_back("DISPLAY=" + display);
  env_text.push_back("NO_AT_BRIDGE=1");
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> argv{QUAV_APP_BINARY, "--profile", fresh.path};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  std::optional<double> figure;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!figure && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return std::nullopt;
    figure = first_frame_in_logs(fresh.path);
  }
  // Ended as a session's SIGTERM ends it, through its exit sequence; killed if that hangs.
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 250 && ::waitpid(pid, nullptr, WNOHANG) != pid; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (::kill(pid, 0) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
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
