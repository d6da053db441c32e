// The commands short enough for the dispatcher to handle itself, and the small arms that read or
// reset one piece of shared state.
#include <bit>

#include "app/audio.hpp"
#include "app/dispatch.hpp"
#include "app/error_report.hpp"
#include "app/features.hpp"
#include "app/lib.hpp"
#include "app/library.hpp"
#include "app/library_args.hpp"
#include "app/report.hpp"
#include "app/sharing.hpp"
#include "app/sounds.hpp"
#include "app/updates.hpp"
#include "base/clock.hpp"
#include "shell/log.hpp"

namespace quav::app {

namespace {

// Commands without arguments come through here. When the Audio state is absent the function
// returns before anything is pushed; otherwise the request gets the push's own status, so a
// missing output or a full queue reaches the caller as that error.
void send_engine(App& app, Request& request, AudioCommand command) {
  auto audio = take_state<Audio>(app, request, "state");
  if (!audio) return;
  request.resolve_status(send_engine_command(*audio, command));
}

// The shared sequence of the library statements: lock, refuse a poisoned lock or a library that
// failed to open, run, unlock, then announce the change whatever the statement's outcome.
template <class F>
void run_library_statement(App& app, Request& request, const std::shared_ptr<LibraryState>& state, F&& statement) {
  // Declared outside the block so the outcome outlives the guard: the lock is released at the
  // closing brace, and both the event and the answer go out without the library held.
  Status result;
  {
    auto g = state->library.lock();
    // This return and the next leave before the emit, so no change is announced when the statement
    // never ran.
    if (g.poisoned()) return request.fail(kPoisonedLockText);
    if (auto* text = std::get_if<std::string>(&*g)) return request.fail(*text);
    // The text alternative was ruled out just above, which is what makes this get valid; keep the
    // two in this order.
    result = statement(*std::get<std::unique_ptr<LibraryBackend>>(*g));
  }
  app.emit("library-changed", nullptr);
  request.resolve_status(result);
}

}  // namespace

void handlers::platform(App&, Request& request, const Command&) { request.resolve("linux"); }

void handlers::features(App& app, Request& request, const Command&) {
  auto features = take_state<Features>(app, request, "features");
  if (!features) return;
  // Made an array explicitly so that an empty set of names answers [] and not null.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& name : features->names) list.push_back(name);
  request.resolve(std::move(list));
}

// Wall-clock milliseconds since the Unix epoch, with the fraction kept: 12 s and 345600000 ns
// become 12.3456 s, then 12345.6. The system clock can be set, so successive answers may step
// backwards.
void handlers::engine_now_ms(App&, Request& request, const Command&) {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  // A clock set before 1970 answers 0 instead of a negative time.
  if (ts.tv_sec < 0) return request.resolve(0.0);
  const double seconds = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  request.resolve(seconds * 1000.0);
}

void handlers::metronome_stop(App& app, Request& request, const Command&) {
  send_engine(app, request, AudioCommand{.kind = kMetronomeStop});
}

void handlers::engine_clear_loop(App& app, Request& request, const Command&) {
  send_engine(app, request, AudioCommand{.kind = kClearLoop});
}

void handlers::engine_set_click_gain(App& app, Request& request, const Command&) {
  auto audio = take_state<Audio>(app, request, "state");
  if (!audio) return;
  const Args args = request.args();
  QUAV_ARG(gain, request, args.f32("gain"));
  // The gain travels as its raw float bits in the integer field, not as a converted number: 0.5 is
  // sent as 0x3F000000, where a plain cast to an integer would send 0.
  request.resolve_status(send_engine_command(*audio, AudioCommand{.kind = kSetClickGain, .word = std::bit_cast<std::uint32_t>(gain)}));
}

void handlers::library_set_tab_favorite(App& app, Request& request, const Command&) {
  auto state = take_state<LibraryState>(app, request, "state");
  if (!state) return;
  const Args args = request.args();
  QUAV_ARG(id, request, args.text("id"));
  QUAV_ARG(favorite, request, args.boolean("favorite"));
  // Capturing by reference is sound because the statement runs before run_library_statement
  // returns; it must not be stored or deferred.
  run_library_statement(app, request, state, [&](LibraryBackend& l) { return l.set_tab_favorite(id, favorite); });
}

void handlers::library_mark_preset_played(App& app, Request& request, const Command&) {
  auto state = take_state<LibraryState>(app, request, "state");
  if (!state) return;
  const Args args = request.args();
  QUAV_ARG(id, request, args.text("id"));
  // The clock is read inside the statement, once the lock is held, so the stamp tells when the
  // write runs and not when the request began to wait.
  run_library_statement(app, request, state, [&](LibraryBackend& l) { return l.mark_preset_played(id, now_unix_ms()); });
}

void handlers::library_clear_progress(App& app, Request& request, const Command&) {
  auto state = take_state<LibraryState>(app, request, "state");
  if (!state) return;
  const Args args = request.args();
  QUAV_ARG(id, request, args.text("id"));
  run_library_statement(app, request, state, [&](LibraryBackend& l) { return l.clear_progress(id); });
}

void handlers::library_set_exercise_practice(App& app, Request& request, const Command&) {
  auto state = take_state<LibraryState>(app, request, "state");
  if (!state) return;
  const Args args = request.args();
  QUAV_ARG(id, request, args.text("id"));
  // Arguments are read before the lock is taken, so the library is held only for the statement
  // itself.
  QUAV_ARG(practice, request, read_exercise_practice_arg(args, "practice"));
  run_library_statement(app, request, state, [&](LibraryBackend& l) { return l.set_exercise_practice(id, practice); });
}

void handlers::library_set_exercise_current_bpm(App& app, Request& request, const Command&) {
  auto state = take_state<LibraryState>(app, request, "state");
  if (!state) return;
  const Args args = request.args();
  QUAV_ARG(id, request, args.text("id"));
  QUAV_ARG(bpm, request, args.u32("bpm"));
  run_library_statement(app, request, state, [&](LibraryBackend& l) { return l.set_exercise_current_bpm(id, bpm); });
}

void handlers::update_state(App& app, Request& request, const Command&) {
  auto updates = take_state<Updates>(app, request, "updates");
  if (!updates) return;
  request.resolve(update_state_json(current_update_state(*updates)));
}

void handlers::check_for_updates(App& app, Request& request, const Command&) {
  // Looked up only for its presence: without the state the call ends here, before the answer
  // below.
  if (!take_state<Updates>(app, request, "updates")) return;
  // There is no update check in this build; reporting "checking" would promise one.
  request.fail(kNoUpdater);
}

void handlers::restart_to_update(App& app, Request& request, const Command&) {
  auto updates = take_state<Updates>(app, request, "updates");
  if (!updates) return;
  // In any other state nothing is restarted and the request still resolves as a success.
  if (current_update_state(*updates).kind == UpdateState::Kind::Installed) {
    shell::log_info("quavelin_lib::updates", "Restarting to update");
    // Set before the exit is requested, so code running during the exit already finds it.
    updates->install_at_exit.store(true);
    if (!app.host().request_exit(0)) {
      // The loop will not deliver its exit: close the run here so the kept update still installs.
      shell::log_error("quavelin_lib::updates", "the event loop could not be asked to exit; ending the run here");
      // Answered first, because end_process normally does not come back; the exit sequence then
      // has to finish before the process ends.
      request.resolve();
      run_exit_sequence(app);
      app.services().end_process(0);
      // Reached when end_process is a replacement that only records the call; without this return
      // the request would be resolved a second time below.
      return;
    }
  }
  request.resolve();
}

void handlers::crash_pending(App& app, Request& request, const Command&) {
  auto pending = take_state<PendingCrash>(app, request, "pending");
  if (!pending) return;
  auto crash = read_pending_crash(*pending);
  // Null stands both for no crash and for a poisoned lock. Reading leaves the record in place, so
  // it is reported again until crash_dismiss clears it.
  request.resolve(crash ? pending_crash_json(*crash) : nlohmann::ordered_json(nullptr));
}

void handlers::crash_dismiss(App& app, Request& request, const Command&) {
  auto pending = take_state<PendingCrash>(app, request, "pending");
  if (!pending) return;
  clear_pending_crash(*pending);
  request.resolve();
}

void handlers::sharing_state(App& app, Request& request, const Command&) {
  auto sharing = take_state<Sharing>(app, request, "sharing");
  if (!sharing) return;
  request.resolve(sharing_state_json(sharing_snapshot(*sharing)));
}

void handlers::beats_kit_pack(App& app, Request& request, const Command&) {
  auto sounds = take_state<Sounds>(app, request, "sounds");
  if (!sounds) return;
  // The guard lives to the end of the handler, so the value cannot change between the test and the
  // copy into the answer.
  auto g = sounds->beats_kit.lock();
  request.resolve(*g ? nlohmann::ordered_json(**g) : nlohmann::ordered_json(nullptr));
}

void handlers::tab_text_encoding(App&, Request& request, const Command&) {
  if (request.body.kind != shell::CommandBody::Kind::Bytes) return request.fail("the sample is not raw bytes");
  request.fail("not available in this build");
}

// ---- small helpers of the states above ----

std::optional<PendingCrashValue> read_pending_crash(PendingCrash& pending) {
  // The value is returned as a copy, so the caller builds its JSON with the lock already released.
  auto g = pending.crash.lock();
  if (g.poisoned()) return std::nullopt;
  return *g;
}

void clear_pending_crash(PendingCrash& pending) {
  auto g = pending.crash.lock();
  // A poisoned record stays untouched; read_pending_crash hides it in that case, so the caller
  // sees no crash either way.
  if (g.poisoned()) return;
  g->reset();
}

// Both keys are present in every answer: a crash without a panic gives {"panic": null, "macos":
// null}, so a reader can test the values without checking for the keys.
nlohmann::ordered_json pending_crash_json(const PendingCrashValue& crash) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  if (crash.panic) {
    nlohmann::ordered_json p = nlohmann::ordered_json::object();
    p["message"] = crash.panic->message;
    p["location"] = crash.panic->location;
    p["thread"] = crash.panic->thread;
    o["panic"] = std::move(p);
  } else {
    o["panic"] = nullptr;
  }
  o["macos"] = nullptr;
  return o;
}

void set_report_audio(Reports& reports, std::string description) {
  // The poisoned mark is not checked here: the whole text is replaced, so nothing of an
  // interrupted earlier write remains.
  auto g = reports.audio.lock();
  *g = std::move(description);
}

}  // namespace quav::app
