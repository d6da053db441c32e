#include "engine/audio_io/pulse_backend.hpp"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <type_traits>

namespace quav::audio_io {

namespace {

constexpr std::string_view kPrefix = "pulse:";
constexpr int kConnectTimeoutMs = 3000;

SampleFormat from_pulse(pa_sample_format_t f) {
  switch (f) {
    case PA_SAMPLE_U8: return SampleFormat::U8;
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
    case PA_SAMPLE_ALAW:
    case PA_SAMPLE_ULAW: return SampleFormat::I16;
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE: return SampleFormat::I24;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE: return SampleFormat::I32;
    default: return SampleFormat::F32;
  }
}

// The server's own name of a sink or source: the id without its prefix.
std::optional<std::string> sink_name_of(const std::string& id) {
  if (id.size() <= kPrefix.size() || id.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
  return id.substr(kPrefix.size());
}

std::string text_or(const char* s, const std::string& fallback) { return s && *s ? std::string(s) : fallback; }

// What the backend tells every live stream of either direction when the server goes away.
class PulseStreamBase {
 public:
  explicit PulseStreamBase(ErrorCallback error) : error_(std::move(error)) {}
  virtual ~PulseStreamBase() = default;
  // Loop locked (main loop thread). A lost device or server is told once.
  void report(StreamErrorKind kind, std::string_view text) {
    if (reported_failure_) return;
    if (kind == StreamErrorKind::DeviceNotAvailable || kind == StreamErrorKind::ServerFailure) reported_failure_ = true;
    error_(StreamError{kind, text});
  }

 protected:
  ErrorCallback error_;

 private:
  bool reported_failure_ = false;
};

// Loop locked: detaches every callback of either direction and lets the stream go.
void release_stream(pa_stream*& stream) {
  if (!stream) return;
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_set_write_callback(stream, nullptr, nullptr);
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_set_underflow_callback(stream, nullptr, nullptr);
  pa_stream_set_overflow_callback(stream, nullptr, nullptr);
  pa_stream_set_moved_callback(stream, nullptr, nullptr);
  pa_stream_disconnect(stream);
  pa_stream_unref(stream);
  stream = nullptr;
}

}  // namespace

struct PulseBackend::Impl {
  LogFn log;
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  std::vector<std::pair<int, std::function<void()>>> listeners;  // under the loop lock
  int next_listener = 1;
  void notify() {
    for (auto& [key, l] : listeners)
      if (l) l();
  }
  std::vector<PulseStreamBase*> streams;  // under the loop lock
  std::atomic<bool> failed{false};
  bool was_ready = false;  // under the loop lock: only a working connection's end is news

  struct Lock {
    pa_threaded_mainloop* m;
    explicit Lock(pa_threaded_mainloop* l) : m(l) { pa_threaded_mainloop_lock(m); }
    ~Lock() { pa_threaded_mainloop_unlock(m); }
  };

  ~Impl() {
    if (loop) pa_threaded_mainloop_stop(loop);
    if (context) {
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop) pa_threaded_mainloop_free(loop);
  }

  std::string last_error() const { return context ? pa_strerror(pa_context_errno(context)) : "no context"; }

  // Loop locked: waits for an operation to finish (or be cancelled by a failed context).
  void await(pa_operation* op) {
    if (!op) return;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop);
    pa_operation_unref(op);
  }

  // Loop locked: drops a context that failed and tries once to reach the server again.
  bool ensure_connected();
  Status connect_context();

