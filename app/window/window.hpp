#pragma once
// The window's side of the application: a second start, the window-event handler, and the saver
// that keeps the window's place once it stops moving.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/guarded.hpp"
#include "shell/host.hpp"

namespace quav::app {

class App;

// What a second start hands over: its arguments (program first) and its current folder.
void on_second_instance(App& app, const std::vector<std::string>& arguments, const std::string& cwd);

// An unbounded channel of empty messages: only their arrival matters.
class SaveSignal {
 public:
  void send();
  void close();
  // Waits for a message; false once the channel is closed and drained.
  bool wait();
  // Waits for a message until the deadline; false at the deadline or on close.
  bool wait_until(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t pending_ = 0;
  bool closed_ = false;
};

// Holds the only sending end; dropping it closes the channel and ends the saver thread.
class WindowStateSaver {
 public:
  WindowStateSaver(std::shared_ptr<SaveSignal> signal, std::thread thread);
  ~WindowStateSaver();
  void notify() { signal_->send(); }

 private:
  std::shared_ptr<SaveSignal> signal_;
  std::thread thread_;
};

inline constexpr std::chrono::milliseconds kWindowStateQuiet{500};

// Body of the saver thread: one save, on the main thread, once `quiet` passes without a move or resize.
void save_window_state_later(std::shared_ptr<SaveSignal> signal, shell::Host& host,
                             std::chrono::milliseconds quiet = kWindowStateQuiet);
std::shared_ptr<WindowStateSaver> start_window_state_saver(shell::Host& host,
                                                           std::chrono::milliseconds quiet = kWindowStateQuiet);

void on_window_event(App& app, const shell::WindowEvent& event);

}  // namespace quav::app
