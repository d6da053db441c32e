/*
 * Moves the engine's sound from one output device to another and keeps the playing state in step
 * with it. choose_output and restart_output find a device and hand it to start_output, which
 * closes the old stream, pauses whatever played, fits the engine state to the new rate and channel
 * count, and only then opens the next stream. From there the data callback renders each period,
 * and stream errors come back as a flag plus a wake for the watcher. stream_ and active_ are set
 * and cleared together, and output_status reports from both.
 */
#include "engine/output/controller.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "engine/engine_state.hpp"

namespace quav::engine::output {

std::string AudioError::text() const {
  switch (kind) {
    case AudioErrorKind::NoDevice: return "no output device";
    case AudioErrorKind::UnsupportedSampleFormat:
      return "unsupported sample format " + std::string(audio_io::sample_format_name(format));
    case AudioErrorKind::Device: return device_text;
  }
  return device_text;
}

std::string OutputNotice::text() const {
  switch (kind) {
    case NoticeKind::Lost: return "audio output lost: " + device.name;
    case NoticeKind::MovedTo: return "audio output moved to " + device.name;
    case NoticeKind::OpenFailed: return "the output " + device.name + " could not be opened: " + detail;
    // The detail is empty when the device does not list the size, and holds the layer's text when
    // it listed the size but refused to open with it.
    case NoticeKind::BufferNotTaken:
      return "the output " + device.name + " does not take a buffer of " + std::to_string(buffer_frames.value_or(0)) +
             " frames; it uses its own" + (detail.empty() ? "" : ": " + detail);
  }
  return detail;
}

void drain_to_empty(EngineState& state) { drain_commands_to_empty(state); }

// Underruns and overruns are only counted and leave the stream in place. Other kinds ask for a new
// stream, and those without a case of their own are counted as well. The flag is stored before the
// wake, so a watcher roused by it finds the 2 already there.
void on_stream_error(StreamExtras& extras, WatcherWake& wake, const audio_io::StreamError& error) {
  using K = audio_io::StreamErrorKind;
  switch (error.kind) {
    case K::Underrun:
    case K::Overrun: extras.underruns.fetch_add(1, std::memory_order_relaxed); return;
    case K::RouteChanged:
    case K::DeviceNotAvailable:
    case K::StreamInvalidated: break;
    default: extras.other_errors.fetch_add(1, std::memory_order_relaxed); break;
  }
  extras.stream_flag.store(2);
  wake.wake();
}

OutputController::OutputController(std::shared_ptr<audio_io::Backend> backend, Engine& engine, OutputChoice choice,
                                   audio_io::LogFn log)
    : backend_(std::move(backend)),
      block_(engine.block),
      clock_(engine.clock),
      stats_(engine.stats),
      log_(std::move(log)),
      choice_(std::move(choice)) {}

OutputController::~OutputController() { stop_output(); }

// A repeated call does nothing, which matters because start_output calls this even after
// restart_output has already stopped the stream.
void OutputController::stop_output() {
  if (stream_) {
    stream_->close();
    stream_.reset();
  }
  active_.reset();
}

namespace {

std::int64_t wall_now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

struct Locked {
  EngineBlock& b;
  explicit Locked(EngineBlock& block) : b(block) { b.lock(); }
  ~Locked() { b.unlock(); }
};

}  // namespace

// A failure on any path leaves no output running, because the old stream is closed before the new
// device is queried; the caller has to try another device. `device` is what gets opened, while
// `identity` goes into active_ and the notices.
Result<void, AudioError> OutputController::start_output(const DeviceId& device, const DeviceId& identity,
                                                        std::vector<OutputNotice>* notices) {
  // The silence since the last period, less the buffer that was still playing then.
  std::optional<double> gap;
  const std::int64_t now = wall_now_ns();
  const std::int64_t t = stats_->last_period_wall_ns.load(std::memory_order_relaxed);
  const double d = active_ && active_->sample_rate > 0
                       ? static_cast<double>(stats_->last_frames.load(std::memory_order_relaxed)) / active_->sample_rate
                       : 0.0;
  // With the last period 500 ms ago and 480 frames in it at 48000 Hz (10 ms), the gap is 0.49 s.
  // It stays empty when no period has run or when the wall clock now reads earlier than the last
  // one, and the pause below is then skipped.
  if (t > 0 && now >= t) gap = std::max(static_cast<double>(now - t) / 1e9 - d, 0.0);

  // This clears active_, so the old rate had to be read above.
  stop_output();

  // Whatever played pauses while the output is down; its anchor tells how long.
  if (gap) {
    Locked lock(*block_);
    EngineState& s = block_->state();
    if (s.count_in || s.playing || s.metronome.running) {
      // Queued commands go first, so the pause acts on the state they leave. The gap is in
      // milliseconds (0.49 s gives 490) and is set for this one pause only; the zero afterwards
      // keeps it out of later ones.
      drain_to_empty(s);
      s.gap = *gap * 1000.0;
      EngineCommand pause = EngineCommand::pause();
      apply_command(s, pause);
      s.gap = 0;
    }
  }

  // The layer converts float streams for devices that play other formats.
  auto format = backend_->output_format(device.id);
  if (!format.ok()) return Err<AudioError>{AudioError::device(format.error())};
  if (format->format != audio_io::SampleFormat::F32 && !format->converts_float)
    return Err<AudioError>{AudioError{AudioErrorKind::UnsupportedSampleFormat, format->format, {}}};
  const std::uint32_t rate = format->rate;
  const std::uint16_t channels = format->channels;
  if (rate < 1) return Err<AudioError>{AudioError::device("sample rate must be at least 1 Hz")};
  if (channels < 1) return Err<AudioError>{AudioError::device("channel count must be at least 1")};

  {
    // The state is refitted while no stream runs, so no period mixes the old rate with the new.
    Locked lock(*block_);
    reconfigure(block_->state(), rate, channels);
  }

  // Cleared before the open: an error left by the closed stream must not get the new one replaced,
  // and an early error of the new one must not be wiped.
  extras_->stream_flag.store(0);

  // A chosen buffer size is asked for only when the device offers it.
  std::vector<std::uint32_t> choices = backend_->buffer_choices(device.id);
  audio_io::StreamConfig config{rate, channels, std::nullopt, rest_};
  if (choice_.buffer_frames && !choices.empty()) {
    if (std::find(choices.begin(), choices.end(), *choice_.buffer_frames) != choices.end()) {
      config.buffer_frames = choice_.buffer_frames;
    } else if (notices && *choice_.buffer_frames != kDefaultBufferFrames) {
      // The untouched default is no choice of the user's: the system's size is no news then.
      notices->push_back(OutputNotice{NoticeKind::BufferNotTaken, identity, {}, choice_.buffer_frames});
    }
  }

  auto callback = std::make_shared<RenderCallback>(block_, clock_, stats_, static_cast<double>(rate), channels);
  // The callbacks capture copies of these shared pointers instead of `this`, so they do not touch
  // the controller's members from the layer's threads.
  auto extras = extras_;
  auto wake = wake_;
  auto rest = rest_;
  const double rate_f = rate > 0 ? rate : 1;
  // At 48000 Hz this is 96000 quiet frames.
  const auto rest_after = static_cast<std::uint64_t>(kRestAfterSeconds * rate_f);
  audio_io::DataCallback data = [callback, extras, rest, rest_after, rate_f](float* out, std::size_t frames,
                                                                             std::uint16_t ch,
                                                                             const audio_io::BufferTiming& timing) {
    // Read before the period takes its commands: a command queued after this wakes the stream.
    const std::uint64_t wakes = rest->wakes();
    if (timing.after_rest) callback->forget_previous_buffer();
    // A play time 10 ms after the callback is 480 frames at 48000 Hz. A play time at or before the
    // callback is stored as 0, since the counter is unsigned.
    const double lat = std::round(static_cast<double>(timing.play_ns - timing.callback_ns) / 1e9 * rate_f);
    extras->latency_frames.store(lat > 0 ? static_cast<std::uint64_t>(lat) : 0, std::memory_order_relaxed);
    callback->render(out, frames * ch, StreamTiming{timing.callback_ns, timing.play_ns});
    if (callback->quiet_frames() >= rest_after) rest->request(wakes);
  };
  audio_io::ErrorCallback error = [extras, wake](const audio_io::StreamError& e) {
    on_stream_error(*extras, *wake, e);
  };

  auto opened = backend_->open_output(device.id, config, data, error);
  if (!opened.ok() && config.buffer_frames) {
    // A size the device lists but refuses must not cost the sound: retry at the system's size.
    if (notices)
      notices->push_back(OutputNotice{NoticeKind::BufferNotTaken, identity, opened.error(), config.buffer_frames});
    config.buffer_frames.reset();
    opened = backend_->open_output(device.id, config, data, error);
  }
  if (!opened.ok()) return Err<AudioError>{AudioError::device(opened.error())};
  std::unique_ptr<audio_io::OutputStream> stream = std::move(opened.value());

  if (Status played = stream->play(); !played.ok()) {
    stream->close();
    return Err<AudioError>{AudioError::device(played.error())};
  }

  stop_output();
  stream_ = std::move(stream);
  // The fixed size is what the stream reports, not what was asked for. It stays empty when no size
  // was requested or the retry dropped it, and output_status then asks the stream itself.
  active_ = ActiveOutput{identity.id,
                         identity.name,
                         std::move(choices),
                         config.buffer_frames ? std::optional<std::uint32_t>(stream_->buffer_frames()) : std::nullopt,
                         rate,
                         channels};
  return {};
}

std::vector<OutputNotice> OutputController::choose_output(const OutputChoice& choice) {
  choice_ = choice;
  refused_.reset();
  std::vector<OutputNotice> notices;
  const std::optional<DeviceId> found = find_output_device(*backend_, choice_.device);
  if (!found) {
    stop_output();
    return notices;
  }
  // Read before start_output clears active_. If A played, B would not open and the fallback is A
  // again, the ids match and no MovedTo is added.
  const std::optional<std::string> before = active_ ? std::optional<std::string>(active_->id) : std::nullopt;
  auto started = start_output(*found, *found, &notices);
  std::optional<DeviceId> now_on = started.ok() ? found : std::nullopt;
  if (!started.ok()) {
    // A device that lists but will not open must not leave the output silent for good.
    notices.push_back(OutputNotice{NoticeKind::OpenFailed, *found, started.error().text(), std::nullopt});
    refused_ = found->id;
    const std::optional<DeviceId> fallback = system_default_output(*backend_);
    // When the refused device is itself the default there is nothing else to try, and the output
    // stays down.
    if (fallback && fallback->id != found->id && start_output(*fallback, *fallback, &notices).ok()) now_on = fallback;
  }
  if (now_on && (!before || *before != now_on->id))
    notices.push_back(OutputNotice{NoticeKind::MovedTo, *now_on, {}, std::nullopt});
  return notices;
}

OutputNotice OutputController::restart_output(const DeviceId& lost) {
  stop_output();
  {
    Locked lock(*block_);
    EngineState& s = block_->state();
    // The pause does not depend on finding another device. choice_ is left alone, so output_status
    // goes on to list the chosen device as missing.
    drain_to_empty(s);
    EngineCommand pause = EngineCommand::pause();
    apply_command(s, pause);
  }
  if (const std::optional<DeviceId> def = find_output_device(*backend_, std::nullopt)) (void)start_output(*def, *def);
  return OutputNotice{NoticeKind::Lost, lost, {}, std::nullopt};
}

EngineOutputStatus OutputController::output_status() const {
  EngineOutputStatus st;
  // A fallback counts as missing too: the choice is compared by id with the device that really
  // plays.
  if (choice_.device && (!active_ || active_->id != choice_.device->id)) st.missing = choice_.device;
  if (!active_) return st;
  st.buffer_choices = active_->buffer_choices;
  st.in_use = DeviceId{active_->id, active_->name};
  st.sample_rate = active_->sample_rate;
  st.channels = active_->channels;
  const std::uint64_t last = stats_->last_frames.load(std::memory_order_relaxed);
  if (active_->fixed_buffer_frames)
    st.buffer_frames = active_->fixed_buffer_frames;
  else if (stream_)
    st.buffer_frames = stream_->buffer_frames();
  else if (last != 0)
    st.buffer_frames = static_cast<std::uint32_t>(last);
  // active_ is set only after start_output has refused rates below 1, so the divisor is not 0; 480
  // frames at 48000 Hz give 10 ms.
  st.latency_ms = static_cast<double>(extras_->latency_frames.load(std::memory_order_relaxed)) /
                  static_cast<double>(active_->sample_rate) * 1000.0;
  return st;
}

}  // namespace quav::engine::output
