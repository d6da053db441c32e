#pragma once
// The tuner: one per application. The commands change the wishes (session open, chosen input)
// and wake the tuner thread; the thread alone opens and closes the input, logs what happened
// and sends "tuner-state" when the state changed. Readings reach the front end through the
// reading sink on the listener thread as "tuner-reading".
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "tuner/consent.hpp"
#include "tuner/constants.hpp"
#include "tuner/host.hpp"
#include "tuner/input.hpp"
#include "tuner/state.hpp"

namespace quav::tuner {

inline constexpr const char* kTunerStateEvent = "tuner-state";
inline constexpr const char* kTunerReadingEvent = "tuner-reading";
inline constexpr const char* kTunedUsageEvent = "tuned";
inline constexpr const char* kNoSuchInput = "no such input device";

// How long a pitch was heard in the open session; shared by the commands and the reading sink.
struct HeardClock {
  std::mutex mutex;
  std::optional<std::chrono::steady_clock::time_point> heard_since;
  std::optional<std::chrono::steady_clock::duration> heard_total;  // none: no session open
};

// {"hz": hz} while heard (the float's shortest text), null once the pitch ended.
nlohmann::ordered_json tuner_reading_json(bool heard, float hz);
// Whole seconds, halves away from zero.
std::uint64_t rounded_seconds(std::chrono::steady_clock::duration d);
// The "tuned" usage event's properties for a session ending in `state`.
nlohmann::ordered_json tuned_properties(const TunerState& state, std::uint64_t seconds);

// Listener thread: adds up the heard time while a session is open and sends "tuner-reading".
ReadingSink tuner_reading_sink(std::shared_ptr<TunerHost> host, std::shared_ptr<HeardClock> clock,
                               SteadyClock now = &std::chrono::steady_clock::now);

class Tuner {
 public:
  struct Options {
    std::shared_ptr<audio_io::Backend> backend;          // none: no inputs at all
    std::shared_ptr<TunerHost> host;                     // required
    std::shared_ptr<MicrophoneConsent> consent;          // none: the system's
    std::optional<std::filesystem::path> settings_path;  // "audio-input.json"; none: choices not saved
    std::optional<InputDevice> saved_choice;
    SteadyClock clock;  // none: the steady clock
    std::chrono::milliseconds question_timeout = kQuestionTimeout;
  };

  // The session starts closed; nothing is listened to before the first wake-up.
  explicit Tuner(Options options);
  ~Tuner();
  Tuner(const Tuner&) = delete;
  Tuner& operator=(const Tuner&) = delete;

  // ---- commands (any thread but the tuner thread) ----
  // tuner_start: opens a session (again: restarts the heard clock and the microphone warning).
  TunerState start();
  // tuner_choose_input: id none is the system default; an unlisted id fails with
  // "no such input device" and changes nothing.
  Result<TunerState> choose_input(const std::optional<std::string>& id);
  // tuner_stop, the page-load hook and exit: ends an open session and records "tuned".
  void report_session();
  // tuner_open_settings.
  Status open_settings();
  // The state from a fresh consent and device list.
  TunerState read_state();

  // ---- the tuner thread ----
  // Passes for ever, or until `stop` is requested.
  void run(std::stop_token stop = {});
  // Step 1 of a pass: waits for a wake-up, at most a pass interval while a session is open.
  void wait();
  // Steps 2 to 12 of a pass.
  void pass();
  void wake();

  bool session_open();
  std::optional<InputDevice> saved_choice();
  // The input side, for tests: only with the caller holding no other tuner lock.
  template <class F>
  auto with_input(F&& f) {
    std::lock_guard lock(shared_mutex_);
    return f(input_);
  }

 private:
  bool ask_shown();
  TunerState read_state_locked();

  std::shared_ptr<TunerHost> host_;
  std::shared_ptr<MicrophoneConsent> consent_;
  std::optional<std::filesystem::path> settings_path_;
  SteadyClock clock_;
  std::chrono::milliseconds question_timeout_;
  std::shared_ptr<HeardClock> heard_clock_;

  std::mutex session_lock_;
  std::mutex shared_mutex_;  // guards what follows, up to the wake flag
  InputState input_;
  std::optional<InputDevice> saved_choice_;
  std::optional<TunerState> last_state_;
  bool session_open_ = false;
  bool mic_warned_ = false;

  std::mutex wake_mutex_;
  std::condition_variable wake_cv_;
  bool wake_flag_ = false;
};

}  // namespace quav::tuner
