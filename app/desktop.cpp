#include "app/desktop.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/lib.hpp"
#include "app/marketplace/marketplace.hpp"
#include "app/sounds/commands.hpp"
#include "app/updates/updates.hpp"
#include "app/usage/queue.hpp"
#include "app/window/second_starts.hpp"
#include "app/window/window.hpp"
#include "shell/assets/assets.hpp"
#include "shell/gtk/gtk_host.hpp"
#include "shell/gtk/single_instance.hpp"
#include "shell/log.hpp"
#include "shell/loopback/loopback_host.hpp"

namespace quav::app {

namespace {

// The shell's context is built on a thread with an 8 MiB stack, as the web view's set-up needs.
std::optional<shell::AppContext> context_on_large_stack() {
  struct Job {
    std::optional<shell::AppContext> context;
    bool failed = false;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        try {
          j->context = shell::generate_context(shell::embedded_assets());
        } catch (...) {
          j->failed = true;
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  if (job.failed || !job.context) {
    std::fprintf(stderr, "the generated application context panicked during creation\n");
    std::exit(101);
  }
  return std::move(job.context);
}

// Ctrl+C in a terminal, or the session's SIGTERM, ends the run through the event loop as closing
// the window does, so the exit sequence still closes the books and the next start does not take
// this run for a crash. A second signal while the exit runs ends the process at once.
class StopOnSignal {
 public:
  explicit StopOnSignal(shell::Host& host) : host_(&host) {
    if (::pipe(pipe_) != 0) {
      pipe_[0] = pipe_[1] = -1;
      return;
    }
    write_end().store(pipe_[1]);
    thread_ = std::thread([this] { listen(); });
    struct sigaction action {};
    action.sa_handler = [](int sig) {
      const int saved_errno = errno;
      const int fd = write_end().load();
      const unsigned char byte = static_cast<unsigned char>(sig);
      if (fd >= 0) (void)!::write(fd, &byte, 1);
      errno = saved_errno;
    };
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : kSignals) ::sigaction(sig, &action, nullptr);
  }

  ~StopOnSignal() {
    if (pipe_[1] < 0) return;
    for (int sig : kSignals) std::signal(sig, SIG_DFL);
    const unsigned char done = 0;
    (void)!::write(pipe_[1], &done, 1);
    if (thread_.joinable()) thread_.join();
    write_end().store(-1);
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }

  StopOnSignal(const StopOnSignal&) = delete;
  StopOnSignal& operator=(const StopOnSignal&) = delete;

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

  static std::atomic<int>& write_end() {
    static std::atomic<int> fd{-1};
    return fd;
  }

  void listen() {
    bool asked = false;
    for (;;) {
      unsigned char byte = 0;
      const ssize_t n = ::read(pipe_[0], &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || byte == 0) return;
      if (asked || !host_->request_exit(0)) {
        // Not (or no longer) in a loop that could stop in order: end as the signal would have.
        std::signal(byte, SIG_DFL);
        ::raise(byte);
        return;
      }
      asked = true;
    }
  }

  shell::Host* host_;
  int pipe_[2] = {-1, -1};
  std::thread thread_;
};

using MakeHost = std::unique_ptr<shell::Host> (*)(const shell::AppContext&, const AppPaths&, SecondStarts&,
                                                  const ServeOptions&);

// How long a start after an update waits for the run before it to let go of the lock.
constexpr std::chrono::milliseconds kAfterUpdateWait{10000};

int run_on(const std::vector<std::string>& arguments, const std::filesystem::path& runtime, MakeHost make_host,
           const ServeOptions& serve, const StartOptions& start) {
  auto context = context_on_large_stack();
  AppPaths paths = resolve_app_paths();
  Services services = default_services();
  services.arguments = arguments;
  if (serve.test_controls) {
    use_test_analytics(services);
    use_test_market(services);
    use_test_updater(services);
  }

  auto running = std::make_shared<SecondStarts>();
  auto claim = shell::SingleInstance::claim(
      runtime.empty() ? shell::SingleInstance::default_folder(context->identifier) : runtime / context->identifier,
      arguments, services.current_dir.string(),
      [running](std::vector<std::string> args, std::string cwd) {
        running->hand_over(std::move(args), std::move(cwd));
      },
      shell::kHandOverDeadline, start.after_update ? kAfterUpdateWait : std::chrono::milliseconds(0));
  std::unique_ptr<shell::SingleInstance> instance;
  if (claim) {
    if (!*claim) return 0;  // the running instance took the hand-over
    instance = std::move(*claim);
  } else if (claim.error().kind == shell::ClaimError::Kind::OtherInstance) {
    // Two instances on one profile would share its library; this start ends instead.
    std::fprintf(stderr, "%s is already running, but %s; this start ends without opening another\n",
                 context->product_name.c_str(), claim.error().text.c_str());
    return 1;
  }
  // Without a usable lock this start runs alone rather than not at all.

  shell::Logger::init(paths.logs.value_or(std::filesystem::path{}), context->product_name);
  // Before any host or window: a kept update that verifies replaces this program, starts it, and
  // this start ends (its lock goes as it returns, which the new process waits for).
  if (install_kept_update(paths.cache, services, context->version)) return 0;
  auto host = make_host(*context, paths, *running, serve);
  if (!host) return 1;
  int status = 0;
  {
    StopOnSignal stop(*host);
    status = run(*host, app_config_from(*context), std::move(paths), std::move(services),
                 [&running, &host](App* app) { running->attach(host.get(), app); });
  }
  instance.reset();  // joins the hand-over listener, which may still hold the host
  return status;
}

std::unique_ptr<shell::Host> make_gtk_host(const shell::AppContext& context, const AppPaths& paths, SecondStarts&,
                                           const ServeOptions&) {
  shell::GtkHostOptions options;
  if (paths.config) options.config_folder = *paths.config;
  auto host = shell::GtkHost::create(context, options);
  if (!host) {
    std::fprintf(stderr, "%s\n", host.error().c_str());
    return nullptr;
  }
  return std::move(*host);
}

std::unique_ptr<shell::Host> make_loopback_host(const shell::AppContext& context, const AppPaths&,
                                                SecondStarts& running, const ServeOptions& serve) {
  shell::LoopbackOptions options;
  options.test_controls = serve.test_controls;
  options.byte_commands.assign(std::begin(kByteBodyCommands), std::end(kByteBodyCommands));
  auto host = shell::LoopbackHost::create(context, options);
  if (!host) {
    std::fprintf(stderr, "%s\n", host.error().c_str());
    return nullptr;
  }
  // The test control's stand-in for a second start takes the same way as a real one.
  (*host)->set_second_instance_handler([&running](std::vector<std::string> args, std::string cwd) {
    if (App* app = running.app()) on_second_instance(*app, args, cwd);
  });
  std::printf("%s\n", (*host)->address().c_str());
  std::fflush(stdout);
  return std::move(*host);
}

}  // namespace

AppConfig app_config_from(const shell::AppContext& context) {
  AppConfig c;
  c.product_name = context.product_name;
  c.version = context.version;
  c.identifier = context.identifier;
  c.windows.push_back(context.main_window.window);
  return c;
}

int run_desktop(const std::vector<std::string>& arguments, const std::filesystem::path& runtime,
                const StartOptions& start) {
  return run_on(arguments, runtime, &make_gtk_host, {}, start);
}

int run_served(const std::vector<std::string>& arguments, ServeOptions options, const std::filesystem::path& runtime,
               const StartOptions& start) {
  return run_on(arguments, runtime, &make_loopback_host, options, start);
}

}  // namespace quav::app
