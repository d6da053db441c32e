#pragma once
// A private PulseAudio server for one test: its own runtime folder and home, null sinks
// only, and stopped (and waited for) when the test ends. Works as root.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quav::test_support {

class PulseServer {
 public:
  PulseServer() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quav-pulse-XXXXXX").string();
    root_ = mkdtemp(tmpl.data());
    runtime_ = root_ / "run";
    std::filesystem::create_directories(runtime_ / "pulse");
    std::filesystem::create_directories(root_ / "home");
    chmod(runtime_.c_str(), 0700);
    chmod((runtime_ / "pulse").c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", (runtime_ / "pulse").c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + (runtime_ / "pulse" / "native").string()).c_str(), 1);
    unsetenv("PULSE_SINK");
  }
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  ~PulseServer() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // The server's process, -1 before it starts.
  pid_t pid() const { return pid_; }

  // Starts the server with one null sink per entry ("name" or "name key=value ...").
  bool start(const std::vector<std::string>& sinks) {
    std::vector<std::string> args = {"pulseaudio",
                                     "-n",
                                     "--daemonize=no",
                                     "--exit-idle-time=-1",
                                     "--system=false",
                                     "--disallow-module-loading=false",
                                     "--log-target=stderr",
                                     "-L",
                                     "module-native-protocol-unix"};
    for (const std::string& s : sinks) {
      args.push_back("-L");
      args.push_back("module-null-sink norewinds=1 sink_name=" + s);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string log = (root_ / "server.log").string();
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      // A test that dies must not leave its server running.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(1);
      const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int out = open("/dev/null", O_WRONLY);
      if (err >= 0) dup2(err, 2);
      if (out >= 0) dup2(out, 1);
      execvp("pulseaudio", argv.data());
      _exit(127);
    }
    for (int i = 0; i < 100; ++i) {
      if (pactl("info") == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  int pactl(const std::string& args) const { return std::system(("pactl " + args + " >/dev/null 2>&1").c_str()); }
  std::string pactl_out(const std::string& args) const {
    std::string out;
    if (FILE* p = popen(("pactl " + args + " 2>/dev/null").c_str(), "r")) {
      char buf[256];
      while (std::fgets(buf, sizeof buf, p)) out += buf;
      pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }
  // Loads a null sink and answers its module index.
  // Rewinds are off: this server's null sink stalls for seconds after rewinding a stream.
  std::string load_sink(const std::string& spec) {
    return pactl_out("load-module module-null-sink norewinds=1 sink_name=" + spec);
  }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
  std::filesystem::path runtime_;
  pid_t pid_ = -1;
};

}  // namespace quav::test_support
