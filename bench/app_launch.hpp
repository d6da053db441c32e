// What bench_app_idle and bench_app_startup share to start the application: a throwaway
// profile, a child started with its output discarded, its end, and an Xvfb display of their own.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quav::bench {

// A fresh folder under the temporary directory, removed with this, so the runs touch none of
// the user's files.
struct TempProfile {
  explicit TempProfile(const std::string& prefix);
  ~TempProfile();
  TempProfile(const TempProfile&) = delete;
  TempProfile& operator=(const TempProfile&) = delete;
  // The consent question answered, as the browser tests do, so that no dialog waits.
  void answer_consent() const;
  std::string path;
};

// Starts argv (looked up on PATH) with stdout and stderr on /dev/null, in this environment with
// each "NAME=value" of extra_env put in place of its name's entry. 0 when it cannot start.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {});

// SIGTERM, so the process goes through its exit sequence; SIGKILL if it has not ended in 5 s.
void end(pid_t pid);

// An Xvfb display of the benchmark's own, ended with this; `display` is empty when Xvfb is missing.
struct Xvfb {
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  pid_t pid = 0;
  std::string display;
};

}  // namespace quav::bench
