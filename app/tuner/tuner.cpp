// The tuner's place in the application: its host, its start and its commands.
#include "app/tuner/tuner.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>

#include "app/dispatch/dispatch.hpp"
#include "app/playback/audio.hpp"
#include "app/tuner/commands.hpp"
#include "app/usage/sharing.hpp"
#include "app/usage/usage.hpp"
#include "shell/log.hpp"
#include "tuner/saved_input.hpp"

extern char** environ;

namespace quav::app {

namespace {

constexpr const char* kTunerLog = "quavelin_lib::tuner";

// A backend factory in the app's services wins outright, even when it returns null. Otherwise the
// tuner shares the backend of the playback output's controller, and null comes back when there is
// no audio or no engine output.
std::shared_ptr<audio_io::Backend> input_backend(App& app, const std::shared_ptr<Audio>& audio) {
  if (app.services().input_backend) return app.services().input_backend();
  engine::output::AudioOutput* output = audio ? audio->engine_output() : nullptr;
  return output ? output->controller().shared_backend() : nullptr;
}

}  // namespace

void AppTunerHost::emit(std::string_view event, nlohmann::ordered_json payload) {
  app_.emit(std::string(event), std::move(payload));
}

void AppTunerHost::post_main(std::function<void()> task) { app_.host().post_main(std::move(task)); }

// The window must exist, be visible and not be minimized. Comparing with true and false makes only
// a definite answer count, so a state the shell cannot tell reads as not shown.
bool AppTunerHost::main_window_shown() {
  shell::Host& host = app_.host();
  if (!host.window_exists(shell::kMainWindow)) return false;
  if (host.is_visible(shell::kMainWindow) != true) return false;
  return host.is_minimized(shell::kMainWindow) == false;
}

void AppTunerHost::log(audio_io::LogLevel level, std::string_view message) {
  switch (level) {
    case audio_io::LogLevel::Error: return shell::log_error(kTunerLog, message);
    case audio_io::LogLevel::Warn: return shell::log_warn(kTunerLog, message);
    case audio_io::LogLevel::Info: return shell::log_info(kTunerLog, message);
    case audio_io::LogLevel::Debug: return shell::Logger::write(shell::LogLevel::Debug, kTunerLog, message);
  }
}

// Both the usage and the sharing state must be registered; without either one the event is dropped
// silently.
void AppTunerHost::record_usage(std::string_view event, nlohmann::ordered_json properties) {
  auto usage = app_.state<Usage>();
  auto sharing = app_.state<Sharing>();
  if (usage && sharing) record_usage_event(*usage, *sharing, event, std::move(properties), std::nullopt);
}

Status AppTunerHost::open_microphone_settings() { return open_sound_settings(); }

Status open_sound_settings() {
  // The desktop's own sound panel, else the sound server's volume control on its input tab.
  const std::vector<std::vector<std::string>> programs = {{"gnome-control-center", "sound"},
                                                          {"pavucontrol", "--tab=4"}};
  // Starting from ENOENT gives the final error a meaning when neither program is found: on Linux
  // the text is then "No such file or directory (os error 2)".
  int rc = ENOENT;
  for (const auto& program : programs) {
    // The argument vector needs writable char pointers, so the words are copied. The pointers lead
    // into that copy, which must stay unchanged until the spawn has returned; the null pointer
    // ends the list.
    std::vector<std::string> words = program;
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The error number is the return value here, not errno, and the program is looked up through
    // PATH.
    rc = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (rc == 0) {
      // The settings window stays open as long as the user likes; it is reaped when it ends.
      std::thread([pid] {
        // A wait broken off by a signal is taken up again; any other failure ends the thread.
        // Without this wait the ended child would stay a zombie while the application runs.
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
      }).detach();
      // Success means that the program was started, not that its sound page appeared.
      return {};
    }
    // Only a missing program leads on to the next one. A program that is found but may not be run,
    // for example with EACCES, ends the search and its error is answered.
    if (rc != ENOENT) break;
  }
  return err(std::system_category().message(rc) + " (os error " + std::to_string(rc) + ")");
}

// Without a config folder the path stays empty, and the same empty path goes to both the reader of
// the saved choice and the tuner. The host keeps a reference to the app, so the app must outlive
// the tuner.
void manage_tuner(App& app, const std::shared_ptr<Audio>& audio) {
  std::optional<std::filesystem::path> path;
  if (app.paths().config) path = *app.paths().config / tuner::kSavedInputFile;
  Tuner::Options options;
  options.backend = input_backend(app, audio);
  options.host = std::make_shared<AppTunerHost>(app);
  options.consent = app.services().microphone_consent;
  options.settings_path = path;
  options.saved_choice = tuner::read_saved_input(path);
  auto tuner = std::make_shared<Tuner>(std::move(options));
  app.manage(tuner);
  // The thread's lambda holds its own share of the tuner, so the object lives as long as run does.
  // Destroying the jthread requests a stop and then joins, so run has to return once its token is
  // stopped.
  app.manage(
      std::make_shared<TunerThread>(TunerThread{std::jthread([tuner](std::stop_token stop) { tuner->run(stop); })}));
}

void report_tuner_session(App& app) {
  if (auto tuner = app.state<Tuner>()) tuner->report_session();
}

void handlers::tuner_start(App& app, Request& request, const Command&) {
  // A missing state has already been answered by take_state, so the handler just returns; a second
  // answer here would be wrong.
  auto tuner = take_state<Tuner>(app, request, "tuner");
  if (!tuner) return;
  request.resolve(tuner::tuner_state_json(tuner->start()));
}

// The state is looked up without an error answer, so stopping succeeds even when no tuner is
// registered. That matches the command's empty parameter text in the table.
void handlers::tuner_stop(App& app, Request& request, const Command&) {
  report_tuner_session(app);
  request.resolve();
}

void handlers::tuner_choose_input(App& app, Request& request, const Command&) {
  auto tuner = take_state<Tuner>(app, request, "tuner");
  if (!tuner) return;
  const Args args = request.args();
  // The id is optional, as "id:s?" in the table says, so a call without one still reaches
  // choose_input.
  QUAV_ARG(id, request, args.optional_text("id"));
  auto state = tuner->choose_input(id);
  if (!state) return request.fail(state.error());
  request.resolve(tuner::tuner_state_json(*state));
}

void handlers::tuner_open_settings(App& app, Request& request, const Command&) {
  auto tuner = take_state<Tuner>(app, request, "tuner");
  if (!tuner) return;
  request.resolve_status(tuner->open_settings());
}

}  // namespace quav::app
