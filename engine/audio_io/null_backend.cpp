/*
 * Plays the part of an audio system in memory, with devices that can be added, changed, unplugged
 * and made to fail. Opening a device creates a stream that registers a bare pointer to itself with
 * the backend and takes it out again in its destructor, so the backend must outlive its streams.
 * When the backend is paced, each started stream runs its periods on a thread of its own against
 * absolute deadlines; otherwise step() runs them on the caller's thread. The backend's mutex
 * guards the device, stream and listener lists, while counting periods uses a separate one.
 */
#include "engine/audio_io/null_backend.hpp"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>

#include "base/fs.hpp"

namespace quav::audio_io {

namespace {
// The deadline is absolute, so a sleep broken off by a signal resumes without growing longer, and
// a deadline already past returns at once. clock_nanosleep returns its error instead of setting
// errno, hence the direct comparison.
void sleep_until_ns(std::int64_t due) {
  timespec next{};
  next.tv_sec = due / 1'000'000'000;
  next.tv_nsec = due % 1'000'000'000;
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {}
}
}  // namespace

// What streams of both directions share: the device, the period, the paced thread, injected
// errors and unplugging.
class NullStreamCore {
 public:
  // The buffer is sized once here, so that a period needs no allocation for it: 480 stereo frames
  // take 960 floats.
  NullStreamCore(NullBackend& backend, std::string device, const StreamConfig& config, std::uint32_t frames,
                 ErrorCallback error)
      : backend_(backend),
        device_(std::move(device)),
        rate_(config.rate),
        channels_(config.channels),
        frames_(frames),
        error_(std::move(error)),
        buffer_(static_cast<std::size_t>(frames) * config.channels, 0.0f) {}
  // Derived destructors have to stop the thread themselves: it calls their run() and uses their
  // members, which are gone by the time this destructor runs.
  virtual ~NullStreamCore() = default;

  const std::string& device() const { return device_; }
  bool running() const { return started_.load() && !lost_.load(); }
  // Nothing clears the flag again, so a lost stream stays silent until it is closed, though its
  // thread keeps looping. The error callback runs on the thread that removes the device, with the
  // backend's mutex held; it must not destroy the stream or call a backend method that locks.
  void lose() {
    lost_ = true;
    error_(StreamError{StreamErrorKind::DeviceNotAvailable, "the device was removed"});
  }
  void fault(StreamErrorKind kind) { error_(StreamError{kind, "injected fault"}); }

 protected:
  // Marks the stream started and, when the backend is paced, runs the period loop on a thread.
  void begin() {
    // A second start changes nothing. Without this check, assigning to a thread that is still
    // joinable would terminate the process.
    if (started_.exchange(true)) return;
    if (backend_.options_.paced) {
      stop_ = false;
      thread_ = std::thread([this] { run(); });
    }
  }
  // The thread sees the flag after its current period and sleep, so the join can take about that
  // long. A second call finds nothing to join. The stream's own thread must not call this, as it
  // would wait for itself.
  void end() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    started_ = false;
  }
  // 480 frames at 48000 Hz last 10'000'000 ns.
  std::int64_t period_ns() const { return static_cast<std::int64_t>(static_cast<double>(frames_) / rate_ * 1e9); }
  bool stopping() const { return stop_.load(std::memory_order_relaxed); }
  virtual void run() = 0;

  NullBackend& backend_;
  std::string device_;
  std::uint32_t rate_;
  std::uint16_t channels_;
  std::uint32_t frames_;
  ErrorCallback error_;
  std::vector<float> buffer_;

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> started_{false};
  std::atomic<bool> lost_{false};
};

