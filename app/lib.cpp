#include "app/lib.hpp"

#include <pthread.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <future>

#include "app/dispatch/dispatch.hpp"
#include "app/headless.hpp"
#include "app/library/library_state.hpp"
#include "app/library/opened_files.hpp"
#include "app/marketplace/marketplace.hpp"
#include "app/playback/audio.hpp"
#include "app/reports/commands.hpp"
#include "app/reports/crash.hpp"
#include "app/reports/device.hpp"
#include "app/reports/error_report.hpp"
#include "app/reports/report.hpp"
#include "app/sounds/sounds.hpp"
#include "app/startup_settings.hpp"
#include "app/tuner/tuner.hpp"
#include "app/updates/updates.hpp"
#include "app/updates/whats_new.hpp"
#include "app/usage/queue.hpp"
#include "app/usage/sharing.hpp"
#include "app/usage/usage.hpp"
#include "app/window/features.hpp"
#include "app/window/menu.hpp"
#include "app/window/window.hpp"
#include "base/clock.hpp"
#include "base/uuid.hpp"
#include "base/xdg.hpp"
#include "library/sweep.hpp"
#include "net/http_client.hpp"
#include "shell/log.hpp"

namespace quav::app {

namespace {

constexpr const char* kLib = "quavelin_lib";
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

std::optional<std::filesystem::path> present(const std::filesystem::path& p) {
  if (p.empty()) return std::nullopt;
  return p;
}

std::filesystem::path executable_folder() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  buf[n] = '\0';
  return std::filesystem::path(buf).parent_path();
}

}  // namespace

AppPaths resolve_app_paths() {
  AppDirs dirs = app_dirs();
  AppPaths p;
  p.config = present(dirs.config);
  p.data = present(dirs.data);
  p.cache = present(dirs.cache);
  p.logs = present(dirs.logs);
  std::error_code ec;
  auto beside = executable_folder() / "resources";
  // An installed program finds them in PREFIX/share/quavelin beside PREFIX/bin.
  auto shared = executable_folder().parent_path() / "share" / "quavelin";
  if (!executable_folder().empty() && std::filesystem::is_directory(beside, ec)) {
    p.resources = beside;
  } else if (!executable_folder().empty() && std::filesystem::is_directory(shared / "packs", ec)) {
    p.resources = shared;
  } else {
#ifdef QUAV_SOURCE_RESOURCES
    // A build run from its build folder uses the source tree's resources.
    if (std::filesystem::is_directory(QUAV_SOURCE_RESOURCES, ec))
      p.resources = std::filesystem::path(QUAV_SOURCE_RESOURCES);
#endif
  }
  return p;
}

Services default_services() {
  Services s;
  s.open_audio = &open_default_audio;
  s.open_library = &open_library_store;
  s.describe_computer = &describe_this_computer;
  s.end_process = [](int status) {
    std::fflush(nullptr);
    std::_Exit(status);
  };
  std::error_code ec;
  s.current_dir = std::filesystem::current_path(ec);
  return s;
}

App::App(shell::Host& host, AppConfig config, AppPaths paths, Services services)
    : host_(host),
      config_(std::move(config)),
      paths_(std::move(paths)),
      services_(std::move(services)),
      runtime_(std::make_unique<shell::Runtime>(services_.task_threads, services_.blocking_threads)) {
  if (!services_.end_process) services_.end_process = default_services().end_process;
}

App::~App() {
  wait_for_back_end();
  runtime_->shutdown();
}

void App::start_back_end(std::function<void()> open) {
  std::lock_guard lock(back_end_mutex_);
  back_end_ = std::thread([open = std::move(open)] {
    pthread_setname_np(pthread_self(), "quav-back-end");
    open();
  });
}

void App::wait_for_back_end() {
  std::lock_guard lock(back_end_mutex_);
  if (back_end_.joinable() && back_end_.get_id() != std::this_thread::get_id()) back_end_.join();
}

