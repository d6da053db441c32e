#include "app/desktop.hpp"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "app/lib.hpp"
#include "app/window.hpp"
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

// Where a second start's hand-over goes: the running application, once it exists.
struct Running {
  std::atomic<shell::Host*> host{nullptr};
  std::atomic<App*> app{nullptr};
};

template <class MakeHost>
int run_on(const std::vector<std::string>& arguments, MakeHost make_host) {
  auto context = context_on_large_stack();
  AppPaths paths = resolve_app_paths();
  Services services = default_services();
  services.arguments = arguments;

  auto running = std::make_shared<Running>();
  auto claim = shell::SingleInstance::claim(
      shell::SingleInstance::default_folder(context->identifier), arguments, services.current_dir.string(),
      [running](std::vector<std::string> args, std::string cwd) {
        shell::Host* host = running->host.load();
        if (!host) return;
        host->post_main([running, args = std::move(args), cwd = std::move(cwd)] {
          if (App* app = running->app.load()) on_second_instance(*app, args, cwd);
        });
      });
  std::unique_ptr<shell::SingleInstance> instance;
  if (claim) {
    if (!*claim) return 0;  // the running instance took the hand-over
    instance = std::move(*claim);
  }
  // Without the lock this start runs alone rather than not at all.

  shell::Logger::init(paths.logs.value_or(std::filesystem::path{}), context->product_name);
  auto host = make_host(*context, paths);
  if (!host) return 1;
  running->host = host.get();
  const int status = run(*host, app_config_from(*context), std::move(paths), std::move(services),
                         [&running](App* app) { running->app = app; });
  running->host = nullptr;
  return status;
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

int run_desktop(const std::vector<std::string>& arguments) {
  return run_on(arguments, [](const shell::AppContext& context, const AppPaths& paths) -> std::unique_ptr<shell::Host> {
    shell::GtkHostOptions options;
    if (paths.config) options.config_folder = *paths.config;
    auto host = shell::GtkHost::create(context, options);
    if (!host) {
      std::fprintf(stderr, "%s\n", host.error().c_str());
      return nullptr;
    }
    return std::move(*host);
  });
}

int run_served(const std::vector<std::string>& arguments) {
  return run_on(arguments, [](const shell::AppContext& context, const AppPaths&) -> std::unique_ptr<shell::Host> {
    auto host = shell::LoopbackHost::create(context);
    if (!host) {
      std::fprintf(stderr, "%s\n", host.error().c_str());
      return nullptr;
    }
    std::printf("%s\n", (*host)->address().c_str());
    std::fflush(stdout);
    return std::move(*host);
  });
}

}  // namespace quav::app