// An output stream that can also rest: after a granted request it stops calling its source until
// the wake count moves. A paced stream waits out the rest on a condition variable, a stepped one
// lets its periods pass.
class NullStream : public OutputStream, public NullStreamCore {
 public:
  // The rest handle is dropped when the backend is set up not to support resting; the stream then
  // keeps rendering whatever the source asks.
  NullStream(NullBackend& backend, std::string device, const StreamConfig& config, std::uint32_t frames,
             DataCallback data, ErrorCallback error)
      : NullStreamCore(backend, std::move(device), config, frames, std::move(error)),
        data_(std::move(data)),
        rest_(backend.options_.rests ? config.rest : nullptr) {}

  ~NullStream() override {
    // Closing comes first, so the thread has ended before the stream leaves the backend's list.
    // Leaving takes the backend's mutex, so the stream must not be destroyed by a thread holding
    // it.
    close();
    backend_.stream_closed(this);
  }

  Status play() override {
    if (rest_)
      rest_->set_notifier([this] {
        // Taking the mutex keeps a notification from falling between the waiting thread's check
        // and its sleep, where it would be lost.
        std::lock_guard lock(rest_mutex_);
        rest_cv_.notify_all();
      });
    // Started after the notifier is set, so the thread cannot go to rest with nobody able to wake
    // it.
    begin();
    return {};
  }
  std::uint32_t buffer_frames() const override { return frames_; }
  void close() override {
    if (rest_) {
      // The notifier points at this stream while the rest object is shared and may live longer, so
      // it is detached first. Setting closing_ then frees a thread that is waiting out a rest;
      // otherwise the join in end() could wait for a wake that does not come.
      rest_->set_notifier({});
      std::lock_guard lock(rest_mutex_);
      closing_ = true;
      rest_cv_.notify_all();
    }
    end();
  }
  bool playing() const { return running(); }

  // One period on the calling thread; a resting stream lets it pass as a corked device does.
  void render_once() {
    // A period skipped here is not counted either, so wait_periods() does not advance on a resting
    // or lost stream.
    if (!playing() || resting()) return;
    const std::int64_t now = monotonic_ns();
    // The buffer is taken to be heard one period after the callback, so 10 ms later for a 10 ms
    // period.
    data_(buffer_.data(), frames_, channels_, BufferTiming{now, now + period_ns(), rested_});
    rested_ = false;
    backend_.count_period();
    if (!rest_) return;
    // The request carries a wake count and is granted only if that count still holds. A request
    // made at count 3 is dropped when the count is 4 by now, because something woke the stream in
    // between and it has to go on rendering.
    if (const auto seen = rest_->take_request(); seen && rest_->wakes() == *seen) {
      rest_seen_ = *seen;
      rest_->set_resting(true);
    }
  }

 private:
  void run() override {
    // Called here because it raises the priority of the calling thread, which has to be this one.
    raise_render_priority(backend_.options_.log);
    const std::int64_t period = period_ns();
    std::int64_t due = monotonic_ns();
    while (!stopping()) {
      const std::int64_t woke = monotonic_ns();
      render_once();
      const std::int64_t done = monotonic_ns();
      // With a 10 ms period and a deadline at 100 ms, a buffer finished at 103 ms is in time and
      // one finished at 111 ms is missed.
      const bool missed = done > due + period;
      backend_.record_pacing(woke - due, missed);
      // A stream whose device is gone has already reported that, so it adds no underruns.
      if (missed && playing()) error_(StreamError{StreamErrorKind::Underrun, "a period was rendered too late"});
      due += period;
      // After a long stall start afresh rather than rendering a burst of catch-up periods.
      if (done - due > 4 * period) due = done;
      if (rest_seen_) {
        std::unique_lock lock(rest_mutex_);
        // The predicate itself ends the rest: resting() notices the new wake count and clears the
        // state.
        rest_cv_.wait(lock, [&] { return closing_ || !resting(); });
        // The schedule restarts from now, so the time spent resting is not taken for lateness or
        // an underrun.
        due = monotonic_ns();
        continue;
      }
      sleep_until_ns(due);
    }
  }