  static void on_context_state(pa_context* c, void* self);
  static void on_subscription(pa_context*, pa_subscription_event_type_t, std::uint32_t, void* self);
};

namespace {

// Loop locked: a stream of interleaved floats at the config's rate and channel count.
Status new_float_stream(PulseBackend::Impl& b, const StreamConfig& config, const char* name, pa_stream*& stream,
                        pa_sample_spec& spec) {
  spec = pa_sample_spec{PA_SAMPLE_FLOAT32NE, config.rate, static_cast<std::uint8_t>(config.channels)};
  if (!pa_sample_spec_valid(&spec)) return err("the server does not take this sample format");
  pa_channel_map map;
  if (!pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_WAVEEX))
    return err("no channel layout for " + std::to_string(config.channels) + " channels");
  stream = pa_stream_new(b.context, name, &spec, &map);
  if (!stream) return err("Failed to create the stream: " + b.last_error());
  return {};
}

class PulseStream : public OutputStream, public PulseStreamBase {
 public:
  PulseStream(PulseBackend::Impl& backend, std::uint16_t channels, DataCallback data, ErrorCallback error)
      : PulseStreamBase(std::move(error)), b_(backend), channels_(channels), data_(std::move(data)) {}

  ~PulseStream() override { close(); }

  // Loop locked.
  Status connect(const std::string& sink, const StreamConfig& config) {
    pa_sample_spec spec;
    if (Status s = new_float_stream(b_, config, "Quavelin output", stream_, spec); !s.ok()) return s;
    frame_bytes_ = pa_frame_size(&spec);
    pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
    pa_stream_set_write_callback(stream_, &PulseStream::on_write, this);
    pa_stream_set_underflow_callback(stream_, &PulseStream::on_underflow, this);
    pa_stream_set_overflow_callback(stream_, &PulseStream::on_overflow, this);
    pa_stream_set_moved_callback(stream_, &PulseStream::on_moved, this);
    // Without a request the server would buffer two seconds; 20 ms is the "system" size here.
    const std::uint32_t frames =
        config.buffer_frames ? *config.buffer_frames : std::max<std::uint32_t>(config.rate / 50, 64);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(frames * frame_bytes_);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    // Timing is asked for after each write (see run) rather than on the library's timer, which
    // would wake the loop every second and a half while the stream rests.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                      PA_STREAM_DONT_MOVE | PA_STREAM_START_CORKED);
    if (pa_stream_connect_playback(stream_, sink.c_str(), &attr, flags, nullptr, nullptr) < 0)
      return err("Failed to connect the stream: " + b_.last_error());
    for (;;) {
      const pa_stream_state_t st = pa_stream_get_state(stream_);
      if (st == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(st)) return err("Failed to connect the stream: " + b_.last_error());
      pa_threaded_mainloop_wait(b_.loop);
    }
    const pa_buffer_attr* got = pa_stream_get_buffer_attr(stream_);
    const std::size_t tl = got ? got->tlength : attr.tlength;
    buffer_frames_ = static_cast<std::uint32_t>(std::max<std::size_t>(tl / frame_bytes_, 1));
    buffer_.assign(static_cast<std::size_t>(buffer_frames_) * 2 * channels_, 0.0f);
    ready_ = true;
    rest_ = config.rest;
    b_.streams.push_back(this);
    return {};
  }

  Status play() override {
    if (thread_.joinable()) return {};
    {
      PulseBackend::Impl::Lock lock(b_.loop);
      if (!stream_ || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) return err("Failed to start the stream");
      stop_ = false;
    }
    if (rest_)
      rest_->set_notifier([this] {
        PulseBackend::Impl::Lock lock(b_.loop);
        pa_threaded_mainloop_signal(b_.loop, 0);
      });
    thread_ = std::thread([this] { run(); });
    return {};
  }

  std::uint32_t buffer_frames() const override { return buffer_frames_; }

  void close() override {
    // First, so that no wake reaches this stream once it is gone.
    if (rest_) rest_->set_notifier({});
    {
      PulseBackend::Impl::Lock lock(b_.loop);
      stop_ = true;
      pa_threaded_mainloop_signal(b_.loop, 0);
    }
    if (thread_.joinable()) thread_.join();
    PulseBackend::Impl::Lock lock(b_.loop);
    std::erase(b_.streams, this);
    if (timing_) {
      pa_operation_unref(timing_);
      timing_ = nullptr;
    }
    release_stream(stream_);
  }

