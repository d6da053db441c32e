/*
 * Runs a real AudioOutput on simulated devices, so that the output tests need no sound hardware. A
 * test adds devices to the rig's backend, may write a saved choice, and then calls open(), which
 * reads that choice. Unless the rig is paced, rendering advances when the test calls
 * backend->step(). The results are read back through anchors(), in_use() and state(), which
 * dereference the opened output and so need open() to have succeeded. Log lines, events and notes
 * arrive through hooks that share one mutex, because a watcher may call them from its own thread.
 */
#pragma once
// A null-backend rig for the output tests: scripted devices, manual periods, a temporary
// configuration folder, and captured log lines and events.
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/audio_io/null_backend.hpp"
#include "engine/engine_state.hpp"
#include "engine/output/audio_output.hpp"
#include "engine/output/watcher.hpp"
#include "engine/score.hpp"

namespace quav::engine::output::testing {

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // mkdtemp replaces the six X's in place, so it needs a writable buffer; the path then takes
    // its own copy of the result.
    std::string tmpl = (std::filesystem::temp_directory_path() / "quav-output-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // With the error code a failed removal is ignored and does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// device("desk") has the id "null:desk" and the name "desk speakers". The tests pass the short
// "desk" to set_default, but the full id to remove_device, update_device and inject_error.
inline audio_io::NullDevice device(const std::string& name, std::uint32_t rate = 48000, std::uint16_t channels = 2) {
  audio_io::NullDevice d;
  d.info = audio_io::DeviceInfo{"null:" + name, name + " speakers", true, false};
  d.format = audio_io::DeviceFormat{rate, channels, audio_io::SampleFormat::F32, true};
  return d;
}

// Another backend in front of `inner`, handing it every call: a test double overrides what it
// watches (most often open_output, to wrap the data callback).
class ForwardingBackend : public audio_io::Backend {
 public:
  explicit ForwardingBackend(std::shared_ptr<audio_io::Backend> inner) : inner_(std::move(inner)) {}
  std::string_view name() const override { return inner_->name(); }
  Result<std::vector<audio_io::DeviceInfo>> list_devices() override { return inner_->list_devices(); }
  std::optional<audio_io::DeviceInfo> default_output() override { return inner_->default_output(); }
  Result<audio_io::DeviceFormat> output_format(const std::string& id) override { return inner_->output_format(id); }
  std::vector<std::uint32_t> buffer_choices(const std::string& id) override { return inner_->buffer_choices(id); }
  Result<std::unique_ptr<audio_io::OutputStream>> open_output(const std::string& id,
                                                              const audio_io::StreamConfig& config,
                                                              audio_io::DataCallback data,
                                                              audio_io::ErrorCallback error) override {
    return inner_->open_output(id, config, std::move(data), std::move(error));
  }
  int add_change_listener(std::function<void()> listener) override {
    return inner_->add_change_listener(std::move(listener));
  }
  void remove_change_listener(int key) override { inner_->remove_change_listener(key); }

 protected:
  // Protected so that an override can open the stream on it directly with a wrapped callback. It
  // must not be null, since each call here goes straight through it.
  std::shared_ptr<audio_io::Backend> inner_;
};

// The hooks and the methods below take the mutex, but a test that indexes logs, events or notes
// directly does not, so that is for moments when no other thread is running the hooks.
struct Captured {
  std::mutex mutex;
  std::vector<std::pair<audio_io::LogLevel, std::string>> logs;
  std::vector<std::pair<std::string, std::string>> events;  // name, compact payload
  std::vector<std::string> notes;

  // The hooks keep a pointer to this object, so it has to outlive whoever calls them.
  WatcherHooks hooks() {
    WatcherHooks h;
    h.emit = [this](std::string_view e, const nlohmann::ordered_json& p) {
      std::lock_guard l(mutex);
      events.emplace_back(std::string(e), p.dump());
    };
    h.log = [this](audio_io::LogLevel level, std::string_view text) {
      std::lock_guard l(mutex);
      logs.emplace_back(level, std::string(text));
    };
    h.note_output = [this](const std::string& d) {
      std::lock_guard l(mutex);
      notes.push_back(d);
    };
    return h;
  }
  std::vector<std::string> log_texts() {
    std::lock_guard l(mutex);
    std::vector<std::string> out;
    for (auto& [level, text] : logs) out.push_back(text);
    return out;
  }
  std::vector<std::string> event_names() {
    std::lock_guard l(mutex);
    std::vector<std::string> out;
    for (auto& [name, payload] : events) out.push_back(name);
    return out;
  }
  void clear() {
    std::lock_guard l(mutex);
    logs.clear();
    events.clear();
    notes.clear();
  }
};

struct Rig {
  TempDir dir;
  std::shared_ptr<audio_io::NullBackend> backend;
  std::unique_ptr<AudioOutput> audio;
  std::vector<OutputNotice> open_notices;
  Captured captured;

  // The constructor's body runs once all members exist, so the backend can be given a log hook
  // that points into captured.
  explicit Rig(bool paced = false) {
    audio_io::NullBackend::Options o;
    o.paced = paced;
    o.log = captured.hooks().log;
    backend = std::make_shared<audio_io::NullBackend>(o);
  }
  std::filesystem::path saved_path() const { return dir.path / "config" / kSavedOutputFile; }
  void save(const std::string& text) {
    // The temporary folder starts empty, so "config" has to be made before the file can be opened.
    std::filesystem::create_directories(saved_path().parent_path());
    FILE* f = std::fopen(saved_path().c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  // On failure the error is returned and audio keeps its earlier value, which is null in a new
  // rig. Notices from opening are collected in open_notices.
  Result<void, AudioError> open() {
    AudioOutput::Options o;
    o.backend = backend;
    o.saved_path = saved_path();
    auto r = AudioOutput::open(o, &open_notices);
    if (!r.ok()) return Err<AudioError>{r.error()};
    audio = std::move(r.value());
    return {};
  }
  // Empties the queue, so a second call returns just the anchors that came since the first. The
  // retired queue is emptied as well, and each entry is reset here, on the test's thread.
  std::vector<PositionAnchor> anchors() {
    std::vector<PositionAnchor> out;
    std::lock_guard lock(audio->command_lock());
    while (auto a = audio->control().anchors.pop()) out.push_back(*a);
    while (auto o = audio->control().retired.pop()) o->reset();
    return out;
  }
  std::optional<std::string> in_use() {
    auto s = audio->snapshot();
    return s.in_use ? std::optional<std::string>(s.in_use->id) : std::nullopt;
  }
  // Refers to the live engine state and takes no lock; the forwarder test locks the block around
  // its own use.
  EngineState& state() { return audio->engine().block->state(); }
};

// A piece of `seconds` at 120 bpm with nothing in it, so that pausing keeps the exact playhead.
inline std::unique_ptr<Piece> empty_piece(double seconds) {
  LoadRequest r;
  r.tempos = {TempoEntry{0, 120}};
  // 120 bpm is 2 beats a second at 960 ticks a beat, so 60 seconds give 115200 ticks.
  r.endTick = static_cast<std::uint64_t>(seconds * 2 * 960);
  auto p = build_piece(std::move(r));
  return p.ok() ? std::make_unique<Piece>(std::move(p.value())) : nullptr;
}

}  // namespace quav::engine::output::testing