  // Whether the stream still rests; a wake since the rest ends it.
  bool resting() {
    if (!rest_seen_) return false;
    if (rest_->wakes() == *rest_seen_) return true;
    rest_seen_.reset();
    rest_->set_resting(false);
    rested_ = true;
    return false;
  }

  DataCallback data_;
  std::shared_ptr<StreamRest> rest_;
  std::optional<std::uint64_t> rest_seen_;  // the render thread's
  bool rested_ = false;
  std::mutex rest_mutex_;
  std::condition_variable rest_cv_;
  bool closing_ = false;  // under rest_mutex_
};

// A capture stream: each period it asks the device's signal for a buffer and hands it on.
class NullCapture : public InputStream, public NullStreamCore {
 public:
  // The start error does not prevent opening; it is kept and returned by start().
  NullCapture(NullBackend& backend, std::string device, const StreamConfig& config, std::uint32_t frames,
              CaptureSignal signal, std::optional<std::string> start_error, CaptureCallback data, ErrorCallback error)
      : NullStreamCore(backend, std::move(device), config, frames, std::move(error)),
        signal_(std::move(signal)),
        start_error_(std::move(start_error)),
        data_(std::move(data)) {}

  ~NullCapture() override {
    close();
    backend_.capture_closed(this);
  }

  Status start() override {
    if (start_error_) return err(*start_error_);
    begin();
    return {};
  }
  void close() override { end(); }

  void set_signal(CaptureSignal signal) {
    // The capture thread holds this lock while it calls the signal, so a replacement takes effect
    // between two periods and not inside one.
    std::lock_guard lock(signal_mutex_);
    signal_ = std::move(signal);
  }
  void stall(bool stalled) { stalled_ = stalled; }

  // One period on the calling thread; a stalled stream lets the time pass unheard.
  void record_once() {
    if (!running()) return;
    if (!stalled_.load()) {
      {
        // The lock covers the signal alone. The data callback runs after its release, so a slow
        // receiver does not hold up set_signal().
        std::lock_guard lock(signal_mutex_);
        if (signal_)
          signal_(buffer_.data(), frames_, channels_, rate_, at_);
        else
          std::fill(buffer_.begin(), buffer_.end(), 0.0f);
      }
      // The count is in samples, not frames: 480 stereo frames are passed as 960.
      data_(buffer_.data(), buffer_.size());
    }
    // The position moves on during a stall too, so the sound from that time is lost and not merely
    // delayed. Two stalled periods of 480 frames make the signal resume 960 frames further on.
    at_ += frames_;
    backend_.count_period();
  }

 private:
  // Paced like the output loop, with the same fresh start after falling more than four periods
  // behind, but it reports no underruns and leaves the pacing statistics alone.
  void run() override {
    const std::int64_t period = period_ns();
    std::int64_t due = monotonic_ns();
    while (!stopping()) {
      record_once();
      due += period;
      const std::int64_t now = monotonic_ns();
      if (now - due > 4 * period) due = now;
      sleep_until_ns(due);
    }
  }

  std::mutex signal_mutex_;
  CaptureSignal signal_;
  std::optional<std::string> start_error_;
  CaptureCallback data_;
  std::uint64_t at_ = 0;
  std::atomic<bool> stalled_{false};
};

// Every channel gets the same value. Keeping only the fraction of a turn leaves a small argument
// for the sine: 100 Hz at 48000 Hz has made a quarter turn at frame 120, which is the peak.
CaptureSignal tone_signal(double hz, float amplitude) {
  return [hz, amplitude](float* out, std::size_t frames, std::uint16_t channels, std::uint32_t rate, std::uint64_t at) {
    for (std::size_t i = 0; i < frames; ++i) {
      // The phase from the frame index itself, so that long runs do not drift.
      const double phase = std::fmod(static_cast<double>(at + i) * hz / rate, 1.0) * 2 * std::numbers::pi;
      const auto v = static_cast<float>(amplitude * std::sin(phase));
      for (std::uint16_t c = 0; c < channels; ++c) out[i * channels + c] = v;
    }
  };
}

