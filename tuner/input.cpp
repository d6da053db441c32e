/*
 * Keeps at most one capture input open and decides on each reconcile() call whether it stays, is
 * reopened or gives way to another. reconcile() picks a target from a fresh listing, asks
 * restart_wanted() about the open input and goes through open_target() to try_open(), which builds
 * the queue, stream and listener. While open, the data callback fills the queue and the listener
 * drains it; shared counters and a restart flag carry what the callbacks saw to the next
 * reconcile(). failure_ holds the last failed open, which delays another attempt on that device.
 */
#include "tuner/input.hpp"

#include <algorithm>

#include "tuner/constants.hpp"

namespace quav::tuner {

std::vector<ListedInput> list_input_devices(audio_io::Backend* backend) {
  std::vector<ListedInput> out;
  if (!backend) return out;
  auto all = backend->list_devices();
  if (!all.ok()) return out;
  for (audio_io::DeviceInfo& info : *all) {
    // An entry without an id could not be found again, since inputs are matched by id.
    if (!info.input || info.id.empty()) continue;
    // Id and name are copied here, before the next line moves info into the entry.
    InputDevice d{info.id, info.name.empty() ? info.id : info.name};
    out.push_back(ListedInput{std::move(d), std::move(info)});
  }
  return out;
}

std::vector<InputDevice> input_device_list(audio_io::Backend* backend) {
  std::vector<InputDevice> out;
  for (ListedInput& l : list_input_devices(backend)) out.push_back(std::move(l.device));
  return out;
}

audio_io::CaptureCallback capture_callback(std::shared_ptr<SampleQueue> queue,
                                           std::shared_ptr<CaptureCounters> counters, std::uint16_t channels) {
  return [queue = std::move(queue), counters = std::move(counters), channels](const float* samples, std::size_t count) {
    const std::size_t frames = count / channels;
    // Counting in whole frames keeps the queue aligned to channel 0. With stereo, 1000 samples and
    // 601 free, 500 frames arrive, 300 fit and 200 count as dropped. The room cannot shrink before
    // the push, as this callback is the only producer.
    const std::size_t room = queue->free_space() / channels;
    const std::size_t copied = std::min(frames, room);
    if (copied > 0) queue->push(samples, copied * channels);
    counters->delivered.fetch_add(copied, std::memory_order_relaxed);
    counters->dropped.fetch_add(frames - copied, std::memory_order_relaxed);
  };
}

audio_io::ErrorCallback capture_error_callback(std::shared_ptr<std::atomic<bool>> restart) {
  return [restart = std::move(restart)](const audio_io::StreamError& e) {
    // Only raises the flag; the reopening happens in the next reconcile(), which takes the flag
    // through restart_wanted().
    if (e.kind != audio_io::StreamErrorKind::Overrun) restart->store(true);
  };
}

// At 48000 Hz stereo this gives 24000 samples. At 1 Hz stereo the division yields 0, so the floor
// of one frame, 2 samples, applies.
std::size_t capture_queue_capacity(std::uint32_t rate, std::uint16_t channels) {
  const std::size_t quarter = static_cast<std::size_t>(rate) * channels / kQueueDivisor;
  return std::max<std::size_t>(quarter, channels);
}

struct InputState::OpenInput {
  // Dropped first on closing, so that capture stops before the listener does.
  std::unique_ptr<audio_io::InputStream> stream;
  std::unique_ptr<Listener> listener;
  InputDevice device;
  std::uint64_t delivered_seen = 0;
  std::chrono::steady_clock::time_point last_data_at;
  std::shared_ptr<CaptureCounters> counters;
  std::shared_ptr<std::atomic<bool>> restart;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;

