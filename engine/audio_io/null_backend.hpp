#pragma once
// A scriptable device layer with no hardware: devices are added and removed by hand, streams
// render on a paced thread (or only when stepped), and faults can be injected.
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "engine/audio_io/device.hpp"

namespace quav::audio_io {

struct NullDevice {
  DeviceInfo info;
  DeviceFormat format{48000, 2, SampleFormat::F32, true};
  std::vector<std::uint32_t> buffer_choices;  // empty: the system's size only
  std::uint32_t system_buffer_frames = 480;
  std::optional<std::string> open_error;  // opening fails with this text
  std::optional<std::string> play_error;  // starting fails with this text
};

class NullStream;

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
  int add_change_listener(std::function<void()> listener) override;
  void remove_change_listener(int key) override;

  // Script. A device id is "null:" + the given name unless it already has a colon.
  void add_device(NullDevice device);
  // Unplugs: running streams on it report DeviceNotAvailable and stop rendering.
  void remove_device(const std::string& id);
  void set_default(std::optional<std::string> id);
  void update_device(const std::string& id, const std::function<void(NullDevice&)>& change);
  void fail_enumeration(bool fail);
  // Sends an error to every running stream on the device.
  void inject_error(const std::string& id, StreamErrorKind kind);

  // Manual pacing: renders `periods` periods on every running stream, on the calling thread.
  void step(std::size_t periods = 1);
  // Periods rendered by all streams so far.
  std::uint64_t periods() const { return periods_.load(); }
  // Waits until at least `n` periods have run in total; false on time-out.
  bool wait_periods(std::uint64_t n, int timeout_ms = 2000);
  std::size_t open_streams() const;
  // The config of the most recent successful open.
  std::optional<StreamConfig> last_config() const;
  PacingStats pacing() const;
  void reset_pacing();

 private:
  friend class NullStream;

  void notify_change();
  void stream_closed(NullStream* s);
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
  bool fail_enumeration_ = false;
  std::vector<std::pair<int, std::function<void()>>> listeners_;
  int next_listener_ = 1;
  std::vector<NullStream*> streams_;
  std::optional<StreamConfig> last_config_;
  std::atomic<std::uint64_t> periods_{0};
  std::mutex period_mutex_;
  std::condition_variable period_cv_;
};

}  // namespace quav::audio_io
