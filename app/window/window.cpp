/*
 * Brings the window forward for a second start, tracks its size and focus for usage, and saves its
 * state after moves and resizes settle. Window events reach the saver through SaveSignal, whose
 * mutex guards the message count and closed flag shared with the saver thread. That thread never
 * saves by itself: it posts the work to the main thread.
 */
#include "app/window/window.hpp"

#include "app/app.hpp"
#include "app/library/opened_files.hpp"
#include "app/usage/sharing.hpp"
#include "app/usage/usage.hpp"

namespace quav::app {

// The window is raised here because a start without usable files makes open_files return early.
// Unminimizing comes first, then showing and focusing.
void on_second_instance(App& app, const std::vector<std::string>& arguments, const std::string& cwd) {
  auto& host = app.host();
  if (host.window_exists(shell::kMainWindow)) {
    (void)host.unminimize(shell::kMainWindow);
    (void)host.show(shell::kMainWindow);
    (void)host.set_focus(shell::kMainWindow);
  }
  open_files(app, paths_from_arguments(arguments, cwd));
}

// ---- window state ----

void SaveSignal::send() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    ++pending_;
  }
  cv_.notify_one();
}

void SaveSignal::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool SaveSignal::wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return pending_ > 0 || closed_; });
  if (pending_ == 0) return false;
  // Clears the whole count, so a burst of messages wakes the loop as one.
  pending_ = 0;
  return true;
}

bool SaveSignal::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  // The predicate is checked once more at the deadline, so a message that arrives just then still
  // counts and prolongs the wait.
  if (!cv_.wait_until(lock, deadline, [&] { return pending_ > 0 || closed_; })) return false;
  if (pending_ == 0) return false;
  pending_ = 0;
  return true;
}

WindowStateSaver::WindowStateSaver(std::shared_ptr<SaveSignal> signal, std::thread thread)
    : signal_(std::move(signal)), thread_(std::move(thread)) {}

// The order matters: joining before closing would wait forever on an idle thread, and destroying a
// joinable std::thread would terminate the program.
WindowStateSaver::~WindowStateSaver() {
  signal_->close();
  if (thread_.joinable()) thread_.join();
}

void save_window_state_later(std::shared_ptr<SaveSignal> signal, shell::Host& host, std::chrono::milliseconds quiet) {
  while (signal->wait()) {
    // A close also ends this inner wait, so a change still settling is posted at once instead of
    // being dropped; the outer wait then returns false.
    while (signal->wait_until(std::chrono::steady_clock::now() + quiet)) {}
    host.post_main([&host] { (void)host.save_window_state(shell::kSavedStateFlags); });
  }
}

std::shared_ptr<WindowStateSaver> start_window_state_saver(shell::Host& host, std::chrono::milliseconds quiet) {
  // The lambda copies the pointer before it is moved into the saver, so both sides share one
  // signal.
  auto signal = std::make_shared<SaveSignal>();
  std::thread thread([signal, &host, quiet] { save_window_state_later(signal, host, quiet); });
  return std::make_shared<WindowStateSaver>(std::move(signal), std::move(thread));
}

void on_window_event(App& app, const shell::WindowEvent& event) {
  using Kind = shell::WindowEvent::Kind;
  switch (event.kind) {
    case Kind::CloseRequested: {
      if (event.label != shell::kMainWindow) return;
      auto usage = app.state<Usage>();
      if (!usage) return;
      if (auto size = main_window_logical_size(app.host())) {
        auto g = usage->window_size.lock();
        if (!g.poisoned()) *g = *size;
      }
      return;
    }
    case Kind::Focused: {
      if (event.label != shell::kMainWindow) return;
      auto usage = app.state<Usage>();
      auto sharing = app.state<Sharing>();
      if (!usage || !sharing) return;
      report_screen_time(*usage, *sharing, event.focused ? ScreenChange::FocusGained : ScreenChange::FocusLost);
      return;
    }
    // A resize updates the recorded size of the main window, then falls through so that it also
    // triggers a save like a move.
    case Kind::Resized:
      if (auto usage = app.state<Usage>(); usage && event.label == shell::kMainWindow)
        if (auto size = main_window_logical_size(app.host())) *usage->window_size.lock() = *size;
      [[fallthrough]];
    case Kind::Moved:
      if (auto saver = app.state<WindowStateSaver>()) saver->notify();
      return;
    default: return;
  }
}

}  // namespace quav::app