  // The order is spelled out because members are destroyed in reverse of their declaration, which
  // would end the listener before the stream.
  void close() {
    if (stream) stream->close();
    stream.reset();
    if (listener) listener->stop();
    listener.reset();
  }
};

InputState::InputState(std::shared_ptr<audio_io::Backend> backend, ReadingSink reading_sink, SteadyClock clock)
    : backend_(std::move(backend)), reading_sink_(std::move(reading_sink)), clock_(std::move(clock)) {}

InputState::~InputState() { close_open(); }

void InputState::close_open() {
  if (open_) open_->close();
  open_.reset();
}

TunerStatus InputState::status() const {
  TunerStatus s;
  if (open_) {
    s.heard = open_->device;
    s.sample_rate = open_->sample_rate;
    s.channels = open_->channels;
  }
  if (failure_) s.failure = failure_->error;
  return s;
}

// The counters belong to the open input, so the figures begin at zero again after every reopening.
std::optional<InputState::Figures> InputState::figures() const {
  if (!open_) return std::nullopt;
  return Figures{open_->counters->delivered.load(), open_->counters->dropped.load()};
}

bool InputState::restart_wanted(OpenInput& open, const std::vector<ListedInput>& listed) {
  // Reading and clearing in one step means an error raised just after is kept for the next pass.
  const bool restart = open.restart->exchange(false);
  const auto now = clock_();
  const std::uint64_t delivered = open.counters->delivered.load();
  // Only frames that entered the queue count as data; a stream whose frames are all dropped looks
  // stalled too.
  if (delivered != open.delivered_seen) {
    open.delivered_seen = delivered;
    open.last_data_at = now;
  }
  if (restart) return true;
  // Whole seconds, rounded down: 2.9 s of silence counts as 2. An input that has not delivered
  // anything yet is held to its own limit.
  const auto silent = std::chrono::duration_cast<std::chrono::seconds>(now - open.last_data_at).count();
  if (silent >= (open.delivered_seen == 0 ? kFirstDataStallSeconds : kDataStallSeconds)) return true;
  for (const ListedInput& l : listed) {
    if (l.device.id != open.device.id) continue;
    if (!l.info.input) return false;
    // A device now running at another rate needs a new queue, stream and detector. If the format
    // cannot be read, the input is left as it is.
    auto format = backend_->input_format(l.info.id);
    return format.ok() && format->rate != open.sample_rate;
  }
  return false;
}

std::vector<InputEvent> InputState::reconcile(bool listen, const std::optional<std::string>& chosen_id) {
  using Kind = InputEvent::Kind;
  std::vector<InputEvent> events;
  // target and the results of find() point into this list, so it must stay alive and unchanged
  // until the function returns.
  const std::vector<ListedInput> listed = list_input_devices(backend_.get());
  devices_.clear();
  for (const ListedInput& l : listed) devices_.push_back(l.device);

  auto find = [&](const std::string& id) -> const ListedInput* {
    for (const ListedInput& l : listed)
      if (l.device.id == id) return &l;
    return nullptr;
  };
  const ListedInput* target = nullptr;
  if (listen) {
    // A chosen device that is not listed falls back to the default input; if that is not listed
    // either, there is no target and an open input is closed.
    if (chosen_id) target = find(*chosen_id);
    if (!target && backend_) {
      if (auto def = backend_->default_input()) target = find(def->id);
    }
  }

  if (open_) {
    const bool restart = restart_wanted(*open_, listed);
    const bool still_listed = find(open_->device.id) != nullptr;
    if (target && still_listed) {
      if (open_->device.id == target->device.id) {
        // Same device and no reason to restart: the usual pass ends here with no events.
        if (!restart) return events;
        close_open();
        open_target(*target, true, events);
        return events;
      }
      events.push_back({Kind::ListeningEnded, open_->device, {}});
      close_open();
    } else if (target) {
      // Lost is reported only when another input can take over; with no target, a vanished device
      // is reported as ListeningEnded.
      events.push_back({Kind::Lost, open_->device, {}});
      close_open();
    } else {
      events.push_back({Kind::ListeningEnded, open_->device, {}});
      close_open();
    }
  }
  if (!target) {
    // Forgetting the failure lets the next request open at once, without waiting for retry_at, and
    // report the same error again.
    failure_.reset();
    return events;
  }
  open_target(*target, false, events);
  return events;
}

Result<std::unique_ptr<InputState::OpenInput>> InputState::try_open(const ListedInput& target) {
  if (!target.info.input) return err(std::string(audio_io::kNoInput));
  auto format = backend_->input_format(target.info.id);
  if (!format.ok()) return err(format.error());
  // The stream hands over floats either because the layer converts or because the device's own
  // format is F32; any other case is refused below.
  const audio_io::SampleFormat delivered = format->converts_float ? audio_io::SampleFormat::F32 : format->format;
  if (delivered != audio_io::SampleFormat::F32)
    return err("unsupported sample format " + std::string(audio_io::sample_format_name(delivered)));
  // Checked before the queue is made: a queue of no samples would be divided by.
  if (format->channels < 1) return err("channel count must be at least 1");
  if (format->rate < 1) return err("sample rate must be at least 1 Hz");

  auto open = std::make_unique<OpenInput>();
  auto queue = std::make_shared<SampleQueue>(capture_queue_capacity(format->rate, format->channels));
  open->counters = std::make_shared<CaptureCounters>();
  open->restart = std::make_shared<std::atomic<bool>>(false);
  open->device = target.device;
  open->sample_rate = format->rate;
  open->channels = format->channels;

  auto stream = backend_->open_input(target.info.id, audio_io::StreamConfig{format->rate, format->channels, {}},
                                     capture_callback(queue, open->counters, format->channels),
                                     capture_error_callback(open->restart));
  if (!stream.ok()) return err(stream.error());
  open->stream = std::move(stream.value());

  // The listener runs before the stream starts, so the queue has its consumer when the first
  // samples arrive.
  auto listener = Listener::start(
      ListenerInput{std::make_shared<ListenerControl>(), queue, reading_sink_, format->rate, format->channels});
  if (!listener.ok()) {
    open->close();
    return err("the listener's thread could not be started: " + listener.error());
  }
  open->listener = std::move(listener.value());

  if (Status started = open->stream->start(); !started.ok()) {
    open->close();
    return err(started.error());
  }
  return open;
}

void InputState::open_target(const ListedInput& target, bool anew, std::vector<InputEvent>& events) {
  const auto now = clock_();
  // While the wait for this device lasts, nothing is tried and no event is added; a different
  // target is tried immediately.
  if (failure_ && failure_->device.id == target.device.id && now < failure_->retry_at) return;
  auto opened = try_open(target);
  if (opened.ok()) {
    close_open();
    open_ = std::move(opened.value());
    open_->delivered_seen = 0;
    // The stall clock starts at the opening, so an input that never delivers is still noticed.
    open_->last_data_at = now;
    failure_.reset();
    events.push_back({anew ? InputEvent::Kind::ListeningAnew : InputEvent::Kind::ListeningOn, target.device, {}});
    return;
  }
  const std::string& text = opened.error();
  // Repeated retries with the same device and text stay silent, though each one moves retry_at
  // forward.
  if (!failure_ || failure_->device.id != target.device.id || failure_->error != text)
    events.push_back({InputEvent::Kind::CouldNotOpen, target.device, text});
  failure_ = OpenFailure{target.device, text, now + kRetryAfter};
}

}  // namespace quav::tuner
