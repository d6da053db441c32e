/*
 * Opens the audio output at startup, serves it with background threads, and answers the commands
 * that show or change it. open_audio_state asks the app's opener for a port, wraps it in Audio and
 * lets start_threads attach the bank loader, the position forwarder and the device watcher. Those
 * threads hold a raw pointer to the output owned by the port, so ~Audio joins them before the port
 * goes. Engine commands enter through send_engine_command under the port's lock. When nothing
 * could be opened, the Audio still exists with a null port and callers get an error answer.
 */
#include "app/playback/audio.hpp"

#include "app/app.hpp"
#include "app/dispatch/dispatch.hpp"
#include "app/playback/commands.hpp"
#include "app/reports/report.hpp"
#include "app/startup_settings.hpp"
#include "base/xdg.hpp"
#include "engine/output/forwarder.hpp"
#include "engine/output/saved.hpp"
#include "engine/output/watcher.hpp"
#include "engine/tone/tone_chain.hpp"
#include "shell/log.hpp"

namespace quav::app {

namespace {

namespace out = engine::output;

constexpr const char* kAudioLog = "quavelin_lib::audio";

// Also passed as a callback to the backend, the output and the watcher. The switch has no default,
// so a level added to audio_io::LogLevel would be dropped here until it gets a case.
void write_log(audio_io::LogLevel level, std::string_view text) {
  switch (level) {
    case audio_io::LogLevel::Error: shell::log_error(kAudioLog, text); break;
    case audio_io::LogLevel::Warn: shell::log_warn(kAudioLog, text); break;
    case audio_io::LogLevel::Info: shell::log_info(kAudioLog, text); break;
    case audio_io::LogLevel::Debug: shell::log_debug(kAudioLog, text); break;
  }
}

// The port over the real engine and its output.
class EnginePort final : public AudioOutputPort {
 public:
  EnginePort(std::unique_ptr<out::AudioOutput> output, std::vector<out::OutputNotice> notices)
      : output_(std::move(output)), notices_(std::move(notices)) {}

  std::string description() const override { return out::output_description(output_->snapshot()); }
  std::optional<std::string> missing_device() const override {
    auto missing = output_->snapshot().missing;
    if (!missing) return std::nullopt;
    return missing->name;
  }
  // Gives out the output's own mutex, not the base class's, so send_engine_command and engine_load
  // lock the same one as whoever takes it from the output directly.
  std::mutex& command_lock() override { return output_->command_lock(); }
  Status push_locked(engine::EngineCommand command) override {
    return engine::send_engine_command(&output_->control(), std::move(command));
  }
  out::AudioOutput* engine_output() override { return output_.get(); }
  std::vector<out::LogLine> opened_lines() const override {
    return out::opened_log_lines(output_->snapshot(), notices_);
  }