// The samples are converted to the stream's rate by linear interpolation. Samples at 24000 Hz in a
// 48000 Hz stream give a ratio of 0.5, so frame 3 falls at position 1.5, halfway between samples 1
// and 2. They sit behind a shared pointer, so copies of the signal do not copy them.
CaptureSignal samples_signal(std::vector<float> mono, std::uint32_t rate, bool loop) {
  auto data = std::make_shared<const std::vector<float>>(std::move(mono));
  return [data, rate, loop](float* out, std::size_t frames, std::uint16_t channels, std::uint32_t stream_rate,
                            std::uint64_t at) {
    const std::vector<float>& v = *data;
    const double ratio = static_cast<double>(rate) / stream_rate;
    for (std::size_t i = 0; i < frames; ++i) {
      const double pos = static_cast<double>(at + i) * ratio;
      auto index = static_cast<std::uint64_t>(pos);
      const auto frac = static_cast<float>(pos - static_cast<double>(index));
      float value = 0;
      // Past the end a signal that does not loop gives silence. The check for an empty vector also
      // guards the modulo below against a zero divisor.
      if (!v.empty() && (loop || index < v.size())) {
        const std::size_t a = index % v.size();
        // After the last sample a loop blends into the first one, while a single pass holds the
        // last. With four looping samples, position 3.5 lies between samples 3 and 0.
        const std::size_t b = (a + 1 < v.size()) ? a + 1 : (loop ? 0 : a);
        value = v[a] + (v[b] - v[a]) * frac;
      }
      for (std::uint16_t c = 0; c < channels; ++c) out[i * channels + c] = value;
    }
  };
}

namespace {
// Copied bytewise because a field in the file's bytes need not be aligned for its type.
std::uint32_t le32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
std::uint16_t le16(const char* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
}  // namespace

// Reads the whole file, with a limit of 256 MiB, mixes it down to mono and plays it in a loop.
Result<CaptureSignal> wav_file_signal(const std::filesystem::path& path) {
  auto bytes = read_file(path, std::size_t{256} << 20);
  if (!bytes.ok()) return err(bytes.error());
  const std::string& b = *bytes;
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0)
    return err("not a RIFF/WAVE file: " + path.string());
  std::uint16_t format = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  const char* samples = nullptr;
  std::size_t sample_bytes = 0;
  // Walks the chunks after the 12-byte header, skipping unknown ones. The loop condition leaves
  // room for a chunk header, so the subtraction below cannot wrap.
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::uint32_t size = le32(&b[at + 4]);
    const std::size_t body = at + 8;
    // A chunk that claims more than the file holds is cut to what is there: 1000 bytes declared
    // with 600 left count as 600.
    const std::size_t len = std::min<std::size_t>(size, b.size() - body);
    if (b.compare(at, 4, "fmt ") == 0 && len >= 16) {
      format = le16(&b[body]);
      channels = le16(&b[body + 2]);
      rate = le32(&b[body + 4]);
      bits = le16(&b[body + 14]);
      // 0xFFFE marks the extensible layout, where the actual format code opens the subformat field
      // at offset 24; reading it takes 26 bytes.
      if (format == 0xFFFE && len >= 26) format = le16(&b[body + 24]);
    } else if (b.compare(at, 4, "data") == 0) {
      samples = &b[body];
      sample_bytes = len;
    }
    // Chunks are padded to an even length, so a body of 5 bytes is followed by the next header
    // after 6.
    at = body + len + (len & 1);
  }
  const bool pcm16 = format == 1 && bits == 16;
  const bool float32 = format == 3 && bits == 32;
  if (!pcm16 && !float32) return err("only 16-bit integer and 32-bit float WAVE files can be played: " + path.string());
  // Channels must be checked before the division below.
  if (channels == 0 || rate == 0 || !samples) return err("the WAVE file has no samples: " + path.string());
  const std::size_t width = pcm16 ? 2 : 4;
  // An incomplete last frame is dropped: 10 bytes of 16-bit stereo, at 4 bytes a frame, make 2
  // frames.
  const std::size_t frames = sample_bytes / (width * channels);
  if (frames == 0) return err("the WAVE file has no samples: " + path.string());
  std::vector<float> mono(frames, 0.0f);
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0;
    for (std::uint16_t c = 0; c < channels; ++c) {
      const char* p = samples + (f * channels + c) * width;
      if (pcm16) {
        // Dividing by 32768 maps -32768 to exactly -1 and -16384 to -0.5, with the largest value
        // just below 1.
        sum += static_cast<float>(static_cast<std::int16_t>(le16(p))) / 32768.0f;
      } else {
        float v;
        std::memcpy(&v, p, 4);
        // A NaN or an infinity counts as silence; otherwise it would spoil the whole frame's
        // average and the values interpolated from it.
        sum += std::isfinite(v) ? v : 0.0f;
      }
    }
    // The mean, not the sum, so that channels at full level do not exceed it once mixed.
    mono[f] = sum / channels;
  }
  return samples_signal(std::move(mono), rate, true);
}

