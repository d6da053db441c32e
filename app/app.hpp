#pragma once
// The application handle: what every handler, hook and thread of the application reaches through.
// It owns the managed states and the task runtime and borrows the host, which outlives it.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/config.hpp"
#include "app/startup_settings.hpp"
#include "base/result.hpp"
#include "library/library.hpp"
#include "shell/host.hpp"
#include "shell/runtime.hpp"
#include "shell/state.hpp"
#include "updates/feed.hpp"

namespace quav {

namespace audio_io {
class Backend;
}
namespace tuner {
class MicrophoneConsent;
}
namespace reports {
struct ComputerDescription;
}

namespace app {

class App;
class AudioOutputPort;
struct SavedOutput;
using ComputerDescription = reports::ComputerDescription;
struct PanicRecord;

// The folders the application keeps its files in; each is absent when it cannot be resolved.
struct AppPaths {
  std::optional<std::filesystem::path> config, data, cache, resources, logs;
};

// The user's folders as the environment gives them, and the resources beside the executable.
AppPaths resolve_app_paths();

// The pieces of the outside world the application is built from, replaceable by tests and by the
// subsystems as they come.
struct Services {
  // Opens the audio output for the saved choice. Without an engine in the build it fails.
  std::function<Result<std::unique_ptr<AudioOutputPort>>(const SavedOutput&)> open_audio;
  // Opens "library.sqlite" in the given (existing) folder.
  std::function<Result<library::Library>(const std::filesystem::path&)> open_library;
  std::function<ComputerDescription()> describe_computer;
  // Ends the process when the run must stop outside the event loop; tests record the call instead.
  std::function<void(int)> end_process;
  // The process's command line (program path first) and current folder, for the opened-files step.
  std::vector<std::string> arguments;
  std::filesystem::path current_dir;
  // The tuner's inputs; none: the output's device layer.
  std::function<std::shared_ptr<audio_io::Backend>()> input_backend;
  // The tuner's microphone consent; none: the system's.
  std::shared_ptr<tuner::MicrophoneConsent> microphone_consent;
  // How long the exit waits for the usage queue to confirm its flush.
  std::chrono::milliseconds flush_timeout{2000};
  // A one-shot run's command (`--invoke`): the set-up then opens only what its declaration takes.
  // Empty in a normal run, which opens everything.
  std::string one_shot;
  // The analytics service in place of the build's (tests point it at their own server).
  std::optional<AnalyticsEndpoint> analytics;
  // The market base in place of the build's (tests point it at their own server).
  std::optional<std::string> market_base;
  // The maker's API base and the upload relay's slot address in place of the build's.
  std::optional<std::string> maker_api;
  std::optional<std::string> upload_slot;
  // The update feed and key in place of the build's (tests point them at their own).
  std::optional<updates::UpdaterSettings> updater;
  // Zero picks the runtime's defaults.
  std::size_t task_threads = 0;
  std::size_t blocking_threads = 0;
};

// The services of a normal run: the device layer's output, the library file in the data folder.
Services default_services();

class App {
 public:
  App(shell::Host& host, AppConfig config, AppPaths paths, Services services);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  shell::Host& host() { return host_; }
  const AppConfig& config() const { return config_; }
  const std::string& version() const { return config_.version; }
  const AppPaths& paths() const { return paths_; }
  Services& services() { return services_; }
  shell::StateRegistry& states() { return states_; }
  shell::Runtime& runtime() { return *runtime_; }

  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return states_.manage<T>(std::move(value));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return states_.get<T>();
  }

  void emit(std::string event, nlohmann::ordered_json payload = nullptr) {
    host_.emit(std::move(event), std::move(payload));
  }

  // True for the one caller that gets to run the exit sequence.
  bool claim_exit_sequence() { return !exit_claimed_.exchange(true); }

  // Runs `open` (the back end's opening) on a thread of its own, so the window's page loads
  // meanwhile; the exit sequence and the end of the App wait for it.
  void start_back_end(std::function<void()> open);
  // Waits for the back end's opening to end; at once when none runs, or on its own thread.
  void wait_for_back_end();

 private:
  shell::Host& host_;
  AppConfig config_;
  AppPaths paths_;
  Services services_;
  shell::StateRegistry states_;
  // Declared after the states: the runtime is stopped, and its tasks done, before the states go.
  std::unique_ptr<shell::Runtime> runtime_;
  std::atomic<bool> exit_claimed_{false};
  std::mutex back_end_mutex_;
  std::thread back_end_;
};

}  // namespace app
}  // namespace quav