 private:
  void run() {
    raise_render_priority(b_.log);
    PulseBackend::Impl::Lock lock(b_.loop);
    bool uncorked = false;
    bool rested = false;
    const std::size_t capacity_frames = buffer_.size() / channels_;
    while (!stop_) {
      if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
        pa_threaded_mainloop_wait(b_.loop);
        continue;
      }
      const std::size_t writable = pa_stream_writable_size(stream_);
      if (writable == static_cast<std::size_t>(-1)) {
        report(StreamErrorKind::StreamInvalidated, "the stream can no longer be written");
        pa_threaded_mainloop_wait(b_.loop);
        continue;
      }
      const std::size_t frames = std::min(writable / frame_bytes_, capacity_frames);
      if (frames == 0) {
        pa_threaded_mainloop_wait(b_.loop);
        continue;
      }
      pa_usec_t latency = 0;
      int negative = 0;
      if (pa_stream_get_latency(stream_, &latency, &negative) < 0 || negative) latency = 0;
      const std::int64_t now = monotonic_ns();
      const BufferTiming timing{now, now + static_cast<std::int64_t>(latency) * 1000, rested};
      rested = false;
      pa_threaded_mainloop_unlock(b_.loop);
      data_(buffer_.data(), frames, channels_, timing);
      pa_threaded_mainloop_lock(b_.loop);
      if (stop_ || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) continue;
      pa_stream_write(stream_, buffer_.data(), frames * frame_bytes_, nullptr, 0, PA_SEEK_RELATIVE);
      ask_timing();
      if (!uncorked) {
        uncorked = true;
        if (pa_operation* op = pa_stream_cork(stream_, 0, nullptr, nullptr)) pa_operation_unref(op);
      }
      if (rest_) rested = rest_if_asked();
    }
  }

  // Loop locked, after a write: one timing update in flight at a time, as the library's own
  // automatic updates do while a stream is written.
  void ask_timing() {
    if (timing_ && pa_operation_get_state(timing_) == PA_OPERATION_RUNNING) return;
    if (timing_) pa_operation_unref(timing_);
    timing_ = pa_stream_update_timing_info(stream_, nullptr, nullptr);
  }

  // Loop locked, after a write: while the source has asked to rest and nothing has woken it
  // since, this thread writes nothing and sleeps. The server plays what it holds and then runs
  // dry, which is no underrun of ours; the stream stays uncorked, so the sink never suspends
  // and the first write after the rest is heard as soon as any other would be. Answers whether
  // it rested.
  bool rest_if_asked() {
    const std::optional<std::uint64_t> seen = rest_->take_request();
    if (!seen || rest_->wakes() != *seen) return false;
    resting_ = true;
    rest_->set_resting(true);
    while (!stop_ && rest_->wakes() == *seen && PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)))
      pa_threaded_mainloop_wait(b_.loop);
    rest_->set_resting(false);
    resting_ = false;
    return true;
  }

  static void on_state(pa_stream* s, void* self) {
    auto* me = static_cast<PulseStream*>(self);
    const pa_stream_state_t st = pa_stream_get_state(s);
    if (me->ready_ && (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED))
      me->report(StreamErrorKind::DeviceNotAvailable, "the stream was closed by the server");
    pa_threaded_mainloop_signal(me->b_.loop, 0);
  }
  static void on_write(pa_stream*, std::size_t, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseStream*>(self)->b_.loop, 0);
  }
  static void on_underflow(pa_stream*, void* self) {
    auto* me = static_cast<PulseStream*>(self);
    if (!me->resting_) me->error_(StreamError{StreamErrorKind::Underrun, "buffer underrun"});
  }
  static void on_overflow(pa_stream*, void* self) {
    static_cast<PulseStream*>(self)->error_(StreamError{StreamErrorKind::Overrun, "buffer overrun"});
  }
  static void on_moved(pa_stream*, void* self) {
    static_cast<PulseStream*>(self)->error_(StreamError{StreamErrorKind::RouteChanged, "the stream was moved"});
  }

  PulseBackend::Impl& b_;
  std::uint16_t channels_;
  DataCallback data_;
  pa_stream* stream_ = nullptr;
  std::size_t frame_bytes_ = 4;
  std::uint32_t buffer_frames_ = 0;
  std::vector<float> buffer_;
  std::thread thread_;
  bool stop_ = false;  // under the loop lock
  bool ready_ = false;
  std::shared_ptr<StreamRest> rest_;
  bool resting_ = false;            // under the loop lock
  pa_operation* timing_ = nullptr;  // under the loop lock
};