Result<CaptureSignal> signal_from_text(std::string_view text) {
  // An empty signal is a valid answer: record_once() fills the buffer with zeros for it.
  if (text.empty() || text == "silence") return CaptureSignal{};
  if (text.rfind("tone:", 0) == 0) {
    const std::string value(text.substr(5));
    char* end = nullptr;
    const double hz = std::strtod(value.c_str(), &end);
    // The number has to use up the whole text, so "tone:110x" is refused, as are "tone:" and a
    // frequency of zero.
    if (!value.empty() && end && *end == '\0' && std::isfinite(hz) && hz > 0) return tone_signal(hz);
    return err("a tone needs a frequency in Hz above 0, as in \"tone:110\"");
  }
  if (text.rfind("file:", 0) == 0) return wav_file_signal(std::filesystem::path(std::string(text.substr(5))));
  return err("the null input takes \"tone:HZ\", \"file:PATH\" or \"silence\", not \"" + std::string(text) + "\"");
}

namespace {
// "mic" becomes "null:mic", and an id with a colon stays as it is. Adding a device and setting a
// default go through this; the other methods compare the id as given and need the full form.
std::string null_id(const std::string& id) { return id.find(':') == std::string::npos ? "null:" + id : id; }
}  // namespace

NullBackend::NullBackend() : NullBackend(Options{}) {}
NullBackend::NullBackend(Options options) : options_(std::move(options)) {}
NullBackend::~NullBackend() = default;

Result<std::vector<DeviceInfo>> NullBackend::list_devices() {
  std::lock_guard lock(mutex_);
  if (fail_enumeration_) return err("Failed to enumerate audio endpoints");
  std::vector<DeviceInfo> out;
  for (const NullDevice& d : devices_) out.push_back(d.info);
  return out;
}

// The caller holds the mutex. A default that names no present device counts as none; since
// removing a device leaves the default's id alone, adding the device again brings the default
// back.
std::optional<DeviceInfo> NullBackend::listed(const std::optional<std::string>& id) const {
  if (!id) return std::nullopt;
  for (const NullDevice& d : devices_)
    if (d.info.id == *id) return d.info;
  return std::nullopt;
}

// The caller holds the mutex and must keep it while using the result, which points into the device
// list.
Result<const NullDevice*> NullBackend::openable(const std::string& id, const StreamConfig& config, bool input) const {
  if (config.channels < 1) return err("channel count must be at least 1");
  if (config.rate < 1) return err("sample rate must be at least 1 Hz");
  const NullDevice* dev = nullptr;
  for (const NullDevice& d : devices_)
    if (d.info.id == id) dev = &d;
  if (!dev) return err("the device is not connected");
  if (input ? !dev->info.input : !dev->info.output)
    return err(input ? std::string(kNoInput) : std::string("Device does not support output"));
  // This error refuses the opening itself, whereas a play_error lets the stream open and then fail
  // to start.
  if (dev->open_error) return err(*dev->open_error);
  return dev;
}

