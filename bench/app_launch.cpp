/*
 * Runs child processes for the benchmarks and clears up after them. A caller passes the pid it
 * gets from spawn to end, or reaps it itself. The Xvfb constructor starts its server with
 * posix_spawnp directly and learns the display number through a pipe; its destructor also goes
 * through end. A pid of 0 stands for no process, which end accepts, so a failed start needs no
 * special case.
 */
#include "bench/app_launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>

extern char** environ;

namespace quav::bench {

TempProfile::TempProfile(const std::string& prefix) {
  // mkdtemp overwrites the six X's in place, so they must end a writable string.
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  path = mkdtemp(tmpl.data());
}

TempProfile::~TempProfile() {
  // With an error_code, a filesystem failure is not thrown; an exception leaving a destructor
  // would end the program.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

void TempProfile::answer_consent() const {
  const auto config = std::filesystem::path(path) / ".config" / "com.morlend.quavelin.desktop";
  std::filesystem::create_directories(config);
  std::ofstream(config / "sharing.json") << R"({"asked":true,"errorReports":false,"usageStatistics":false,"id":null})";
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    bool replaced = false;
    // Names are compared up to and including '=', so DISPLAY=:5 replaces DISPLAY=:0 but leaves
    // DISPLAY_X=1 alone.
    for (const std::string& x : extra_env) replaced |= entry.substr(0, x.find('=') + 1) == x.substr(0, x.find('=') + 1);
    if (!replaced) env_text.emplace_back(entry);
  }
  for (const std::string& e : extra_env) env_text.push_back(e);
  // Pointers are taken only once env_text is complete, since growing it could move the strings
  // they point into.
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
  // 250 polls of 20 ms make the 5 s. A child reaped by the loop normally fails this probe; one
  // still unreaped answers it.
  if (::kill(pid, 0) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

Xvfb::Xvfb() {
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
  // Xvfb writes its display number once it accepts clients.
  std::string number;
  // With the parent's write end closed, read returns 0 if Xvfb exits without writing, instead of
  // blocking forever.
  char c = 0;
  while (pid > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (!number.empty()) display = ":" + number;
}

Xvfb::~Xvfb() { end(pid); }

}  // namespace quav::bench
