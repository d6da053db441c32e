/*
 * Picks and opens the audio backend, and gives render threads their clock and their priority. A
 * backend name comes from the caller, else from the environment, else it is PulseAudio; the null
 * backend is handed out already furnished with one default output and one default input. Raising
 * the priority works on the calling thread and shares two pieces of state between all streams: a
 * switch that makes every request fail, and the last priority logged, so that stream after stream
 * does not repeat the same line.
 */
#include "engine/audio_io/device.hpp"

#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "engine/audio_io/null_backend.hpp"
#include "engine/audio_io/pulse_backend.hpp"

namespace quav::audio_io {

std::string_view sample_format_name(SampleFormat f) {
  switch (f) {
    case SampleFormat::I8: return "i8";
    case SampleFormat::I16: return "i16";
    case SampleFormat::I24: return "i24";
    case SampleFormat::I32: return "i32";
    case SampleFormat::I64: return "i64";
    case SampleFormat::U8: return "u8";
    case SampleFormat::U16: return "u16";
    case SampleFormat::U24: return "u24";
    case SampleFormat::U32: return "u32";
    case SampleFormat::U64: return "u64";
    case SampleFormat::F32: return "f32";
    case SampleFormat::F64: return "f64";
    case SampleFormat::DsdU8: return "dsdu8";
    case SampleFormat::DsdU16: return "dsdu16";
    case SampleFormat::DsdU32: return "dsdu32";
  }
  return "unknown";
}

// The null backend sleeps on this same clock, so a value from here can serve as an absolute
// wake-up time there. 2 s and 5 ns give 2'000'000'005.
std::int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

namespace {
// Atomic because render threads read it without taking the mutex.
std::atomic<bool> g_refuse_priority{false};
std::mutex g_priority_mutex;
// Guarded by g_priority_mutex. Empty means nothing has been logged yet, which differs from every
// key, so the next raise with a log function writes its line.
std::optional<std::pair<PriorityKind, int>> g_logged_priority;

// What a desktop user without RealtimeKit meets: every request refused.
class RefusingPrioritySystem : public PrioritySystem {
 public:
  int max_fifo_priority() override { return 99; }
  int set_fifo(int) override { return EPERM; }
  int set_nice(int) override { return EPERM; }
  std::uint64_t thread_id() override { return 0; }
  int cap_rttime(std::int64_t) override { return EPERM; }
  Result<RealtimeKitLimits> rtkit_limits() override { return err("refused for a test"); }
  Status rtkit_make_realtime(std::uint64_t, std::uint32_t) override { return err("refused for a test"); }
  Status rtkit_make_high_priority(std::uint64_t, std::int32_t) override { return err("refused for a test"); }
};
}  // namespace

void refuse_render_priority_for_tests(bool refuse) {
  g_refuse_priority = refuse;
  std::lock_guard lock(g_priority_mutex);
  // Forgetting the last line makes the next raise log again, even if it gets the same priority as
  // before.
  g_logged_priority.reset();
}

RenderPriority raise_render_priority(const LogFn& log) {
  RefusingPrioritySystem refusing;
  RenderPriority p = raise_priority(g_refuse_priority.load() ? refusing : process_priority_system());
  // A line when the priority differs from the last one told, not one for every stream start;
  // ordinary priority still plays and is never a stream error.
  std::lock_guard lock(g_priority_mutex);
  const std::pair<PriorityKind, int> key{p.kind, p.level};
  // The key is stored only when there is a log function, so a silent caller does not use up the
  // line for a later one. The log runs with the mutex held and must not call back into this
  // function.
  if (g_logged_priority != key && log) {
    g_logged_priority = key;
    log(LogLevel::Info, p.line);
  }
  return p;
}

Result<std::unique_ptr<Backend>> open_backend(const BackendChoice& choice) {
  std::string name = choice.name;
  if (name.empty()) {
    const char* env = std::getenv("QUAV_AUDIO_BACKEND");
    // A variable that is set but empty counts as unset.
    name = env && *env ? env : "pulse";
  }
  if (name == "null") {
    auto b = std::make_unique<NullBackend>(NullBackend::Options{true, choice.log});
    NullDevice d;
    d.info = DeviceInfo{"null:default", "Null output", true, false};
    b->add_device(std::move(d));
    b->set_default("null:default");
    // Headless runs hear what $QUAV_NULL_INPUT names; silence when it names nothing usable.
    NullDevice input;
    input.info = DeviceInfo{"null:input", "Null input", false, true};
    const char* heard = std::getenv("QUAV_NULL_INPUT");
    // An unset variable becomes empty text, which yields an empty signal and no warning. Text that
    // fails to parse costs only the signal: the input is still added and can be opened.
    auto signal = signal_from_text(heard ? heard : "");
    if (signal.ok())
      input.signal = std::move(signal.value());
    else if (choice.log)
      choice.log(LogLevel::Warn, "the null input stays silent: " + signal.error());
    b->add_device(std::move(input));
    b->set_default_input("null:input");
    return std::unique_ptr<Backend>(std::move(b));
  }
  if (name == "pulse") {
    auto b = PulseBackend::connect(choice.log);
    // The fixed text comes first and the backend's own reason after it.
    if (!b.ok()) return err(std::string(kNoAudioServer) + ": " + b.error());
    return std::unique_ptr<Backend>(std::move(b.value()));
  }
  return err("unknown audio backend \"" + name + "\"");
}

}  // namespace quav::audio_io