std::optional<DeviceInfo> NullBackend::default_output() {
  std::lock_guard lock(mutex_);
  return listed(default_);
}

Result<DeviceFormat> NullBackend::output_format(const std::string& id) {
  std::lock_guard lock(mutex_);
  for (const NullDevice& d : devices_)
    if (d.info.id == id) return d.format;
  return err("the device is not connected");
}

std::vector<std::uint32_t> NullBackend::buffer_choices(const std::string& id) {
  std::lock_guard lock(mutex_);
  for (const NullDevice& d : devices_)
    if (d.info.id == id) return d.buffer_choices;
  return {};
}

Result<std::unique_ptr<OutputStream>> NullBackend::open_output(const std::string& id, const StreamConfig& config,
                                                               DataCallback data, ErrorCallback error) {
  // Held until the stream is registered, so a device cannot be removed between the lookup and the
  // registration without the stream hearing of it.
  std::lock_guard lock(mutex_);
  auto found = openable(id, config, false);
  if (!found.ok()) return err(found.error());
  const NullDevice* dev = *found;
  std::uint32_t frames = dev->system_buffer_frames;
  if (config.buffer_frames) {
    // An explicit size must be among the device's choices, so a device that lists none refuses
    // every explicit size and opens only with its own.
    if (std::find(dev->buffer_choices.begin(), dev->buffer_choices.end(), *config.buffer_frames) ==
        dev->buffer_choices.end())
      return err("the device does not take a buffer of " + std::to_string(*config.buffer_frames) + " frames");
    frames = *config.buffer_frames;
  }
  // A period of zero frames would last no time and leave the paced loop spinning.
  frames = std::max<std::uint32_t>(frames, 1);
  auto stream = std::make_unique<NullStream>(*this, id, config, frames, std::move(data), std::move(error));
  if (dev->play_error) {
    // Opened, but will not start: mimic a client that initialises and then refuses to run.
    struct Refusing : OutputStream {
      std::unique_ptr<NullStream> inner;
      std::string text;
      Status play() override { return err(text); }
      std::uint32_t buffer_frames() const override { return inner->buffer_frames(); }
      void close() override { inner->close(); }
    };
    auto r = std::make_unique<Refusing>();
    r->text = *dev->play_error;
    // Registered before the move, after which the pointer would be null.
    streams_.push_back(stream.get());
    r->inner = std::move(stream);
    last_config_ = config;
    return std::unique_ptr<OutputStream>(std::move(r));
  }
  streams_.push_back(stream.get());
  last_config_ = config;
  return std::unique_ptr<OutputStream>(std::move(stream));
}

std::optional<DeviceInfo> NullBackend::default_input() {
  std::lock_guard lock(mutex_);
  return listed(default_input_);
}

Result<DeviceFormat> NullBackend::input_format(const std::string& id) {
  std::lock_guard lock(mutex_);
  for (const NullDevice& d : devices_) {
    if (d.info.id != id) continue;
    if (!d.info.input) return err(std::string(kNoInput));
    return d.format;
  }
  return err("the device is not connected");
}

Result<std::unique_ptr<InputStream>> NullBackend::open_input(const std::string& id, const StreamConfig& config,
                                                             CaptureCallback data, ErrorCallback error) {
  std::lock_guard lock(mutex_);
  auto found = openable(id, config, true);
  if (!found.ok()) return err(found.error());
  const NullDevice* dev = *found;
  // The period comes from the device, and a buffer size in the config is not consulted. The
  // device's play_error becomes the error that start() returns.
  auto capture =
      std::make_unique<NullCapture>(*this, id, config, std::max<std::uint32_t>(dev->capture_period_frames, 1),
                                    dev->signal, dev->play_error, std::move(data), std::move(error));
  captures_.push_back(capture.get());
  last_config_ = config;
  return std::unique_ptr<InputStream>(std::move(capture));
}

