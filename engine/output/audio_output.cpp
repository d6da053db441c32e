/*
 * Opens an output device for the engine, falling back to the system default where it can, and then
 * serves device changes, status and commands. `output_mutex_` covers work on the controller and
 * `command_mutex_` covers sending to the engine. Where both are needed, the output lock is taken
 * first; keep that order to avoid deadlock.
 */
#include "engine/output/audio_output.hpp"

#include "engine/control.hpp"

namespace quav::engine::output {

namespace {
// Every queued command wakes the output's stream from its rest.
struct RestBell : CommandBell {
  explicit RestBell(std::shared_ptr<audio_io::StreamRest> r) : rest(std::move(r)) {}
  void ring() override { rest->wake(); }
  std::shared_ptr<audio_io::StreamRest> rest;
};
}  // namespace

// Fails with no_device when there is no backend or no device is found; otherwise the error is that
// of the last start attempted.
Result<std::unique_ptr<AudioOutput>, AudioError> AudioOutput::open(Options options,
                                                                   std::vector<OutputNotice>* notices) {
  if (!options.backend) return Err<AudioError>{AudioError::no_device()};
  audio_io::Backend& backend = *options.backend;
  const SavedOutput saved = options.saved_path ? read_saved_output(*options.saved_path) : SavedOutput{};
  const std::optional<DeviceId> found = find_output_device(backend, saved.device);
  if (!found) return Err<AudioError>{AudioError::no_device()};

  std::unique_ptr<AudioOutput> out(new AudioOutput());
  out->saved_path_ = options.saved_path;
  out->buffer_frames_ = saved.buffer_frames;
  // The engine is first built for the device's format; starting the stream then changes nothing.
  std::uint32_t rate = 48000;
  std::uint16_t channels = 2;
  // If the format cannot be read or holds a zero, 48000 Hz stereo stands.
  if (auto f = backend.output_format(found->id); f.ok() && f->rate > 0 && f->channels > 0) {
    rate = f->rate;
    channels = f->channels;
  }
  out->engine_ = create_engine(rate, channels, options.beats ? *options.beats : shipped_beats());
  out->controller_ = std::make_unique<OutputController>(options.backend, out->engine_,
                                                        OutputChoice{saved.device, saved.buffer_frames}, options.log);
  OutputController& c = *out->controller_;
  c.seen_devices() = list_output_devices(backend);
  out->engine_.control.bell = std::make_shared<RestBell>(c.rest());

  auto started = c.start_output(*found, *found, notices);
  if (!started.ok()) {
    // The default is tried only if the device that failed was the saved choice; if `found` was
    // already a substitute, or is itself the default, the error is returned.
    const bool was_chosen = saved.device && saved.device->id == found->id;
    const std::optional<DeviceId> def = was_chosen ? system_default_output(backend) : std::nullopt;
    if (!def || def->id == found->id) return Err<AudioError>{started.error()};
    // The chosen device lists but will not open: play on the default rather than not at all.
    if (notices) notices->push_back(OutputNotice{NoticeKind::OpenFailed, *found, started.error().text(), std::nullopt});
    c.set_refused(found->id);
    if (auto second = c.start_output(*def, *def, notices); !second.ok()) return Err<AudioError>{second.error()};
  }
  return out;
}

// The stream is stopped here, before the members it works with are destroyed.
AudioOutput::~AudioOutput() {
  if (controller_) {
    std::lock_guard lock(output_mutex_);
    controller_->stop_output();
  }
}

// Notices, status and snapshot are gathered under one lock, so they describe the same moment.
AudioOutput::Change AudioOutput::apply_choice(const OutputChoice& choice) {
  Change ch;
  std::lock_guard lock(output_mutex_);
  ch.notices = controller_->choose_output(choice);
  // A failed save is ignored: the choice still holds for this run.
  if (saved_path_) (void)write_saved_output(*saved_path_, SavedOutput{choice.device, buffer_frames_});
  ch.status = current_output_status(*controller_);
  ch.snapshot = controller_->output_status();
  return ch;
}

AudioOutput::Change AudioOutput::choose_device(std::optional<DeviceId> device) {
  return apply_choice(OutputChoice{std::move(device), buffer_frames_});
}

// Keeps the current device and changes only the buffer size. The lock sits in its own scope
// because apply_choice takes the same mutex again.
AudioOutput::Change AudioOutput::choose_latency(std::uint32_t buffer_frames) {
  std::optional<DeviceId> device;
  {
    std::lock_guard lock(output_mutex_);
    device = controller_->choice().device;
    buffer_frames_ = buffer_frames;
  }
  return apply_choice(OutputChoice{std::move(device), buffer_frames});
}

OutputStatus AudioOutput::status() {
  std::lock_guard lock(output_mutex_);
  return current_output_status(*controller_);
}

EngineOutputStatus AudioOutput::snapshot() {
  std::lock_guard lock(output_mutex_);
  return controller_->output_status();
}

// 0 means no output is active.
std::uint32_t AudioOutput::sample_rate() {
  std::lock_guard lock(output_mutex_);
  const auto& a = controller_->active();
  return a ? a->sample_rate : 0;
}

Status AudioOutput::send(EngineCommand command) {
  std::lock_guard lock(command_mutex_);
  return send_engine_command(&engine_.control, std::move(command));
}

// For commands prepared for a particular sample rate. Holding the output lock from the check
// through the push keeps the device from being switched in between. A command made for 44100 while
// the output runs at 48000 gives RateChanged, with 48000 in `current_rate` so the caller can
// prepare it again.
AudioOutput::PushOutcome AudioOutput::push_for_rate(std::uint32_t rate, EngineCommand command,
                                                    std::uint32_t* current_rate) {
  std::lock_guard out_lock(output_mutex_);
  const auto& a = controller_->active();
  const std::uint32_t now = a ? a->sample_rate : 0;
  if (current_rate) *current_rate = now;
  if (now == 0) return PushOutcome::NoOutput;
  if (now != rate) return PushOutcome::RateChanged;
  std::lock_guard cmd_lock(command_mutex_);
  if (!send_engine_command(&engine_.control, std::move(command)).ok()) return PushOutcome::QueueFull;
  return PushOutcome::Pushed;
}

namespace {

// Other kinds of notice are left out of the log.
void fallback_lines(const std::vector<OutputNotice>& notices, std::vector<LogLine>& out) {
  for (const OutputNotice& n : notices)
    if (n.kind == NoticeKind::OpenFailed || n.kind == NoticeKind::BufferNotTaken)
      out.push_back(LogLine{audio_io::LogLevel::Warn, n.text()});
}

}  // namespace

// Warnings come first, and the line for the output in use comes last.
std::vector<LogLine> opened_log_lines(const EngineOutputStatus& snapshot, const std::vector<OutputNotice>& notices) {
  std::vector<LogLine> out;
  fallback_lines(notices, out);
  if (snapshot.missing)
    out.push_back(
        LogLine{audio_io::LogLevel::Warn, "the chosen output " + snapshot.missing->name + " is not connected"});
  out.push_back(LogLine{audio_io::LogLevel::Info, "audio output " + output_description(snapshot)});
  return out;
}

std::vector<LogLine> chosen_log_lines(const AudioOutput::Change& change) {
  std::vector<LogLine> out;
  fallback_lines(change.notices, out);
  out.push_back(LogLine{audio_io::LogLevel::Info, "audio output " + output_description(change.snapshot)});
  return out;
}

std::string open_failure_text(const AudioError& error) { return "no audio output could be opened: " + error.text(); }

}  // namespace quav::engine::output
