#pragma once
// The task runtime: a pool for short tasks, a larger pool for work that blocks (files, network,
// decoding), and timers. Command handlers hand their work here and answer through a Reply.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "shell/task.hpp"

namespace quav::shell {

class Runtime {
 public:
  using PanicHook = std::function<void(std::string thread, std::string message)>;

  // Zero counts pick the defaults: one task worker per core (at least 2), and 32 blocking threads.
  explicit Runtime(std::size_t task_threads = 0, std::size_t blocking_threads = 0);
  ~Runtime();  // shuts down
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Each call returns at once. A Task takes any callable, std::function included, and may own
  // move-only captures such as a Reply. After shutdown the work is dropped without running
  // (whatever it captured is destroyed, so a captured Reply answers with its drop rejection).
  void spawn(Task task);
  void spawn_blocking(Task task);
  // Runs `task` on the task pool once `delay` has passed.
  void after(std::chrono::milliseconds delay, Task task);

  // A task that throws is caught here: the failure is logged and handed to this hook with the
  // worker thread's name. Settable at any time, from any thread.
  void set_panic_hook(PanicHook hook);

  // Cancels pending timers, lets queued tasks finish, and joins every thread. Idempotent. Called
  // from one of the runtime's own tasks it only stops intake; the destructor then does the joins.
  void shutdown();
  bool is_shut_down() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The calling thread's name: its own name when it has one, "main" on the process's main thread,
// otherwise "unnamed".
std::string current_thread_name();

}  // namespace quav::shell