Result<AppConfig> build_context_on_large_stack() {
  struct Job {
    std::optional<AppConfig> config;
    bool failed = false;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        try {
          j->config = generate_context();
        } catch (...) {
          j->failed = true;
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return err(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (job.failed || !job.config) return err("the generated application context panicked during creation");
  return std::move(*job.config);
}

void install_handlers(App& app) {
  app.manage(std::make_shared<OpenedFiles>());
  install_dispatcher(app);
  app.host().set_window_event_handler([&app](const shell::WindowEvent& e) { on_window_event(app, e); });
  app.host().set_run_event_handler([&app](shell::RunEvent e) { on_run_event(app, e); });
  // A reloaded front end never leaves a tuner session, or the microphone, open.
  app.host().set_page_load_handler([&app](const std::string&) { report_tuner_session(app); });
}

namespace {

// A start that cannot go on: kept for the next start as a panic, told in the log and on the
// terminal, each waiting command answered with it, and the process ended.
void end_failed_start(App& app, const std::string& error) {
  const std::string message = "Failed to setup app: " + error;
  record_panic(message, "setup");
  shell::log_error(kLib, message);
  std::fprintf(stderr, "%s\n", message.c_str());
  app.host().fail_commands(message);
  app.services().end_process(101);
}

// A step that throws fails the start like one that answers an error: the held commands must not
// wait for ever.
Status guarded(Status (*step)(App&), App& app) {
  try {
    return step(app);
  } catch (const std::exception& e) {
    return err(e.what());
  } catch (...) {
    return err("(no message)");
  }
}

}  // namespace

int run(shell::Host& host, AppConfig config, AppPaths paths, Services services, std::function<void(App*)> on_app) {
  App app(host, std::move(config), std::move(paths), std::move(services));
  // Before any window: a kept update that verifies replaces this program and starts the new one.
  if (install_kept_update(app)) return 0;
  install_handlers(app);
  // The page's commands wait until the back end is open; it opens while the page loads.
  host.hold_commands();
  if (on_app) on_app(&app);
  const int status = host.run([&app] {
    if (auto st = guarded(setup_window, app); !st) return end_failed_start(app, st.error());
    app.start_back_end([&app] {
      if (auto st = guarded(setup_back_end, app); !st) return end_failed_start(app, st.error());
      app.host().release_commands();
    });
  });
  app.wait_for_back_end();
  if (on_app) on_app(nullptr);
  return status;
}

namespace {

// The main window, dark, with the web view's own keys switched off.
Status open_main_window(App& app) {
  auto& host = app.host();
  if (app.config().windows.empty()) return err("window not found");
  shell::WindowConfig window = app.config().windows.front();
  window.dark_theme = true;
  if (auto st = host.create_window(window); !st) return st;
  if (auto st = host.disable_browser_keys(window.label); !st)
    shell::log_warn("quavelin_lib::window", "The web view's browser keys stay on: " + st.error());
  return {};
}

// A panic of the process or of a task is kept in "panic.json" for the next start to find.
void install_panic_hooks(App& app) {
  if (!app.paths().logs) return;
  install_panic_recorder(app.version(), *app.paths().logs / "panic.json");
  app.runtime().set_panic_hook([](const std::string&, const std::string& message) { record_panic(message, "task"); });
}

ComputerDescription log_start_line(App& app) {
  ComputerDescription computer =
      app.services().describe_computer ? app.services().describe_computer() : ComputerDescription{};
  shell::log_info(kLib, start_line(app.version(), computer));
  return computer;
}

void manage_features(App& app) {
  auto features = std::make_shared<Features>();
  features->names = build_features();
  shell::log_info("quavelin_lib::features", "features: " + features_text(features->names));
  app.manage(features);
}

// The market's fetch object over one HTTPS client; without a client every marketplace command
// answers why, and the application starts all the same.
void manage_marketplace(App& app, const ComputerDescription& computer) {
  auto market = std::make_shared<Marketplace>();
  market->version = app.version();
  market->base = marketplace_address(app.services().market_base.value_or(kMarketplaceBase));
  market->user_agent = "Quavelin/" + app.version() + " (" + computer.os + ")";
  if (auto client = marketplace::make_market_client())
    market->fetch =
        std::make_shared<marketplace::HttpsMarketFetch>(market->base, market->user_agent, std::move(client));
  else
    market->unavailable = kNoHttpsClient;
  app.manage(market);
}

void manage_report_context(App& app, const ComputerDescription& computer) {
  auto reports = std::make_shared<Reports>();
  reports->version = app.version();
  reports->computer = computer;
  reports->log_folder = app.paths().logs;
  reports->api_base = app.services().maker_api.value_or(maker_api_base());
  reports->upload_slot = app.services().maker_api
                             ? app.services().upload_slot.value_or(reports->api_base + "/reports/uploads")
                             : upload_relay_slot();
  app.manage(reports);
}

// The user's answer in "sharing.json"; the default answer without a configuration folder.
std::shared_ptr<Sharing> read_consent(const AppPaths& paths) {
  auto sharing = std::make_shared<Sharing>();
  if (paths.config) {
    sharing->path = *paths.config / "sharing.json";
    *sharing->answer.lock() = read_sharing_answer(*sharing->path);
  }
  return sharing;
}

// Replaces "last-start.json" with this start's record (its version only when usage statistics are
// allowed) and answers the record of the start before.
std::optional<LastStart> replace_start_record(const App& app, Sharing& sharing) {
  if (!app.paths().config) return std::nullopt;
  LastStart fresh;
  fresh.at = now_unix_ms();
  if (sharing_snapshot(sharing).usage_statistics) fresh.version = app.version();
  return replace_last_start(*app.paths().config, fresh);
}

// The consent, error-report and usage states, and the previous run's crash: it goes to the
// error-report task when error reports are allowed and the task keeps it, and otherwise waits for
// the user's answer. Its record is deleted only once one of them holds it.
void manage_consent_and_reports(App& app, std::shared_ptr<Sharing> sharing, const std::optional<LastStart>& previous,
                                const std::optional<PanicRecord>& previous_panic) {
  const AppPaths& paths = app.paths();
  std::optional<PendingCrashValue> crash;
  if (previous_panic)
    crash = PendingCrashValue{PanicPart{previous_panic->message, previous_panic->location, previous_panic->thread}};
  PreviousRun previous_run = decide_previous_run(previous, previous_panic.has_value());

  std::optional<std::filesystem::path> reports_waiting, usage_waiting;
  if (paths.config) {
    reports_waiting = *paths.config / "error-reports-waiting";
    usage_waiting = *paths.config / "usage-waiting";
  }
  const AnalyticsEndpoint endpoint = app.services().analytics.value_or(analytics_endpoint());
  auto usage = std::make_shared<Usage>();
  usage->waiting_folder = usage_waiting;
  usage->endpoint = endpoint;
  *usage->run_id.lock() = uuid_v7();
  *usage->started_ns.lock() = monotonic_ns();
  usage->previous_run = previous_run.run;
  usage->previous_version = previous_run.version;

  // With error reports allowed the panic becomes a report without a question; otherwise it waits
  // for the user's answer as the pending crash.
  const SharingSnapshot consent = sharing_snapshot(*sharing);
  const bool to_task = previous_panic && consent.error_reports && !endpoint.origin.empty() && reports_waiting;
  auto pending = std::make_shared<PendingCrash>();
  if (!to_task) *pending->crash.lock() = std::move(crash);
  app.manage(pending);
  if (previous_panic) remove_panic_record(paths.logs);
  app.manage(sharing);
  auto error_reports = std::make_shared<ErrorReports>();
  error_reports->waiting_folder = reports_waiting;
  error_reports->log_folder = paths.logs;
  error_reports->endpoint = endpoint;
  app.manage(error_reports);
  app.manage(usage);
  std::optional<std::string> language = previous ? previous->language : std::nullopt;
  std::optional<PanicRecord> handed = to_task ? previous_panic : std::nullopt;
  app.runtime().spawn([&app, language = std::move(language), handed = std::move(handed)]() mutable {
    start_of_run_error_reports(app, std::move(language), std::move(handed));
  });
}

// "library.sqlite" in the data folder, or the text it failed with, which every library command
// then answers.
void manage_library(App& app) {
  const AppPaths& paths = app.paths();
  LibraryHandle library = std::string(kNoLibrary);
  if (!paths.data) {
    library = std::string("no application data folder");
  } else {
    std::error_code ec;
    std::filesystem::create_directories(*paths.data, ec);
    if (ec) {
      library = ec.message();
    } else if (app.services().open_library) {
      if (auto opened = app.services().open_library(*paths.data)) {
        // Here, before the state is managed, no command runs yet: no import can lose its fresh
        // copy to the sweep, and only one instance runs on a profile.
        const auto swept = library::sweep_orphan_files(*opened);
        for (const auto& file : swept.removed)
          shell::log_info("quavelin_lib::library",
                          "removed a file an interrupted import or delete left: " + file.string());
        for (const auto& problem : swept.problems)
          shell::log_warn("quavelin_lib::library", "library files were not all looked over: " + problem);
        library = std::move(*opened);
      } else {
        library = opened.error();
      }
    }
  }
  if (auto* text = std::get_if<std::string>(&library))
    shell::log_error("quavelin_lib::library", "the library could not be opened: " + *text);
  app.manage(std::make_shared<LibraryState>(std::move(library)));
}

}  // namespace

namespace {

// The run's own records (the start record, the previous run's crash, the consent, the error-report
// and usage queues) belong to a run of the application, and to a one-shot command only when it
// takes one of their states: any other command neither counts as a run nor answers for the last.
bool keeps_run_records(App& app) { return run_needs_any(app, {"usage", "sharing", "errorreports", "pending"}); }

}  // namespace

// In a one-shot run each step below opens only when the command takes what it makes (run_needs).
Status setup_window(App& app) {
  install_panic_hooks(app);
  const bool menu = run_needs_any(app, {"sidebarmenu", "zoommenu"});
  // The menu before the window, so the window is laid out once, with its bar.
  if (menu) {
    if (auto st = build_menu(app); !st) return st;
  }
  if (auto st = open_main_window(app); !st) return st;
  if (menu) sync_menu_bar(app.host(), shell::kMainWindow);
  // The page is loading now. What the window's own events and the menu use comes next, still
  // before the loop delivers any of them: the window-state saver, the consent and the usage states.
  if (app.services().one_shot.empty()) app.manage(start_window_state_saver(app.host()));
  const bool records = keeps_run_records(app);
  const bool market = run_needs(app, "market");
  const bool reports = records || run_needs(app, "reports");
  // The start line describes the computer, which only the market and the reports take.
  std::optional<ComputerDescription> computer;
  if (market || reports) computer = log_start_line(app);
  if (run_needs(app, "features")) manage_features(app);
  if (market) manage_marketplace(app, *computer);
  if (reports) manage_report_context(app, *computer);
  if (!records) return {};
  const std::optional<PanicRecord> previous_panic = read_previous_panic(app.paths().logs);
  std::shared_ptr<Sharing> sharing = read_consent(app.paths());
  const std::optional<LastStart> previous_start = replace_start_record(app, *sharing);
  manage_consent_and_reports(app, sharing, previous_start, previous_panic);
  start_usage_queue(app);
  return {};
}

Status setup_back_end(App& app) {
  std::shared_ptr<Audio> audio =
      run_needs(app, "audio") ? open_audio_state(app, app.state<Reports>()) : std::make_shared<Audio>(nullptr);
  app.manage(audio);
  if (run_needs(app, "tuner")) manage_tuner(app, audio);
  if (run_needs(app, "library")) manage_library(app);
  if (run_needs(app, "sounds")) manage_sounds(app, audio);
  if (run_needs(app, "loads")) app.manage(std::make_shared<PieceLoads>());
  open_files(app, paths_from_arguments(app.services().arguments, app.services().current_dir));
  const bool updates = run_needs(app, "updates");
  if (updates) app.manage(std::make_shared<Updates>());
  if (run_needs(app, "whatsnew")) app.manage(make_whats_new(app.paths().config, app.version()));
  if (updates) schedule_update_checks(app);
  return {};
}

Status setup_app(App& app) {
  if (auto st = setup_window(app); !st) return st;
  return setup_back_end(app);
}

void on_run_event(App& app, shell::RunEvent event) {
  if (event == shell::RunEvent::Exit) run_exit_sequence(app);
}

void run_exit_sequence(App& app) {
  if (!app.claim_exit_sequence()) return;
  // Nothing is closed under a back end still opening.
  app.wait_for_back_end();
  if (auto updates = app.state<Updates>()) updates->stopping.store(true);
  report_tuner_session(app);

  auto usage = app.state<Usage>();
  auto sharing = app.state<Sharing>();
  if (usage && sharing) {
    report_screen_time(*usage, *sharing, ScreenChange::Exit);

    std::uint64_t seconds = 0;
    {
      auto g = usage->started_ns.lock();
      const std::uint64_t now = monotonic_ns();
      if (!g.poisoned() && now >= *g) seconds = rounded_seconds(now - *g);
    }
    std::optional<WindowSize> size = main_window_logical_size(app.host());
    if (!size) {
      auto g = usage->window_size.lock();
      if (!g.poisoned()) size = *g;
    }
    nlohmann::ordered_json props = nlohmann::ordered_json::object();
    props["seconds"] = seconds;
    if (size) {
      props["window_width"] = size->first;
      props["window_height"] = size->second;
    }
    track_usage(*usage, *sharing, "ended", std::move(props));

    if (!usage->off.load()) {
      UsageSender send;
      {
        auto g = usage->sender.lock();
        if (!g.poisoned()) send = *g;
      }
      if (send) {
        auto done = std::make_shared<std::promise<void>>();
        auto answered = done->get_future();
        if (send(UsageFlush{done})) answered.wait_for(app.services().flush_timeout);
      }
    }
  }

  if (app.paths().config && keeps_run_records(app))
    update_last_start(*app.paths().config, [](LastStart& r) { r.ended = true; });

  if (auto updates = app.state<Updates>(); updates && updates->install_at_exit.load()) (void)install_kept_update(app);
}

}  // namespace quav::app