int NullBackend::add_change_listener(std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  listeners_.emplace_back(next_listener_, std::move(listener));
  return next_listener_++;
}

void NullBackend::remove_change_listener(int key) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const auto& l) { return l.first == key; });
}

// The listeners are copied under the lock and called without it, so one may add or remove
// listeners without a deadlock. In return, a listener removed at that moment can still be called
// once more.
void NullBackend::notify_change() {
  std::vector<std::function<void()>> ls;
  {
    std::lock_guard lock(mutex_);
    for (auto& [key, l] : listeners_) ls.push_back(l);
  }
  for (auto& l : ls)
    if (l) l();
}

void NullBackend::add_device(NullDevice device) {
  device.info.id = null_id(device.info.id);
  if (device.info.name.empty()) device.info.name = device.info.id;
  {
    std::lock_guard lock(mutex_);
    devices_.push_back(std::move(device));
  }
  // Outside the locked block, because notify_change() takes the same mutex.
  notify_change();
}

// Dropping the device and telling its streams happen under one lock, so no stream can open in
// between. The streams stay registered until they are destroyed.
void NullBackend::remove_device(const std::string& id) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(devices_, [&](const NullDevice& d) { return d.info.id == id; });
    for (NullStream* s : streams_)
      if (s->device() == id) s->lose();
    for (NullCapture* c : captures_)
      if (c->device() == id) c->lose();
  }
  notify_change();
}

// The id need not belong to a device yet, and no id clears the default.
void NullBackend::set_default(std::optional<std::string> id) {
  {
    std::lock_guard lock(mutex_);
    default_ = id ? std::optional<std::string>(null_id(*id)) : std::nullopt;
  }
  notify_change();
}

void NullBackend::set_default_input(std::optional<std::string> id) {
  {
    std::lock_guard lock(mutex_);
    default_input_ = id ? std::optional<std::string>(null_id(*id)) : std::nullopt;
  }
  notify_change();
}

// Stored in the device for captures opened later, and passed to the open ones, which hold a signal
// of their own.
void NullBackend::set_signal(const std::string& id, CaptureSignal signal) {
  std::lock_guard lock(mutex_);
  for (NullDevice& d : devices_)
    if (d.info.id == id) d.signal = signal;
  for (NullCapture* c : captures_)
    if (c->device() == id) c->set_signal(signal);
}

// Reaches open captures only; one opened afterwards starts unstalled.
void NullBackend::stall_input(const std::string& id, bool stalled) {
  std::lock_guard lock(mutex_);
  for (NullCapture* c : captures_)
    if (c->device() == id) c->stall(stalled);
}

// The change runs with the mutex held and must not call methods that lock it. Open streams keep
// the buffer size they were opened with.
void NullBackend::update_device(const std::string& id, const std::function<void(NullDevice&)>& change) {
  {
    std::lock_guard lock(mutex_);
    for (NullDevice& d : devices_)
      if (d.info.id == id) change(d);
  }
  notify_change();
}

void NullBackend::fail_enumeration(bool fail) {
  std::lock_guard lock(mutex_);
  fail_enumeration_ = fail;
}

void NullBackend::inject_error(const std::string& id, StreamErrorKind kind) {
  std::lock_guard lock(mutex_);
  for (NullStream* s : streams_)
    if (s->device() == id && s->playing()) s->fault(kind);
  for (NullCapture* c : captures_)
    if (c->device() == id && c->running()) c->fault(kind);
}