// A record stream: the server converts whatever the source records to interleaved floats at
// the requested rate, and the read callback hands each fragment on as it arrives.
class PulseCapture : public InputStream, public PulseStreamBase {
 public:
  PulseCapture(PulseBackend::Impl& backend, CaptureCallback data, ErrorCallback error)
      : PulseStreamBase(std::move(error)), b_(backend), data_(std::move(data)) {}

  ~PulseCapture() override { close(); }

  // Loop locked.
  Status connect(const std::string& source, const StreamConfig& config) {
    pa_sample_spec spec;
    if (Status s = new_float_stream(b_, config, "Quavelin input", stream_, spec); !s.ok()) return s;
    pa_stream_set_state_callback(stream_, &PulseCapture::on_state, this);
    pa_stream_set_read_callback(stream_, &PulseCapture::on_read, this);
    pa_stream_set_overflow_callback(stream_, &PulseCapture::on_overflow, this);
    pa_stream_set_moved_callback(stream_, &PulseCapture::on_moved, this);
    // Fragments of 10 ms: without a request the server would hand over two seconds at a time.
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(std::max<std::uint32_t>(config.rate / 100, 64) * pa_frame_size(&spec));
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE | PA_STREAM_START_CORKED);
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0)
      return err("Failed to connect the stream: " + b_.last_error());
    for (;;) {
      const pa_stream_state_t st = pa_stream_get_state(stream_);
      if (st == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(st)) return err("Failed to connect the stream: " + b_.last_error());
      pa_threaded_mainloop_wait(b_.loop);
    }
    ready_ = true;
    b_.streams.push_back(this);
    return {};
  }

  Status start() override {
    PulseBackend::Impl::Lock lock(b_.loop);
    if (!stream_ || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) return err("Failed to start the stream");
    if (pa_operation* op = pa_stream_cork(stream_, 0, nullptr, nullptr)) pa_operation_unref(op);
    return {};
  }

  void close() override {
    PulseBackend::Impl::Lock lock(b_.loop);
    std::erase(b_.streams, this);
    release_stream(stream_);
  }

 private:
  static void on_read(pa_stream* s, std::size_t, void* self) {
    auto* me = static_cast<PulseCapture*>(self);
    while (pa_stream_readable_size(s) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
      // A hole (no data, some bytes) is what the server lost; skipping it is all there is to do.
      if (data) me->data_(static_cast<const float*>(data), bytes / sizeof(float));
      pa_stream_drop(s);
    }
  }
  static void on_state(pa_stream* s, void* self) {
    auto* me = static_cast<PulseCapture*>(self);
    const pa_stream_state_t st = pa_stream_get_state(s);
    if (me->ready_ && (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED))
      me->report(StreamErrorKind::DeviceNotAvailable, "the stream was closed by the server");
    pa_threaded_mainloop_signal(me->b_.loop, 0);
  }
  static void on_overflow(pa_stream*, void* self) {
    static_cast<PulseCapture*>(self)->error_(StreamError{StreamErrorKind::Overrun, "capture data was lost"});
  }
  static void on_moved(pa_stream*, void* self) {
    static_cast<PulseCapture*>(self)->error_(StreamError{StreamErrorKind::RouteChanged, "the stream was moved"});
  }

  PulseBackend::Impl& b_;
  CaptureCallback data_;
  pa_stream* stream_ = nullptr;
  bool ready_ = false;
};

}  // namespace

