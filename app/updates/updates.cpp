/*
 * Drives the updater from a timer and from commands, and installs a kept update. A scheduled or
 * manual start becomes an outcome for apply_update_outcome, whose hooks log, send the new state to
 * the page and queue a run on the blocking pool. The run reports its own outcomes through the same
 * function, so state changes from all three sources take one path. The Updates state must be
 * registered before the first outcome. Start arguments are remembered separately, under their own
 * mutex, for the install.
 */
#include "app/updates/updates.hpp"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>

#include "app/app.hpp"
#include "app/dispatch/dispatch.hpp"
#include "app/lib.hpp"
#include "app/updates/commands.hpp"
#include "base/fs.hpp"
#include "net/http_client.hpp"
#include "shell/log.hpp"
#include "updates/kept.hpp"
#include "updates/run.hpp"

namespace quav::app {

namespace {

constexpr const char* kTarget = "quavelin_lib::updates";

// Guards the vector below; start_arguments returns a bare reference, so a caller holds this mutex
// for as long as it uses it.
std::mutex g_arguments_mu;
std::vector<std::string>& start_arguments() {
  static std::vector<std::string> arguments;
  return arguments;
}

std::filesystem::path own_executable() {
  char buf[PATH_MAX];
  // readlink writes no terminating zero, so one byte is kept free for it. A failure gives an empty
  // path, which install_kept_update treats as a reason not to install.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  buf[n] = '\0';
  return buf;
}

// Each tick books the next one, whether or not a check was due: with a first delay of 10 s and an
// interval of 600 s they fall at about 10, 610 and 1210 s. If the Updates state is gone, the chain
// ends.
void schedule_tick(App& app, std::chrono::seconds delay) {
  app.runtime().after(delay, [&app] {
    auto updates = app.state<Updates>();
    if (!updates) return;
    // A poisoned lock leaves this true, so an unreadable last check leads to a new check instead
    // of none. The inner block releases the lock before the outcome is applied.
    bool due = true;
    {
      auto g = updates->last_check.lock();
      if (!g.poisoned()) due = updates::check_due(*g, std::chrono::system_clock::now());
    }
    if (due) (void)apply_update_outcome(app, updates::UpdateOutcome{updates::UpdateOutcome::Kind::ScheduledStart});
    schedule_tick(app, updates::kScheduleInterval);
  });
}

void start_run(App& app) {
  app.runtime().spawn_blocking([&app] {
    updates::RunContext c;
    c.updater = updater_settings(app);
    c.config_folder = app.paths().config;
    c.kept_folder = kept_update_folder(app);
    c.running_version = app.version();
    c.log = updates_log();
    c.report = [&app](const updates::UpdateOutcome& o) { return apply_update_outcome(app, o); };
    // The run borrows this flag by address, so the Updates state must outlast the run.
    if (auto u = app.state<Updates>()) c.stop = &u->stopping;
    updates::run_update_check(c);
  });
}

}  // namespace

updates::UpdaterSettings build_updater_settings() {
  updates::UpdaterSettings s;
  s.feed_base = QUAV_UPDATE_FEED;
  s.pubkey = QUAV_UPDATE_PUBKEY;
  s.require_signed_version = true;
  return s;
}

updates::UpdaterSettings updater_settings(App& app) {
  return app.services().updater.value_or(build_updater_settings());
}

void use_test_updater(Services& services) {
  const char* feed = std::getenv("QUAV_TEST_UPDATE_FEED");
  const char* key = std::getenv("QUAV_TEST_UPDATE_PUBKEY");
  if (!feed || !key || std::string_view(feed).rfind("https://", 0) != 0) return;
  services.updater = updates::UpdaterSettings{feed, key, true};
  if (const char* ca = std::getenv("QUAV_TEST_CA"))
    if (auto pem = read_file(ca, 1 << 20)) net::trust_extra_ca(std::move(*pem));
}

updates::LogSink updates_log() {
  return [](updates::LogLevel level, std::string_view target, std::string_view message) {
    switch (level) {
      case updates::LogLevel::Info: shell::log_info(target, message); break;
      case updates::LogLevel::Warn: shell::log_warn(target, message); break;
      case updates::LogLevel::Error: shell::log_error(target, message); break;
    }
  };
}

std::optional<std::filesystem::path> kept_update_folder(const App& app) {
  if (!app.paths().cache) return std::nullopt;
  return *app.paths().cache / updates::kKeptFolder;
}

updates::UpdateStep apply_update_outcome(App& app, const updates::UpdateOutcome& outcome) {
  auto state = app.state<Updates>();
  if (!state) std::abort();  // registered by the set-up before anything can report
  updates::UpdateHooks hooks;
  hooks.log = updates_log();
  hooks.emit = [&app](const UpdateState& s) { app.emit("update-state", updates::update_state_json(s)); };
  // This only queues the run, so the caller is not held up by the check itself.
  hooks.start_run = [&app] { start_run(app); };
  return updates::apply_update_outcome(*state, outcome, hooks);
}

void schedule_update_checks(App& app) { schedule_tick(app, updates::kFirstCheckDelay); }

void remember_start_arguments(std::vector<std::string> arguments) {
  std::lock_guard lock(g_arguments_mu);
  start_arguments() = std::move(arguments);
}

bool install_kept_update(App& app) { return install_kept_update(app.paths().cache, app.services(), app.version()); }

// Works without an App, so it can run before one is built. The arguments are copied under the
// mutex, which is released before the install begins.
bool install_kept_update(const std::optional<std::filesystem::path>& cache_folder, const Services& services,
                         const std::string& version) {
  updates::ApplySettings s;
  if (cache_folder) s.kept_folder = *cache_folder / updates::kKeptFolder;
  s.updater = services.updater.value_or(build_updater_settings());
  s.running_version = version;
  s.executable = own_executable();
  {
    std::lock_guard lock(g_arguments_mu);
    s.arguments = start_arguments();
  }
  s.log = updates_log();
  if (s.executable.empty()) return false;
  return updates::install_kept_update(s);
}

namespace handlers {

void update_state(App& app, Request& request, const Command&) {
  auto updates = take_state<Updates>(app, request, "updates");
  if (!updates) return;
  request.resolve(updates::update_state_json(updates::current_update_state(*updates)));
}

void check_for_updates(App& app, Request& request, const Command&) {
  auto updates = take_state<Updates>(app, request, "updates");
  if (!updates) return;
  (void)apply_update_outcome(app, updates::UpdateOutcome{updates::UpdateOutcome::Kind::ManualStart});
  request.resolve(updates::update_state_json(updates::current_update_state(*updates)));
}

void restart_to_update(App& app, Request& request, const Command&) {
  auto updates = take_state<Updates>(app, request, "updates");
  if (!updates) return;
  // In any other state the command changes nothing and still resolves.
  if (updates::current_update_state(*updates).kind == UpdateState::Kind::Installed) {
    shell::log_info(kTarget, "Restarting to update");
    // Set before the exit is requested, so the flag is already in place whichever way the exit
    // sequence gets started.
    updates->install_at_exit.store(true);
    if (!app.host().request_exit(0)) {
      // The loop will not deliver its exit: close the run here so the kept update still installs.
      shell::log_error(kTarget, "the event loop could not be asked to exit; ending the run here");
      // The page is answered first because the process is about to end. The return below keeps the
      // request from being resolved twice should end_process come back.
      request.resolve();
      run_exit_sequence(app);
      app.services().end_process(0);
      return;
    }
  }
  request.resolve();
}

}  // namespace handlers

}  // namespace quav::app