// For a backend that is not paced, since a stream's own thread would use the same buffer. Data
// callbacks run with the mutex held, so they must not call locking backend methods or destroy a
// stream. In each period the outputs render before the captures record.
void NullBackend::step(std::size_t periods) {
  for (std::size_t i = 0; i < periods; ++i) {
    std::lock_guard lock(mutex_);
    for (NullStream* s : streams_) s->render_once();
    for (NullCapture* c : captures_) c->record_once();
  }
}

// Uses its own mutex because step() already holds the main one when it gets here. Counting under
// the lock keeps a waiter from missing the notification between its check and its sleep.
void NullBackend::count_period() {
  {
    std::lock_guard lock(period_mutex_);
    periods_.fetch_add(1);
  }
  period_cv_.notify_all();
}

// The number is a running total over all streams, not a count from now: one step with two playing
// outputs and one capture adds three. Returns false if the time runs out first.
bool NullBackend::wait_periods(std::uint64_t n, int timeout_ms) {
  std::unique_lock lock(period_mutex_);
  return period_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return periods_.load() >= n; });
}

std::size_t NullBackend::open_streams() const {
  std::lock_guard lock(mutex_);
  return streams_.size();
}

std::size_t NullBackend::open_captures() const {
  std::lock_guard lock(mutex_);
  return captures_.size();
}

// Called from several render threads without a lock. Waking early counts as no lateness.
void NullBackend::record_pacing(std::int64_t late_ns, bool missed) {
  const std::int64_t late = std::max<std::int64_t>(late_ns, 0);
  paced_periods_.fetch_add(1, std::memory_order_relaxed);
  if (missed) missed_.fetch_add(1, std::memory_order_relaxed);
  sum_late_.fetch_add(late, std::memory_order_relaxed);
  std::int64_t m = max_late_.load(std::memory_order_relaxed);
  // A failed exchange reloads m, so the loop ends once this value is stored or another thread has
  // stored one at least as large.
  while (late > m && !max_late_.compare_exchange_weak(m, late, std::memory_order_relaxed)) {}
  // Buckets are 50 µs wide, so 120'000 ns falls into bucket 2; the last bucket takes everything
  // beyond the range.
  const std::size_t b = std::min<std::size_t>(static_cast<std::size_t>(late / 50'000), kLateBuckets - 1);
  late_buckets_[b].fetch_add(1, std::memory_order_relaxed);
}

// The counters are read one after another, so figures taken while streams run may not belong to
// quite the same moment.
PacingStats NullBackend::pacing() const {
  PacingStats p;
  p.periods = paced_periods_.load();
  p.underruns = missed_.load();
  p.max_late_ns = max_late_.load();
  p.mean_late_ns = p.periods ? static_cast<double>(sum_late_.load()) / static_cast<double>(p.periods) : 0;
  std::uint64_t seen = 0;
  for (std::size_t b = 0; b < kLateBuckets; ++b) {
    seen += late_buckets_[b].load();
    // Finds the first bucket by which 99 % of the periods are covered and reports its upper edge.
    // Of 200 periods it needs 198; if bucket 2 reaches that, the answer is 150'000 ns.
    if (seen * 100 >= p.periods * 99) {
      p.p99_late_ns = static_cast<std::int64_t>((b + 1) * 50'000);
      break;
    }
  }
  return p;
}

// Leaves the total that wait_periods() watches untouched.
void NullBackend::reset_pacing() {
  paced_periods_ = 0;
  missed_ = 0;
  max_late_ = 0;
  sum_late_ = 0;
  for (auto& b : late_buckets_) b = 0;
}

std::optional<StreamConfig> NullBackend::last_config() const {
  std::lock_guard lock(mutex_);
  return last_config_;
}

// Called by the destructor and not by close(), so a closed stream still counts in open_streams()
// until it is destroyed.
void NullBackend::stream_closed(NullStream* s) {
  std::lock_guard lock(mutex_);
  std::erase(streams_, s);
}

void NullBackend::capture_closed(NullCapture* c) {
  std::lock_guard lock(mutex_);
  std::erase(captures_, c);
}

}  // namespace quav::audio_io
