/*
 * Runs the tuner's listening session. Commands change the wished state under a mutex and wake the
 * tuner thread. That thread's run() loop alternates wait() and pass(), and pass() brings the input
 * in line with the wishes, then logs and emits what changed. Pitch readings take a separate path:
 * the sink built here is handed to the input, forwards each reading to the host and adds up heard
 * time in a clock shared with start() and report_session(). No function here holds the state mutex
 * and the wake mutex together.
 */
#include "tuner/tuner.hpp"

#include <stop_token>

#include "base/json.hpp"
#include "tuner/saved_input.hpp"

namespace quav::tuner {

using std::chrono::steady_clock;

nlohmann::ordered_json tuner_reading_json(bool heard, float hz) {
  if (!heard) return nullptr;
  nlohmann::ordered_json j;
  j["hz"] = f32_json_number(hz);
  return j;
}

// Adds half a second before the integer division: 1.4 s gives 1 and 1.5 s gives 2. Zero and
// negative durations give 0, so the unsigned cast can't wrap.
std::uint64_t rounded_seconds(steady_clock::duration d) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  if (ns <= 0) return 0;
  return static_cast<std::uint64_t>((ns + 500'000'000) / 1'000'000'000);
}

nlohmann::ordered_json tuned_properties(const TunerState& state, std::uint64_t seconds) {
  std::string_view how;
  switch (state.access) {
    case MicrophoneAccess::Undecided: how = "undecided"; break;
    case MicrophoneAccess::Denied: how = "denied"; break;
    case MicrophoneAccess::Allowed:
      // With access allowed, an empty device list takes precedence over a failed input.
      how = state.devices.empty() ? "noInput" : state.failed ? "failed" : "listening";
      break;
  }
  nlohmann::ordered_json j;
  j["seconds"] = seconds;
  j["state"] = how;
  j["input"] = state.chosen ? "chosen" : "default";
  if (state.heard) j["device"] = state.heard->name;
  return j;
}

// A stretch starts at the first heard reading and ends at the first unheard one: heard at 10 s,
// heard at 11 s and unheard at 13 s adds 3 s. Outside a session heard_total is empty and nothing
// is counted, yet the reading is still emitted. The emit comes after the lock is released, so a
// slow host doesn't hold up the commands.
ReadingSink tuner_reading_sink(std::shared_ptr<TunerHost> host, std::shared_ptr<HeardClock> clock, SteadyClock now) {
  return [host = std::move(host), clock = std::move(clock), now = std::move(now)](bool heard, float hz) {
    {
      std::lock_guard lock(clock->mutex);
      if (clock->heard_total) {
        if (heard && !clock->heard_since) {
          clock->heard_since = now();
        } else if (!heard && clock->heard_since) {
          *clock->heard_total += now() - *clock->heard_since;
          clock->heard_since.reset();
        }
      }
    }
    host->emit(kTunerReadingEvent, tuner_reading_json(heard, hz));
  };
}

namespace {
SteadyClock or_steady(SteadyClock c) { return c ? std::move(c) : SteadyClock(&steady_clock::now); }
}  // namespace

// Members are initialised in the order the class declares them. host_, clock_ and heard_clock_
// must stay declared before input_, whose sink copies them.
Tuner::Tuner(Options options)
    : host_(std::move(options.host)),
      consent_(options.consent ? std::move(options.consent) : std::make_shared<SystemMicrophoneConsent>()),
      settings_path_(std::move(options.settings_path)),
      clock_(or_steady(std::move(options.clock))),
      question_timeout_(options.question_timeout),
      heard_clock_(std::make_shared<HeardClock>()),
      input_(std::move(options.backend), tuner_reading_sink(host_, heard_clock_, clock_), clock_),
      saved_choice_(std::move(options.saved_choice)) {}

Tuner::~Tuner() = default;

// The flag remembers a wake-up that comes while the thread is busy in a pass; a bare notify would
// be lost then.
void Tuner::wake() {
  {
    std::lock_guard lock(wake_mutex_);
    wake_flag_ = true;
  }
  wake_cv_.notify_all();
}

bool Tuner::session_open() {
  std::lock_guard lock(shared_mutex_);
  return session_open_;
}

std::optional<InputDevice> Tuner::saved_choice() {
  std::lock_guard lock(shared_mutex_);
  return saved_choice_;
}

// The caller must hold shared_mutex_. It isn't recursive, so this reads saved_choice_ directly
// rather than through saved_choice().
TunerState Tuner::read_state_locked() {
  return build_tuner_state(consent_->microphone_access(), input_device_list(input_.backend()), saved_choice_,
                           input_.status());
}

TunerState Tuner::read_state() {
  std::lock_guard lock(shared_mutex_);
  return read_state_locked();
}

// session_lock_ keeps a start and a report from interleaving. A zero heard_total, as opposed to
// none, is what lets the sink begin counting.
TunerState Tuner::start() {
  std::lock_guard session(session_lock_);
  {
    std::lock_guard lock(heard_clock_->mutex);
    heard_clock_->heard_since.reset();
    heard_clock_->heard_total = steady_clock::duration::zero();
  }
  {
    std::lock_guard lock(shared_mutex_);
    session_open_ = true;
    mic_warned_ = false;
  }
  wake();
  return read_state();
}

Result<TunerState> Tuner::choose_input(const std::optional<std::string>& id) {
  {
    std::lock_guard lock(shared_mutex_);
    std::optional<InputDevice> choice;
    if (id) {
      // An unknown id returns before anything is written, stored or woken.
      for (InputDevice& d : input_device_list(input_.backend()))
        if (d.id == *id) choice = std::move(d);
      if (!choice) return err(kNoSuchInput);
    }
    // A file that cannot be written is no error: the choice holds for this run.
    if (settings_path_) (void)write_saved_input(*settings_path_, SavedInput{choice});
    saved_choice_ = std::move(choice);
  }
  wake();
  return read_state();
}

void Tuner::report_session() {
  std::lock_guard session(session_lock_);
  if (!session_open()) return;
  // Taken before the session closes and the thread is woken, because the next pass may stop
  // listening and change the status being reported.
  const TunerState state = read_state();
  std::uint64_t seconds = 0;
  {
    std::lock_guard lock(heard_clock_->mutex);
    steady_clock::duration total = heard_clock_->heard_total.value_or(steady_clock::duration::zero());
    // Emptying the total stops the sink from counting. A pitch still sounding is added up to now,
    // so 5 s stored plus 2 s running reports 7.
    heard_clock_->heard_total.reset();
    if (heard_clock_->heard_since) total += clock_() - *heard_clock_->heard_since;
    heard_clock_->heard_since.reset();
    seconds = rounded_seconds(total);
  }
  {
    std::lock_guard lock(shared_mutex_);
    session_open_ = false;
  }
  wake();
  host_->record_usage(kTunedUsageEvent, tuned_properties(state, seconds));
}

Status Tuner::open_settings() { return host_->open_microphone_settings(); }

// Blocks until the main thread answers or question_timeout_ runs out; no answer counts as not
// shown. Call it without shared_mutex_, or a main thread waiting for that mutex could not answer.
bool Tuner::ask_shown() {
  struct Answer {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<bool> shown;
  };
  auto answer = std::make_shared<Answer>();
  // The task keeps the answer alive: it may run after the question was given up.
  host_->post_main([answer, host = host_] {
    const bool shown = host->main_window_shown();
    {
      std::lock_guard lock(answer->mutex);
      answer->shown = shown;
    }
    answer->cv.notify_all();
  });
  std::unique_lock lock(answer->mutex);
  answer->cv.wait_for(lock, question_timeout_, [&] { return answer->shown.has_value(); });
  return answer->shown.value_or(false);
}

// Several wake-ups before a pass merge into one. A wake-up that lands after the session was read
// still sets the flag, so a stale value can't cause a long sleep. A spurious return costs only an
// extra pass.
void Tuner::wait() {
  const bool open = session_open();
  std::unique_lock lock(wake_mutex_);
  if (!wake_flag_) {
    if (open)
      wake_cv_.wait_for(lock, kPassInterval);
    else
      wake_cv_.wait(lock);
  }
  wake_flag_ = false;
}

// The window question comes before the lock and the host calls after it, so commands wait for
// neither. Log records and the state are collected under the lock, which keeps them consistent
// with one another.
void Tuner::pass() {
  using Kind = InputEvent::Kind;
  using Level = audio_io::LogLevel;
  const MicrophoneAccess access = consent_->microphone_access();
  const bool shown = ask_shown();

  std::vector<std::pair<Level, std::string>> records;
  std::optional<TunerState> to_send;
  {
    std::lock_guard lock(shared_mutex_);
    // Listening needs all three at once, so hiding the window closes the input while the session
    // stays open.
    const bool listen = shown && session_open_ && access == MicrophoneAccess::Allowed;
    std::optional<std::string> chosen_id;
    if (saved_choice_) chosen_id = saved_choice_->id;
    const std::vector<InputEvent> events = input_.reconcile(listen, chosen_id);
    for (const InputEvent& e : events) {
      switch (e.kind) {
        case Kind::ListeningOn: records.emplace_back(Level::Info, "audio input: listening on " + e.device.name); break;
        case Kind::ListeningEnded:
          records.emplace_back(Level::Info, "audio input: listening ended on " + e.device.name);
          break;
        case Kind::Lost: records.emplace_back(Level::Warn, "audio input lost: " + e.device.name); break;
        case Kind::ListeningAnew:
          records.emplace_back(Level::Info, "audio input: listening anew on " + e.device.name);
          break;
        case Kind::CouldNotOpen:
          records.emplace_back(Level::Error, "audio input " + e.device.name + " could not be opened: " + e.error);
          break;
      }
    }
    // Warns only when an input was newly opened and it isn't the chosen one, not on each pass that
    // stays on the substitute.
    if (saved_choice_) {
      for (const InputEvent& e : events)
        if (e.kind == Kind::ListeningOn && e.device.id != saved_choice_->id)
          records.emplace_back(Level::Warn, "the chosen input " + saved_choice_->name + " is not connected");
    }
    // Logged once per session; start() clears the flag.
    if (access == MicrophoneAccess::Denied && session_open_ && !mic_warned_) {
      mic_warned_ = true;
      records.emplace_back(Level::Error, "the microphone is not allowed: the Tuner hears nothing");
    }
    TunerState state = build_tuner_state(access, input_.devices(), saved_choice_, input_.status());
    // The first pass has no earlier state to compare with, so it sends one.
    if (!last_state_ || !(*last_state_ == state)) {
      last_state_ = state;
      to_send = std::move(state);
    }
  }
  for (const auto& [level, text] : records) host_->log(level, text);
  if (to_send) host_->emit(kTunerStateEvent, tuner_state_json(*to_send));
}

void Tuner::run(std::stop_token stop) {
  // Without this callback a stop request would not end the untimed wait of a closed session. The
  // second check below keeps that wake-up from running another pass.
  std::stop_callback on_stop(stop, [this] { wake(); });
  while (!stop.stop_requested()) {
    wait();
    if (stop.stop_requested()) break;
    pass();
  }
}

}  // namespace quav::tuner
