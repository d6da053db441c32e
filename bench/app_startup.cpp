// The start-up cost of a one-shot command, `quavelin --invoke platform`, beside a bare process
// start (/bin/true) measured the same way in the same run: wall time per start, and the child's
// CPU time and peak resident memory as the kernel counts them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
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

void BM_BareProcessStart(benchmark::State& state) { measure(state, {"/bin/true"}); }
void BM_InvokePlatform(benchmark::State& state) {
  measure(state, {QUAV_APP_BINARY, "--profile", profile.path, "--invoke", "platform"});
}

BENCHMARK(BM_BareProcessStart)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(BM_InvokePlatform)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