void PulseBackend::Impl::on_context_state(pa_context* c, void* self) {
  auto* me = static_cast<Impl*>(self);
  const pa_context_state_t st = pa_context_get_state(c);
  if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) {
    me->failed = true;
    // A reconnection that fails says nothing new; telling the watcher would only spin it.
    if (me->was_ready) {
      me->was_ready = false;
      for (PulseStreamBase* s : me->streams)
        s->report(StreamErrorKind::ServerFailure, "the audio server connection failed");
      me->notify();
    }
  }
  pa_threaded_mainloop_signal(me->loop, 0);
}

void PulseBackend::Impl::on_subscription(pa_context*, pa_subscription_event_type_t, std::uint32_t, void* self) {
  static_cast<Impl*>(self)->notify();
}

Status PulseBackend::Impl::connect_context() {
  if (context) {
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
  }
  context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Quavelin");
  if (!context) return err("could not create a PulseAudio context");
  pa_context_set_state_callback(context, &Impl::on_context_state, this);
  failed = false;
  was_ready = false;
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    failed = true;
    return err(last_error());
  }
  const std::int64_t deadline = monotonic_ns() + std::int64_t{kConnectTimeoutMs} * 1'000'000;
  for (;;) {
    const pa_context_state_t st = pa_context_get_state(context);
    if (st == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(st)) {
      failed = true;
      return err(last_error());
    }
    if (monotonic_ns() > deadline) {
      failed = true;
      return err("the audio server did not answer");
    }
    // The state callback signals; the timed wait keeps a silent server from hanging us.
    pa_threaded_mainloop_unlock(loop);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pa_threaded_mainloop_lock(loop);
  }
  failed = false;
  was_ready = true;
  pa_context_set_subscribe_callback(context, &Impl::on_subscription, this);
  pa_operation* op = pa_context_subscribe(
      context, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER), nullptr,
      nullptr);
  if (op) pa_operation_unref(op);
  return {};
}

bool PulseBackend::Impl::ensure_connected() {
  if (!failed && context && pa_context_get_state(context) == PA_CONTEXT_READY) return true;
  // Streams of the old connection are dead; they have been told so.
  return connect_context().ok();
}

