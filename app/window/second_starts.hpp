#pragma once
// Where a second start's hand-over goes once that start has been told it is taken: the running
// application, on its main thread. One that comes before the application exists (a file manager
// starts one process per file, all at once) waits for it instead of being lost.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/host.hpp"

namespace quav::app {

class App;

class SecondStarts : public std::enable_shared_from_this<SecondStarts> {
 public:
  // From any thread (the hand-over listener's): posted to the application, or kept until it exists.
  void hand_over(std::vector<std::string> args, std::string cwd);
  // With the host and its application, what waited is posted first, in arrival order; with
  // nullptr (the loop has ended), later hand-overs wait, to be lost at exit with the rest.
  void attach(shell::Host* host, App* app);
  App* app() const { return app_.load(); }

 private:
  void post(std::vector<std::string> args, std::string cwd);

  std::mutex mutex_;
  shell::Host* host_ = nullptr;
  std::atomic<App*> app_{nullptr};
  std::vector<std::pair<std::vector<std::string>, std::string>> waiting_;
};

}  // namespace quav::app