 private:
  // Sole owner; the raw pointers given out by engine_output die with this port.
  std::unique_ptr<out::AudioOutput> output_;
  std::vector<out::OutputNotice> notices_;
};

void start_threads(App& app, Audio& audio, const std::shared_ptr<Reports>& reports) {
  // Without an output the bank would be read only to be refused, and nothing plays to follow.
  if (!audio.port()) return audio.gm_bank_status->publish(GmBankOutcome{false, "no output device"});
  shell::Host* host = &app.host();
  out::AudioOutput* output = audio.engine_output();
  // Kept as a Result: a missing resource folder travels into the loader thread, which logs and
  // publishes it like other load failures.
  Result<std::filesystem::path> bank = gm_bank_path(app.paths().resources);
  // status is a shared_ptr copy, while output is raw and relies on ~Audio joining this thread
  // first.
  audio.adopt_thread(std::jthread([bank = std::move(bank), output, status = audio.gm_bank_status](
                                      std::stop_token stop) { (void)load_gm_bank(bank, output, *status, stop); }));
  if (!output) return;

  // Copies a raw host pointer into both threads below, so the host must outlive them.
  auto emit = [host](std::string_view event, const nlohmann::ordered_json& payload) {
    host->emit(std::string(event), payload);
  };
  audio.adopt_thread(std::jthread([output, emit](std::stop_token stop) {
    out::PositionForwarder forwarder(*output, emit);
    forwarder.run(stop);
  }));
  out::WatcherHooks hooks;
  hooks.emit = emit;
  hooks.log = write_log;
  hooks.note_output = [reports](const std::string& description) {
    if (reports) set_report_audio(*reports, description);
  };
  audio.adopt_thread(std::jthread([output, hooks = std::move(hooks)](std::stop_token stop) {
    out::DeviceWatcher watcher(*output, hooks);
    // The tone chains' faults are counted on the audio thread and written here, off it.
    while (!stop.stop_requested()) {
      (void)watcher.wait_and_pass(stop);
      // Drained after the wait even when a stop ended it, so notices raised up to then still reach
      // the log.
      for (const std::string& notice : tone::take_tone_fault_notices()) shell::log_warn(kAudioLog, notice);
    }
  }));
}

// The output of a command, or null after answering "no audio output".
out::AudioOutput* take_output(App& app, Request& request) {
  // The shared_ptr ends with this function, so the raw pointer returned holds only while the app
  // keeps its Audio state. The choosing handlers keep their own reference instead.
  auto audio = take_state<Audio>(app, request, "state");
  if (!audio) return nullptr;
  out::AudioOutput* output = audio->engine_output();
  if (!output) request.fail(kNoAudioOutput);
  return output;
}

// After a choice: note the output in use, log, tell every window, answer.
void finish_choice(App& app, Request& request, const out::AudioOutput::Change& change) {
  if (auto reports = app.state<Reports>()) set_report_audio(*reports, out::output_description(change.snapshot));
  for (const out::LogLine& line : out::chosen_log_lines(change)) write_log(line.level, line.text);
  nlohmann::ordered_json status = out::output_status_json(change.status);
  app.emit("audio-output", status);
  // Moved only here, since app.emit above needs the same object.
  request.resolve(std::move(status));
}

}  // namespace

std::vector<out::LogLine> AudioOutputPort::opened_lines() const {
  std::vector<out::LogLine> lines;
  if (auto missing = missing_device())
    lines.push_back({audio_io::LogLevel::Warn, "the chosen output " + *missing + " is not connected"});
  lines.push_back({audio_io::LogLevel::Info, "audio output " + description()});
  return lines;
}

// port_ is taken once under the lock; a null port gives a null port_, which port() and
// engine_output() pass on as null.
Audio::Audio(std::unique_ptr<AudioOutputPort> port) : output(std::move(port)) { port_ = output.lock()->get(); }

Audio::~Audio() {
  // Stop is requested on all threads before any join, so they wind down together; clear() alone
  // would stop and join them one after another.
  for (std::jthread& t : threads_) t.request_stop();
  threads_.clear();
}

Status send_engine_command(Audio& audio, engine::EngineCommand command) {
  AudioOutputPort* port = audio.port();
  if (!port) return err(kNoAudioOutput);  // the record and its object are freed on return
  std::lock_guard lock(port->command_lock());
  return port->push_locked(std::move(command));
}

Result<std::unique_ptr<AudioOutputPort>> open_engine_port(std::shared_ptr<audio_io::Backend> backend,
                                                          std::optional<std::filesystem::path> saved_path) {
  out::AudioOutput::Options options;
  options.backend = std::move(backend);
  options.saved_path = std::move(saved_path);
  options.log = write_log;
  std::vector<out::OutputNotice> notices;
  // Fills notices while opening; they move into the port so that opened_lines can report them
  // later.
  auto opened = out::AudioOutput::open(std::move(options), &notices);
  if (!opened.ok()) return err(opened.error().text());
  return std::unique_ptr<AudioOutputPort>(std::make_unique<EnginePort>(std::move(opened.value()), std::move(notices)));
}

Result<std::unique_ptr<AudioOutputPort>> open_default_audio(const SavedOutput&) {
  auto backend = audio_io::open_backend(audio_io::BackendChoice{{}, write_log});
  if (!backend.ok()) return err(backend.error());
  // The output reads and writes its choice itself, in the same folder the rest of the run uses.
  std::optional<std::filesystem::path> saved;
  // An empty configuration folder leaves saved unset, and the output is then opened without a
  // saved path.
  if (const AppDirs dirs = app_dirs(); !dirs.config.empty()) saved = dirs.config / out::kSavedOutputFile;
  return open_engine_port(std::shared_ptr<audio_io::Backend>(std::move(backend.value())), std::move(saved));
}

std::shared_ptr<Audio> open_audio_state(App& app, const std::shared_ptr<Reports>& reports) {
  const SavedOutput saved = read_saved_output(app.paths().config);
  std::unique_ptr<AudioOutputPort> port;
  auto opened = app.services().open_audio ? app.services().open_audio(saved)
                                          : Result<std::unique_ptr<AudioOutputPort>>(err(kNoEngine));
  if (opened.ok()) {
    port = std::move(opened.value());
    for (const out::LogLine& line : port->opened_lines()) write_log(line.level, line.text);
    if (reports) set_report_audio(*reports, port->description());
  } else {
    shell::log_error(kAudioLog, "no audio output could be opened: " + opened.error());
  }
  // Built with a null port after a failure, so commands still find a state and can answer
  // kNoAudioOutput.
  auto audio = std::make_shared<Audio>(std::move(port));
  start_threads(app, *audio, reports);
  return audio;
}

void handlers::audio_output(App& app, Request& request, const Command&) {
  out::AudioOutput* output = take_output(app, request);
  if (!output) return;
  request.resolve(out::output_status_json(output->status()));
}

void handlers::audio_choose_device(App& app, Request& request, const Command&) {
  auto audio = take_state<Audio>(app, request, "state");
  if (!audio) return;
  const Args args = request.args();
  QUAV_ARG(value, request, args.optional_value("device"));
  std::optional<out::DeviceId> device;
  // An absent device and an explicit null both leave the optional empty, which goes to
  // choose_device as it is. A value that cannot be read is answered as an argument error before
  // the output is looked at.
  if (value && !value->is_null()) {
    auto read = out::device_from_json(*value);
    if (!read.ok()) return request.fail(args.error("device", read.error()));
    device = std::move(read.value());
  }
  out::AudioOutput* output = audio->engine_output();
  if (!output) return request.fail(kNoAudioOutput);
  finish_choice(app, request, output->choose_device(std::move(device)));
}

void handlers::audio_choose_latency(App& app, Request& request, const Command&) {
  auto audio = take_state<Audio>(app, request, "state");
  if (!audio) return;
  const Args args = request.args();
  QUAV_ARG(frames, request, args.u32("bufferFrames"));
  out::AudioOutput* output = audio->engine_output();
  if (!output) return request.fail(kNoAudioOutput);
  finish_choice(app, request, output->choose_latency(frames));
}

}  // namespace quav::app
