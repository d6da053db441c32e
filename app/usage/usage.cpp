/*
 * Records usage events and screen times and hands them to the queue thread. Events come in through
 * record_usage_event, which checks them against the catalogue, or track_usage, which does not;
 * both test the off flag and the consent before enqueue_usage_event adds the id, time and run id.
 * The screen timer is a plain state machine that takes the time as an argument, and
 * report_screen_time feeds it the clock and turns finished stretches into events. Each part of the
 * shared state has its own lock, held briefly and released before anything is sent.
 */
#include "app/usage/usage.hpp"

#include <cmath>
#include <limits>

#include "base/clock.hpp"
#include "base/uuid.hpp"
#include "library/catalogues.hpp"
#include "shell/log.hpp"
#include "usage/records.hpp"
#include "usage/redaction.hpp"

namespace quav::app {

namespace {

constexpr const char* kUsageTarget = "quavelin_lib::usage";

}  // namespace

void log_usage_line(usage::LogLevel level, std::string_view target, std::string_view message) {
  switch (level) {
    case usage::LogLevel::Info: return shell::log_info(target, message);
    case usage::LogLevel::Warn: return shell::log_warn(target, message);
    case usage::LogLevel::Error: return shell::log_error(target, message);
  }
}

// Initialisation of a local static is thread-safe and happens once, so any problem the loading
// logs is logged once as well.
const usage::UsageCatalogue& usage_catalogue() {
  static const usage::UsageCatalogue catalogue =
      usage::load_catalogue(usage::catalogue_document(), library::is_known_scale, log_usage_line);
  return catalogue;
}

// Does not check consent itself; its callers have to do that first.
void enqueue_usage_event(Usage& usage, std::string name, nlohmann::ordered_json props,
                         std::optional<std::string> screen) {
  try {
    UsageSender send;
    {
      auto g = usage.sender.lock();
      if (g.poisoned() || !*g) return;
      // The sender is copied so that it is called outside the lock. An empty one means no queue is
      // running, and the event is dropped.
      send = *g;
    }
    std::string run;
    {
      auto g = usage.run_id.lock();
      if (g.poisoned()) return;
      run = *g;
    }
    // One clock reading serves both the event id and the time text, so the two agree.
    const std::uint64_t ms = now_unix_ms();
    send(UsageEvent{usage::new_event_id(ms, usage::random_hex()), usage::event_time_text(ms), std::move(name),
                    std::move(props), std::move(run), std::move(screen)});
  } catch (...) {
    // Usage recording never fails its caller.
  }
}

void track_usage(Usage& usage, Sharing& sharing, std::string name, nlohmann::ordered_json props) {
  if (usage.off.load()) return;
  if (!sharing_snapshot(sharing).usage_statistics) return;
  enqueue_usage_event(usage, std::move(name), props.is_object() ? std::move(props) : nlohmann::ordered_json::object(),
                      std::nullopt);
}

void record_usage_event(Usage& usage, Sharing& sharing, std::string_view name, nlohmann::ordered_json props,
                        std::optional<std::string> screen) {
  if (usage.off.load()) return;
  if (!sharing_snapshot(sharing).usage_statistics) return;
  try {
    // The result is either a refusal or the checked properties, and it is the checked ones that
    // are queued, not those passed in.
    auto checked = usage::check_usage_event(usage_catalogue(), name, props, screen, usage::shared_personal_words());
    if (auto* refusal = std::get_if<usage::UsageRefusal>(&checked)) {
      shell::log_warn(kUsageTarget, "a usage event was refused: " + refusal->text());
      return;
    }
    enqueue_usage_event(usage, std::string(name), std::move(std::get<nlohmann::ordered_json>(checked)),
                        std::move(screen));
  } catch (...) {
    // Usage recording never fails its caller.
  }
}

void remove_waiting_usage_events(Usage& usage) {
  UsageSender send;
  {
    auto g = usage.sender.lock();
    if (!g.poisoned()) send = *g;
  }
  try {
    // A true result means the queue has taken over the clearing. A missing sender, a false result
    // or an exception falls through to deleting the folder here.
    if (send && send(UsageClear{})) return;
  } catch (...) {
    // A queue that cannot take the request leaves the folder to us.
  }
  if (!usage.waiting_folder) return;
  std::error_code ec;
  std::filesystem::remove_all(*usage.waiting_folder, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    shell::log_warn(kUsageTarget, "the waiting usage events could not be removed: " + ec.message());
}

// Adding half a second before the division rounds to nearest: 1,499,999,999 ns gives 1 and
// 1,500,000,000 ns gives 2.
std::uint64_t rounded_seconds(std::uint64_t nanos) { return (nanos + 500'000'000ULL) / 1'000'000'000ULL; }

// Time counts only while a screen is set and the timer is running. If the timer has run since 4 s
// and another screen is shown at 10 s, the earlier screen is returned with 6 seconds and the new
// one counts from 10 s.
std::optional<std::pair<std::string, std::uint64_t>> step_screen_timer(ScreenClock& t, ScreenChange change,
                                                                       std::string_view shown, std::uint64_t now) {
  auto ended = [&]() -> std::optional<std::pair<std::string, std::uint64_t>> {
    if (!t.screen || !t.running_since_ns) return std::nullopt;
    // The comparison keeps the unsigned subtraction from wrapping when the clock reading is not
    // past the start.
    return std::pair{*t.screen, now > *t.running_since_ns ? rounded_seconds(now - *t.running_since_ns) : 0};
  };
  switch (change) {
    case ScreenChange::Show: {
      // Showing the current screen again must not cut its stretch in two.
      if (t.screen && *t.screen == shown) return std::nullopt;
      auto left = ended();
      t.screen = std::string(shown);
      // A paused timer stays paused: the new screen is noted, but counts only once focus returns.
      if (t.running_since_ns) t.running_since_ns = now;
      return left;
    }
    case ScreenChange::FocusLost: {
      auto left = ended();
      // The screen is kept, so regaining focus resumes counting for it.
      t.running_since_ns.reset();
      return left;
    }
    case ScreenChange::FocusGained:
      // A repeated focus gain keeps the first start, so no time is lost.
      if (!t.running_since_ns) t.running_since_ns = now;
      return std::nullopt;
    case ScreenChange::Restart:
      if (t.running_since_ns) t.running_since_ns = now;
      return std::nullopt;
    case ScreenChange::Exit: {
      auto left = ended();
      // With the screen cleared, a second exit reports nothing.
      t.screen.reset();
      return left;
    }
  }
  return std::nullopt;
}

// The event is recorded after the timer's lock is released. A stretch that rounds to 0 seconds is
// still sent.
void report_screen_time(Usage& usage, Sharing& sharing, ScreenChange change, std::string_view shown) {
  std::optional<std::pair<std::string, std::uint64_t>> left;
  {
    auto g = usage.screen.lock();
    if (g.poisoned()) return;
    left = step_screen_timer(*g, change, shown, monotonic_ns());
  }
  if (!left) return;
  nlohmann::ordered_json props = nlohmann::ordered_json::object();
  props["screen"] = left->first;
  props["seconds"] = left->second;
  track_usage(usage, sharing, "screen", std::move(props));
}

std::optional<std::string> current_screen(Usage& usage) {
  auto g = usage.screen.lock();
  if (g.poisoned()) return std::nullopt;
  return g->screen;
}

// The session start and the screen timer share one clock reading. A poisoned lock skips only its
// own part.
void restart_usage_run(Usage& usage) {
  const std::string run = usage::uuid_v7_now();
  const std::uint64_t now = monotonic_ns();
  if (auto g = usage.run_id.lock(); !g.poisoned()) *g = run;
  if (auto g = usage.started_ns.lock(); !g.poisoned()) *g = now;
  if (auto g = usage.screen.lock(); !g.poisoned()) step_screen_timer(*g, ScreenChange::Restart, {}, now);
}

std::optional<WindowSize> main_window_logical_size(shell::Host& host) {
  auto size = host.inner_size(shell::kMainWindow);
  auto scale = host.scale_factor(shell::kMainWindow);
  // Written as a negated comparison so that a NaN scale is refused along with zero and negative
  // ones.
  if (!size || !scale || !(*scale > 0)) return std::nullopt;
  // At a scale of 1.5, 2880 physical pixels give 1920; at 2, 1001 give 501. The upper limit is
  // applied before the cast, because converting an out-of-range double to an integer is undefined.
  auto side = [&](std::uint32_t physical) -> std::uint32_t {
    double v = std::floor(static_cast<double>(physical) / *scale + 0.5);
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
  };
  return WindowSize{side(size->width), side(size->height)};
}

}  // namespace quav::app
