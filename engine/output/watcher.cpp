/*
 * Keeps the audio output on a usable device: a wait ends on a wake, a stop or a timeout, and a
 * pass then compares the backend's devices with the active output. The pass first deals with a
 * lost or failed stream, and only otherwise looks for a device to move to. Decisions and stream
 * starts happen under the output lock; the results are copied out and reported through the hooks
 * after it is released.
 */
#include "engine/output/watcher.hpp"

#include <algorithm>

namespace quav::engine::output {

nlohmann::ordered_json audio_notice_json(const std::string& device_name) {
  nlohmann::ordered_json j;
  j["kind"] = "deviceLost";
  j["device"] = device_name;
  return j;
}

DeviceWatcher::DeviceWatcher(AudioOutput& audio, WatcherHooks hooks, std::chrono::milliseconds wait)
    : audio_(audio), hooks_(std::move(hooks)), wait_(wait) {
  // Device and default changes wake the watcher as a stream error does; the pass decides.
  std::weak_ptr<WatcherWake> weak = audio_.wake();
  std::lock_guard lock(audio_.output_lock());
  // The callback holds just a weak reference to the wake object, so a late notification finds
  // nothing to wake instead of extending its life.
  listener_ = audio_.controller().backend().add_change_listener([weak] {
    if (auto w = weak.lock()) w->wake();
  });
}

DeviceWatcher::~DeviceWatcher() {
  std::lock_guard lock(audio_.output_lock());
  audio_.controller().backend().remove_change_listener(listener_);
}

std::vector<WatcherChange> DeviceWatcher::wait_and_pass(std::stop_token stop) {
  WatcherWake& w = *audio_.wake();
  {
    std::unique_lock lock(w.mutex);
    // A wake that came during the previous pass left the flag set, so the wait is skipped.
    if (!w.flag) {
      std::stop_callback on_stop(stop, [&w] { w.cv.notify_all(); });
      const auto woken = [&] { return w.flag || stop.stop_requested(); };
      if (poll_.load())
        w.cv.wait_for(lock, wait_, woken);
      else
        w.cv.wait(lock, woken);
    }
    // Cleared before the pass, not after, so a wake arriving while it runs leads to another pass.
    w.flag = false;
  }
  if (stop.stop_requested()) return {};
  return pass();
}

void DeviceWatcher::run(std::stop_token stop) {
  while (!stop.stop_requested()) (void)wait_and_pass(stop);
}

std::vector<WatcherChange> DeviceWatcher::pass() {
  std::vector<WatcherChange> changes;
  std::optional<OutputStatus> status;
  std::optional<EngineOutputStatus> snapshot;
  {
    std::lock_guard lock(audio_.output_lock());
    OutputController& c = audio_.controller();
    audio_io::Backend& backend = c.backend();
    const std::vector<DeviceId> list = list_output_devices(backend);
    if (list != c.seen_devices()) {
      c.seen_devices() = list;
      c.set_refused(std::nullopt);  // a device plugged in again deserves another try
      changes.push_back({ChangeKind::DevicesChanged, {}});
    }
    // Matches on id alone; a renamed device still counts as present.
    auto listed = [&](const std::string& id) {
      return std::any_of(list.begin(), list.end(), [&](const DeviceId& d) { return d.id == id; });
    };
    std::optional<DeviceId> system_default;
    if (auto d = backend.default_output()) system_default = output_device_name(*d);
    const std::uint8_t flag = c.take_stream_flag();

    bool settled = false;
    if (c.active()) {
      // Copied before any restart, since the active output may be replaced while Lost must still
      // name the old device.
      const DeviceId used{c.active()->id, c.active()->name};
      if (!listed(used.id)) {
        (void)c.restart_output(used);
        changes.push_back({ChangeKind::Lost, used});
        settled = true;
      } else if (flag == 2) {
        const std::optional<DeviceId> again = find_output_device_by_id(backend, used.id);
        if (again && c.start_output(*again, *again).ok()) {
          changes.push_back({ChangeKind::Restarted, {}});
        } else {
          // The device is still listed, so without this mark the selection below would pick it
          // again on the next pass if it is the user's choice.
          if (again) c.set_refused(used.id);
          (void)c.restart_output(used);
          changes.push_back({ChangeKind::Lost, used});
        }
        settled = true;
      }
    }
    // Skipped after a loss or restart, so one pass never handles the stream twice.
    if (!settled) {
      std::optional<DeviceId> wanted;
      const auto& chosen = c.choice().device;
      const bool default_listed = system_default && listed(system_default->id);
      if (chosen && listed(chosen->id) && c.refused() != chosen->id)
        wanted = chosen;
      else if (default_listed)
        wanted = system_default;
      // Nothing is started when the wanted device is already active, so a steady pass leaves the
      // stream alone.
      if (wanted && (!c.active() || c.active()->id != wanted->id)) {
        // Read before the start attempts. With default A active and chosen B failing to open, A is
        // started again, but before equals A, so no Moved is reported; with nothing active, it is.
        const std::optional<std::string> before =
            c.active() ? std::optional<std::string>(c.active()->id) : std::nullopt;
        const std::optional<DeviceId> dev = find_output_device_by_id(backend, wanted->id);
        if (dev && c.start_output(*dev, *dev).ok()) {
          changes.push_back({ChangeKind::Moved, *dev});
        } else if (default_listed && wanted->id != system_default->id) {
          // The chosen device lists but will not open: stay on the default rather than in silence.
          c.set_refused(wanted->id);
          if (auto def = find_output_device_by_id(backend, system_default->id);
              def && c.start_output(*def, *def).ok() && before != def->id)
            changes.push_back({ChangeKind::Moved, *def});
        }
      }
    }
    // A running stream on a backend that tells every change needs no look on a timer.
    poll_.store(!(c.stream_running() && backend.tells_changes()));
    if (!changes.empty()) {
      status = current_output_status(c);
      // A changed list alone sends the status but no new output description.
      if (std::any_of(changes.begin(), changes.end(),
                      [](const WatcherChange& x) { return x.kind != ChangeKind::DevicesChanged; }))
        snapshot = c.output_status();
    }
  }

  auto log = [&](audio_io::LogLevel level, const std::string& text) {
    if (hooks_.log) hooks_.log(level, text);
  };
  for (const WatcherChange& ch : changes) {
    switch (ch.kind) {
      case ChangeKind::DevicesChanged: log(audio_io::LogLevel::Info, "audio devices changed"); break;
      case ChangeKind::Lost:
        log(audio_io::LogLevel::Warn, "audio output lost: " + ch.device.name);
        if (hooks_.emit) hooks_.emit("audio-notice", audio_notice_json(ch.device.name));
        break;
      case ChangeKind::Moved: log(audio_io::LogLevel::Info, "audio output moved to " + ch.device.name); break;
      case ChangeKind::Restarted: log(audio_io::LogLevel::Info, "audio output restarted"); break;
    }
  }
  if (snapshot) {
    const std::string description = output_description(*snapshot);
    if (hooks_.note_output) hooks_.note_output(description);
    log(audio_io::LogLevel::Info, "audio output " + description);
  }
  // Sent last, so listeners get any deviceLost notice before the resulting status.
  if (status && hooks_.emit) hooks_.emit("audio-output", output_status_json(*status));
  return changes;
}

}  // namespace quav::engine::output
