#pragma once
// A scriptable device layer with no hardware: devices are added and removed by hand, streams
// render or record on a paced thread (or only when stepped), inputs hear a scripted signal
// (a tone, a file, silence), and faults can be injected (errors, stalls, format changes).
#include <array>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "engine/audio_io/device.hpp"

namespace quav::audio_io {

// Capture thread: writes `frames` interleaved frames of what the input hears, the first of them
// frame `at` of the stream.
using CaptureSignal =
    std::function<void(float* out, std::size_t frames, std::uint16_t channels, std::uint32_t rate, std::uint64_t at)>;

// A sine on every channel.
CaptureSignal tone_signal(double hz, float amplitude = 0.5f);
// Mono samples recorded at `rate`, on every channel, converted to the stream's rate; after the
// end they start again or, without `loop`, silence follows.
CaptureSignal samples_signal(std::vector<float> mono, std::uint32_t rate, bool loop = true);
// A RIFF/WAVE file (16-bit integer or 32-bit float PCM), folded to mono and played in a loop.
Result<CaptureSignal> wav_file_signal(const std::filesystem::path& path);
// "tone:HZ", "file:PATH" or "silence": the headless input's signal ($QUAV_NULL_INPUT).
Result<CaptureSignal> signal_from_text(std::string_view text);

struct NullDevice {
  DeviceInfo info;
  DeviceFormat format{48000, 2, SampleFormat::F32, true};
  std::vector<std::uint32_t> buffer_choices;  // empty: the system's size only
  std::uint32_t system_buffer_frames = 480;
  std::optional<std::string> open_error;  // opening fails with this text
  std::optional<std::string> play_error;  // starting fails with this text
  CaptureSignal signal;                   // inputs: what they hear; none is silence
  std::uint32_t capture_period_frames = 480;
};

class NullStream;
class NullCapture;
class NullStreamCore;

// How well paced streams kept time: wake-up lateness against the schedule, and periods whose
// rendering ended after the next period was due (reported to the stream as underruns).
struct PacingStats {
  std::uint64_t periods = 0;
  std::uint64_t underruns = 0;
  std::int64_t max_late_ns = 0;
  double mean_late_ns = 0;
  std::int64_t p99_late_ns = 0;  // to the 50 us bucket
};

class NullBackend : public Backend {
 public:
  struct Options {
    bool paced = true;  // false: periods run only through step()
    LogFn log;
    // Streams given a rest stop rendering while it holds, as a corked device does (periods()
    // does not count them).
    bool rests = false;
  };
  NullBackend();
  explicit NullBackend(Options options);
  ~NullBackend() override;

  std::string_view name() const override { return "null"; }
  Result<std::vector<DeviceInfo>> list_devices() override;
  std::optional<DeviceInfo> default_output() override;
  Result<DeviceFormat> output_format(const std::string& id) override;
  std::vector<std::uint32_t> buffer_choices(const std::string& id) override;
  Result<std::unique_ptr<OutputStream>> open_output(const std::string& id, const StreamConfig& config,
                                                    DataCallback data, ErrorCallback error) override;
  std::optional<DeviceInfo> default_input() override;
  Result<DeviceFormat> input_format(const std::string& id) override;
  Result<std::unique_ptr<InputStream>> open_input(const std::string& id, const StreamConfig& config,
                                                  CaptureCallback data, ErrorCallback error) override;
  int add_change_listener(std::function<void()> listener) override;
  void remove_change_listener(int key) override;

  // Script. A device id is "null:" + the given name unless it already has a colon.
  void add_device(NullDevice device);
  // Unplugs: running streams on it report DeviceNotAvailable and stop rendering.
  void remove_device(const std::string& id);
  void set_default(std::optional<std::string> id);
  void set_default_input(std::optional<std::string> id);
  // What the input hears from now on, its running streams included.
  void set_signal(const std::string& id, CaptureSignal signal);
  // A stalled input's streams keep running but deliver nothing until released.
  void stall_input(const std::string& id, bool stalled);
  void update_device(const std::string& id, const std::function<void(NullDevice&)>& change);
  void fail_enumeration(bool fail);
  // Sends an error to every running stream, output or input, on the device.
  void inject_error(const std::string& id, StreamErrorKind kind);

  // Manual pacing: renders (or records) `periods` periods on every running stream, on the
  // calling thread.
  void step(std::size_t periods = 1);
  // Periods rendered by all streams so far.
  std::uint64_t periods() const { return periods_.load(); }
  // Waits until at least `n` periods have run in total; false on time-out, which is only a guard
  // against a hang, far above what paced periods take on a loaded machine under the sanitizers.
  bool wait_periods(std::uint64_t n, int timeout_ms = 120000);
  std::size_t open_streams() const;
  std::size_t open_captures() const;
  // The config of the most recent successful open.
  std::optional<StreamConfig> last_config() const;
  PacingStats pacing() const;
  void reset_pacing();

 private:
  friend class NullStream;
  friend class NullCapture;
  friend class NullStreamCore;

  void notify_change();
  // Mutex held: the device a stream of this direction and config may be opened on.
  Result<const NullDevice*> openable(const std::string& id, const StreamConfig& config, bool input) const;
  // Mutex held: the listed device with this id.
  std::optional<DeviceInfo> listed(const std::optional<std::string>& id) const;
  void stream_closed(NullStream* s);
  void capture_closed(NullCapture* c);
  void count_period();
  void record_pacing(std::int64_t late_ns, bool missed);

  static constexpr std::size_t kLateBuckets = 200;  // 50 us each, the last one open
  std::array<std::atomic<std::uint64_t>, kLateBuckets> late_buckets_{};
  std::atomic<std::uint64_t> paced_periods_{0};
  std::atomic<std::uint64_t> missed_{0};
  std::atomic<std::int64_t> max_late_{0};
  std::atomic<std::int64_t> sum_late_{0};

  Options options_;
  mutable std::mutex mutex_;
  std::vector<NullDevice> devices_;
  std::optional<std::string> default_;
  std::optional<std::string> default_input_;
  bool fail_enumeration_ = false;
  std::vector<std::pair<int, std::function<void()>>> listeners_;
  int next_listener_ = 1;
  std::vector<NullStream*> streams_;
  std::vector<NullCapture*> captures_;
  std::optional<StreamConfig> last_config_;
  std::atomic<std::uint64_t> periods_{0};
  std::mutex period_mutex_;
  std::condition_variable period_cv_;
};

}  // namespace quav::audio_io
