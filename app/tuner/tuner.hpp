#pragma once
// The tuner as the application runs it: the tuner state start-up registers, the host it talks
// to the shell, the logger and the usage recorder through, and the end of a session.
#include <memory>
#include <string_view>
#include <thread>

#include "tuner/host.hpp"
#include "tuner/tuner.hpp"

namespace quav::app {

class App;
class Audio;

using tuner::Tuner;

// The tuner thread, stopped and joined when the application's states go, after the exit
// sequence's session end has had its pass close the input.
struct TunerThread {
  std::jthread thread;
};

// The tuner's host over the application: events and main-thread questions through the shell,
// records under "quavelin_lib::tuner", usage through the usage recorder.
class AppTunerHost final : public tuner::TunerHost {
 public:
  explicit AppTunerHost(App& app) : app_(app) {}
  void emit(std::string_view event, nlohmann::ordered_json payload) override;
  void post_main(std::function<void()> task) override;
  bool main_window_shown() override;
  void log(audio_io::LogLevel level, std::string_view message) override;
  void record_usage(std::string_view event, nlohmann::ordered_json properties) override;
  Status open_microphone_settings() override;

 private:
  App& app_;
};

// Setup: the tuner over the input backend with the choice saved in "audio-input.json",
// registered, and its thread started.
void manage_tuner(App& app, const std::shared_ptr<Audio>& audio);

// Ends an open tuner session with its usage event; nothing without the tuner state.
void report_tuner_session(App& app);

// Opens the desktop's sound settings, or answers "{message} (os error {code})".
Status open_sound_settings();

}  // namespace quav::app
