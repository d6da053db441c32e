#pragma once
// Tuner test helpers: a recording host whose main thread answers at once, late or never, a
// clock the test moves by hand, and synthetic plucked strings.
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "tuner/host.hpp"
#include "tuner/input.hpp"
#include "tuner/tuner.hpp"

namespace quav::tuner::testing {

class RecordingHost : public TunerHost {
 public:
  enum class MainThread { Answers, Never };

  std::atomic<bool> shown{true};
  std::atomic<MainThread> main_thread{MainThread::Answers};
  std::atomic<int> settings_opened{0};
  std::optional<std::string> settings_error;

  void emit(std::string_view event, nlohmann::ordered_json payload) override {
    std::lock_guard l(mutex_);
    events_.emplace_back(std::string(event), payload.dump());
    cv_.notify_all();
  }
  void post_main(std::function<void()> task) override {
    if (main_thread == MainThread::Answers) task();
  }
  bool main_window_shown() override { return shown.load(); }
  void log(audio_io::LogLevel level, std::string_view message) override {
    std::lock_guard l(mutex_);
    logs_.emplace_back(level, std::string(message));
  }
  void record_usage(std::string_view event, nlohmann::ordered_json properties) override {
    std::lock_guard l(mutex_);
    usage_.emplace_back(std::string(event), properties.dump());
  }
  Status open_microphone_settings() override {
    ++settings_opened;
    if (settings_error) return err(*settings_error);
    return {};
  }

  std::vector<std::string> logs() {
    std::lock_guard l(mutex_);
    std::vector<std::string> out;
    for (auto& [level, text] : logs_) out.push_back(text);
    return out;
  }
  std::vector<std::pair<audio_io::LogLevel, std::string>> log_records() {
    std::lock_guard l(mutex_);
    return logs_;
  }
  // Payloads of one event, in order.
  std::vector<std::string> payloads(const std::string& event) {
    std::lock_guard l(mutex_);
    std::vector<std::string> out;
    for (auto& [name, payload] : events_)
      if (name == event) out.push_back(payload);
    return out;
  }
  std::vector<std::pair<std::string, std::string>> usage() {
    std::lock_guard l(mutex_);
    return usage_;
  }
  void clear() {
    std::lock_guard l(mutex_);
    logs_.clear();
    events_.clear();
    usage_.clear();
  }
  // Waits until `done` holds for the recorded events, or the time-out passes.
  template <class F>
  bool wait_for(F done, std::chrono::milliseconds most = std::chrono::milliseconds(5000)) {
    std::unique_lock l(mutex_);
    return cv_.wait_for(l, most, [&] { return done(events_); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<audio_io::LogLevel, std::string>> logs_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::vector<std::pair<std::string, std::string>> usage_;
};

// A tuner on a backend with its thread running, stopped and joined at the end of the scope.
struct RunningTuner {
  std::shared_ptr<Tuner> tuner;
  std::jthread thread;
  RunningTuner(std::shared_ptr<audio_io::Backend> backend, std::shared_ptr<TunerHost> host) {
    Tuner::Options o;
    o.backend = std::move(backend);
    o.host = std::move(host);
    tuner = std::make_shared<Tuner>(std::move(o));
    thread = std::jthread([t = tuner](std::stop_token stop) { t->run(stop); });
  }
  Tuner* operator->() const { return tuner.get(); }
};

// A steady clock that moves only when told to.
struct ManualClock {
  std::shared_ptr<std::atomic<std::int64_t>> ns = std::make_shared<std::atomic<std::int64_t>>(1'000'000'000);
  SteadyClock clock() const {
    return [ns = ns] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns->load())); };
  }
  void advance(std::chrono::milliseconds d) { ns->fetch_add(std::chrono::nanoseconds(d).count()); }
};

// A plucked string: partials 1..12 falling as 1/k, each with its own phase, under a decay;
// `channels` copies interleaved, `only` puts the signal on one channel and silence elsewhere.
inline std::vector<float> plucked(double hz, std::uint32_t rate, double seconds, std::uint16_t channels = 1,
                                  int only = -1, float peak = 0.5f, double decay_s = 1.5) {
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<float> out(frames * channels, 0.0f);
  double norm = 0;
  for (int k = 1; k <= 12; ++k) norm += 1.0 / k;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    double v = 0;
    for (int k = 1; k <= 12; ++k) {
      if (hz * k >= rate / 2.0) break;
      v += std::sin(2 * std::numbers::pi * hz * k * t + 0.7 * k) / k;
    }
    const auto s = static_cast<float>(peak * std::exp(-t / decay_s) * v / norm);
    for (std::uint16_t c = 0; c < channels; ++c)
      if (only < 0 || only == c) out[i * channels + c] = s;
  }
  return out;
}

inline double cents(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }

}  // namespace quav::tuner::testing