PulseBackend::PulseBackend(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PulseBackend::~PulseBackend() {
  // Streams must be closed before their backend; anything left is cut loose here.
  if (impl_ && impl_->loop) {
    Impl::Lock lock(impl_->loop);
    impl_->listeners.clear();
  }
}

Result<std::unique_ptr<PulseBackend>> PulseBackend::connect(LogFn log) {
  auto impl = std::make_unique<Impl>();
  impl->log = std::move(log);
  impl->loop = pa_threaded_mainloop_new();
  if (!impl->loop) return err("could not create the PulseAudio main loop");
  pa_threaded_mainloop_set_name(impl->loop, "quav-pulse");
  if (pa_threaded_mainloop_start(impl->loop) < 0) return err("could not start the PulseAudio main loop");
  {
    Impl::Lock lock(impl->loop);
    // The loop thread hands the server's requests to every render thread: at ordinary priority
    // under load it wakes them hundreds of milliseconds late, whatever their own priority.
    pa_threaded_mainloop_once_unlocked(
        impl->loop, [](pa_threaded_mainloop*, void* b) { raise_render_priority(static_cast<Impl*>(b)->log); },
        impl.get());
    Status s = impl->connect_context();
    if (!s.ok()) return err(s.error());
  }
  return std::unique_ptr<PulseBackend>(new PulseBackend(std::move(impl)));
}

namespace {
struct ListState {
  PulseBackend::Impl* impl;
  std::vector<DeviceInfo>* out;
  bool failed = false;
  std::vector<DeviceInfo>* monitors = nullptr;
};
}  // namespace

Result<std::vector<DeviceInfo>> PulseBackend::list_devices() {
  Impl::Lock lock(impl_->loop);
  if (!impl_->ensure_connected()) return err("Failed to enumerate audio endpoints");
  std::vector<DeviceInfo> out;
  ListState st{impl_.get(), &out};
  impl_->await(pa_context_get_sink_info_list(
      impl_->context,
      [](pa_context*, const pa_sink_info* i, int eol, void* p) {
        auto* s = static_cast<ListState*>(p);
        if (eol < 0) s->failed = true;
        if (i && i->name) {
          std::string id = std::string(kPrefix) + i->name;
          s->out->push_back(DeviceInfo{id, text_or(i->description, id), true, false});
        }
        if (eol) pa_threaded_mainloop_signal(s->impl->loop, 0);
      },
      &st));
  std::vector<DeviceInfo> monitors;
  st.monitors = &monitors;
  impl_->await(pa_context_get_source_info_list(
      impl_->context,
      [](pa_context*, const pa_source_info* i, int eol, void* p) {
        auto* s = static_cast<ListState*>(p);
        if (eol < 0) s->failed = true;
        if (i && i->name) {
          std::string id = std::string(kPrefix) + i->name;
          const bool monitor = i->monitor_of_sink != PA_INVALID_INDEX;
          (monitor ? s->monitors : s->out)
              ->push_back(DeviceInfo{id, text_or(i->description, id), false, true, monitor});
        }
        if (eol) pa_threaded_mainloop_signal(s->impl->loop, 0);
      },
      &st));
  if (st.failed || impl_->failed) return err("Failed to enumerate audio endpoints");
  for (DeviceInfo& m : monitors) out.push_back(std::move(m));
  return out;
}

namespace {
// One sink or source as the server describes it.
struct Described {
  PulseBackend::Impl* impl = nullptr;
  bool found = false;
  std::string name, description;
  pa_sample_spec spec{};
  bool monitor = false;
};
template <class Info>
void read_described(pa_context*, const Info* i, int eol, void* p) {
  auto* s = static_cast<Described*>(p);
  if (i && !s->found) {
    s->found = true;
    s->name = i->name ? i->name : "";
    s->description = i->description ? i->description : "";
    s->spec = i->sample_spec;
    if constexpr (std::is_same_v<Info, pa_source_info>) s->monitor = i->monitor_of_sink != PA_INVALID_INDEX;
  }
  if (eol) pa_threaded_mainloop_signal(s->impl->loop, 0);
}

// Loop locked: a sink (or, with `source`, a source) by its server name.
Described describe(PulseBackend::Impl& impl, const std::string& name, bool source) {
  Described d;
  d.impl = &impl;
  impl.await(source
                 ? pa_context_get_source_info_by_name(impl.context, name.c_str(), &read_described<pa_source_info>, &d)
                 : pa_context_get_sink_info_by_name(impl.context, name.c_str(), &read_described<pa_sink_info>, &d));
  return d;
}

// The server's default sink (or source), listed as a device.
std::optional<DeviceInfo> default_device(PulseBackend::Impl& impl, bool source) {
  PulseBackend::Impl::Lock lock(impl.loop);
  if (!impl.ensure_connected()) return std::nullopt;
  struct Server {
    PulseBackend::Impl* impl = nullptr;
    bool source = false;
    std::string name;
  } server{&impl, source, {}};
  impl.await(pa_context_get_server_info(
      impl.context,
      [](pa_context*, const pa_server_info* i, void* p) {
        auto* s = static_cast<Server*>(p);
        const char* name = i ? (s->source ? i->default_source_name : i->default_sink_name) : nullptr;
        if (name) s->name = name;
        pa_threaded_mainloop_signal(s->impl->loop, 0);
      },
      &server));
  if (server.name.empty()) return std::nullopt;
  const Described d = describe(impl, server.name, source);
  if (!d.found) return std::nullopt;
  const std::string id = std::string(kPrefix) + d.name;
  return DeviceInfo{id, text_or(d.description.c_str(), id), !source, source, d.monitor};
}

// The server converts a float stream to whatever the device takes, so float is always offered.
Result<DeviceFormat> device_format(PulseBackend::Impl& impl, const std::string& id, bool source) {
  const auto name = sink_name_of(id);
  if (!name) return err(source ? std::string(kNoInput) : std::string("Device does not support output"));
  PulseBackend::Impl::Lock lock(impl.loop);
  if (!impl.ensure_connected()) return err(std::string(kNoAudioServer));
  const Described d = describe(impl, *name, source);
  if (!d.found) return err("the device is not connected");
  return DeviceFormat{d.spec.rate, d.spec.channels, from_pulse(d.spec.format), true};
}

// Connects a new stream of either direction to its device, or drops it again with the error.
template <class Stream>
Status connect_stream(PulseBackend::Impl& impl, std::unique_ptr<Stream>& stream, const std::string& name,
                      const StreamConfig& config) {
  PulseBackend::Impl::Lock lock(impl.loop);
  if (!impl.ensure_connected()) return err(std::string(kNoAudioServer));
  Status s = stream->connect(name, config);
  if (s.ok()) return s;
  // close() takes the lock itself.
  pa_threaded_mainloop_unlock(impl.loop);
  stream.reset();
  pa_threaded_mainloop_lock(impl.loop);
  return s;
}

Status check_config(const StreamConfig& config) {
  if (config.channels < 1) return err("channel count must be at least 1");
  if (config.rate < 1) return err("sample rate must be at least 1 Hz");
  return {};
}
}  // namespace

std::optional<DeviceInfo> PulseBackend::default_output() { return default_device(*impl_, false); }
std::optional<DeviceInfo> PulseBackend::default_input() { return default_device(*impl_, true); }

Result<DeviceFormat> PulseBackend::output_format(const std::string& id) { return device_format(*impl_, id, false); }
Result<DeviceFormat> PulseBackend::input_format(const std::string& id) { return device_format(*impl_, id, true); }

std::vector<std::uint32_t> PulseBackend::buffer_choices(const std::string&) {
  // Below 256 frames the server cannot keep a stream fed on an ordinary desktop.
  return {256, 512, 1024, 2048, 4096};
}

Result<std::unique_ptr<OutputStream>> PulseBackend::open_output(const std::string& id, const StreamConfig& config,
                                                                DataCallback data, ErrorCallback error) {
  if (Status s = check_config(config); !s.ok()) return err(s.error());
  const auto sink_name = sink_name_of(id);
  if (!sink_name) return err("Device does not support output");
  auto stream = std::make_unique<PulseStream>(*impl_, config.channels, std::move(data), std::move(error));
  if (Status s = connect_stream(*impl_, stream, *sink_name, config); !s.ok()) return err(s.error());
  return std::unique_ptr<OutputStream>(std::move(stream));
}

Result<std::unique_ptr<InputStream>> PulseBackend::open_input(const std::string& id, const StreamConfig& config,
                                                              CaptureCallback data, ErrorCallback error) {
  if (Status s = check_config(config); !s.ok()) return err(s.error());
  const auto source_name = sink_name_of(id);
  if (!source_name) return err(std::string(kNoInput));
  auto stream = std::make_unique<PulseCapture>(*impl_, std::move(data), std::move(error));
  if (Status s = connect_stream(*impl_, stream, *source_name, config); !s.ok()) return err(s.error());
  return std::unique_ptr<InputStream>(std::move(stream));
}

int PulseBackend::add_change_listener(std::function<void()> listener) {
  Impl::Lock lock(impl_->loop);
  impl_->listeners.emplace_back(impl_->next_listener, std::move(listener));
  return impl_->next_listener++;
}

bool PulseBackend::tells_changes() const { return !impl_->failed.load(); }

void PulseBackend::remove_change_listener(int key) {
  Impl::Lock lock(impl_->loop);
  std::erase_if(impl_->listeners, [&](const auto& l) { return l.first == key; });
}

}  // namespace quav::audio_io
