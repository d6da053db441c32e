#include "app/usage/usage.hpp"

#include <cmath>
#include <limits>

#include "base/clock.hpp"
#include "base/uuid.hpp"
#include "shell/log.hpp"
#include "usage/records.hpp"

namespace quav::app {

void track_usage(Usage& usage, Sharing& sharing, std::string name, nlohmann::ordered_json props) {
  try {
    if (usage.off.load()) return;
    if (!sharing_snapshot(sharing).usage_statistics) return;
    UsageSender send;
    {
      auto g = usage.sender.lock();
      if (g.poisoned() || !*g) return;
      send = *g;
    }
    const std::uint64_t ms = now_unix_ms();
    UsageEvent e{usage::new_event_id(ms, usage::random_hex()),
                 usage::event_time_text(ms),
                 std::move(name),
                 props.is_object() ? std::move(props) : nlohmann::ordered_json::object(),
                 usage.run_id,
                 std::nullopt};
    send(std::move(e));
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
    if (send && send(UsageClear{})) return;
  } catch (...) {
    // A queue that cannot take the request leaves the folder to us.
  }
  if (!usage.waiting_folder) return;
  std::error_code ec;
  std::filesystem::remove_all(*usage.waiting_folder, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    shell::log_warn("quavelin_lib::usage", "the waiting usage events could not be removed: " + ec.message());
}

std::uint64_t rounded_seconds(std::uint64_t nanos) { return (nanos + 500'000'000ULL) / 1'000'000'000ULL; }

void report_screen_time(Usage& usage, Sharing& sharing, ScreenChange change) {
  std::optional<std::pair<std::string, std::uint64_t>> record;
  {
    auto g = usage.screen.lock();
    if (g.poisoned()) return;
    const std::uint64_t now = monotonic_ns();
    auto elapsed = [&]() -> std::uint64_t {
      return g->running_since_ns && now > *g->running_since_ns ? rounded_seconds(now - *g->running_since_ns) : 0;
    };
    switch (change) {
      case ScreenChange::Exit:
        if (g->screen) record.emplace(*g->screen, elapsed());
        g->screen.reset();
        g->running_since_ns.reset();
        break;
      case ScreenChange::FocusLost:
        if (g->running_since_ns) {
          if (g->screen) record.emplace(*g->screen, elapsed());
          g->running_since_ns.reset();
        }
        break;
      case ScreenChange::FocusGained:
        if (!g->running_since_ns) g->running_since_ns = now;
        break;
    }
  }
  if (record) {
    nlohmann::ordered_json props = nlohmann::ordered_json::object();
    props["screen"] = record->first;
    props["seconds"] = record->second;
    track_usage(usage, sharing, "screen", std::move(props));
  }
}

std::optional<WindowSize> main_window_logical_size(shell::Host& host) {
  auto size = host.inner_size(shell::kMainWindow);
  auto scale = host.scale_factor(shell::kMainWindow);
  if (!size || !scale || !(*scale > 0)) return std::nullopt;
  auto side = [&](std::uint32_t physical) -> std::uint32_t {
    double v = std::floor(static_cast<double>(physical) / *scale + 0.5);
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
  };
  return WindowSize{side(size->width), side(size->height)};
}

}  // namespace quav::app
