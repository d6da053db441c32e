#include "shell/runtime.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <thread>

#include "shell/log.hpp"

namespace quav::shell {

namespace {

constexpr const char* kTarget = "quavelin_lib::runtime";

std::string exception_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

void name_this_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

// The runtime whose thread this is, so that a shutdown from inside it does not wait for itself.
thread_local const void* tls_owner = nullptr;

}  // namespace

std::string current_thread_name() {
  if (static_cast<pid_t>(syscall(SYS_gettid)) == getpid()) return "main";
  char buf[32] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0 || buf[0] == '\0') return "unnamed";
  // Linux gives an unnamed thread the process's own name, which is no name of the thread's own.
  static const std::string process_name = [] {
    char b[32] = {};
    if (FILE* f = std::fopen("/proc/self/comm", "r")) {
      if (std::fgets(b, sizeof b, f) == nullptr) b[0] = '\0';
      std::fclose(f);
    }
    std::string s(b);
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }();
  if (process_name == buf) return "unnamed";
  return buf;
}

struct Runtime::Impl {
  Impl(std::size_t tasks, std::size_t blocking)
      : task_pool(tasks), blocking_pool(blocking), timer_guard(timers.get_executor()) {
    // Name the workers by posting one naming job per thread; each waits until all threads have one.
    name_pool(task_pool, tasks, "task-worker");
    name_pool(blocking_pool, blocking, "blocking");
    timer_thread = std::thread([this] {
      name_this_thread("timers");
      tls_owner = this;
      timers.run();
    });
  }

  void name_pool(boost::asio::thread_pool& pool, std::size_t n, const char* name) {
    struct Barrier {
      std::mutex m;
      std::condition_variable cv;
      std::size_t waiting = 0;
    };
    auto barrier = std::make_shared<Barrier>();
    for (std::size_t i = 0; i < n; ++i) {
      boost::asio::post(pool, [this, barrier, n, name] {
        name_this_thread(name);
        tls_owner = this;
        std::unique_lock lock(barrier->m);
        if (++barrier->waiting == n) barrier->cv.notify_all();
        barrier->cv.wait(lock, [&] { return barrier->waiting == n; });
      });
    }
  }

  void run_guarded(Task& task) {
    try {
      task();
    } catch (...) {
      std::string message = exception_text(std::current_exception());
      std::string thread = current_thread_name();
      log_error(kTarget, "task on thread " + thread + " failed: " + message);
      PanicHook hook;
      {
        std::shared_lock lock(hook_mutex);
        hook = panic_hook;
      }
      if (hook) {
        try {
          hook(thread, message);
        } catch (...) {}
      }
    }
  }

  // Wraps a task so that it runs under the guard.
  auto wrap(Task task) {
    return [this, t = std::move(task)]() mutable {
      run_guarded(t);
      t = nullptr;  // whatever the task captured is released on the worker, right after it ran
    };
  }

  boost::asio::thread_pool task_pool;
  boost::asio::thread_pool blocking_pool;
  boost::asio::io_context timers;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> timer_guard;
  std::thread timer_thread;

  std::shared_mutex state_mutex;  // shared by posters, exclusive while shutting down
  bool shut_down = false;
  std::once_flag joined;
  std::mutex timer_set_mutex;
  std::set<std::shared_ptr<boost::asio::steady_timer>> pending_timers;

  std::shared_mutex hook_mutex;
  PanicHook panic_hook;
};

Runtime::Runtime(std::size_t task_threads, std::size_t blocking_threads) {
  if (task_threads == 0) task_threads = std::max(2u, std::thread::hardware_concurrency());
  if (blocking_threads == 0) blocking_threads = 32;
  impl_ = std::make_unique<Impl>(task_threads, blocking_threads);
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(Task task) {
  std::shared_lock lock(impl_->state_mutex);
  if (impl_->shut_down) return;
  boost::asio::post(impl_->task_pool, impl_->wrap(std::move(task)));
}

void Runtime::spawn_blocking(Task task) {
  std::shared_lock lock(impl_->state_mutex);
  if (impl_->shut_down) return;
  boost::asio::post(impl_->blocking_pool, impl_->wrap(std::move(task)));
}

void Runtime::after(std::chrono::milliseconds delay, Task task) {
  std::shared_lock lock(impl_->state_mutex);
  if (impl_->shut_down) return;
  auto timer = std::make_shared<boost::asio::steady_timer>(impl_->timers, delay);
  {
    std::lock_guard g(impl_->timer_set_mutex);
    impl_->pending_timers.insert(timer);
  }
  Impl* impl = impl_.get();
  timer->async_wait([impl, timer, t = std::move(task)](const boost::system::error_code& ec) mutable {
    {
      std::lock_guard g(impl->timer_set_mutex);
      impl->pending_timers.erase(timer);
    }
    if (ec) return;  // cancelled by shutdown; the task is dropped
    std::shared_lock lock(impl->state_mutex);
    if (impl->shut_down) return;
    boost::asio::post(impl->task_pool, impl->wrap(std::move(t)));
  });
}

void Runtime::set_panic_hook(PanicHook hook) {
  std::unique_lock lock(impl_->hook_mutex);
  impl_->panic_hook = std::move(hook);
}

void Runtime::shutdown() {
  {
    std::unique_lock lock(impl_->state_mutex);
    if (!impl_->shut_down) {
      impl_->shut_down = true;
      std::lock_guard g(impl_->timer_set_mutex);
      for (auto& t : impl_->pending_timers) t->cancel();
      impl_->timer_guard.reset();
    }
  }
  // From one of our own threads the joins would wait for themselves; the destructor does them.
  if (tls_owner == impl_.get()) return;
  std::call_once(impl_->joined, [this] {
    if (impl_->timer_thread.joinable()) impl_->timer_thread.join();
    // Queued tasks still run; what they spawn now is dropped.
    impl_->task_pool.join();
    impl_->blocking_pool.join();
  });
}

bool Runtime::is_shut_down() const {
  std::shared_lock lock(impl_->state_mutex);
  return impl_->shut_down;
}

}  // namespace quav::shell
