#pragma once
// An in-process Host for unit tests: records what the application asks of it (events, window
// changes, menu changes, dialogs), answers dialogs as scripted, and runs its event loop on the
// test's thread.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>

#include "shell/command_gate.hpp"
#include "shell/host.hpp"

namespace quav::shell {

class FakeHost : public Host {
 public:
  struct Emitted {
    std::string event;
    nlohmann::ordered_json payload;
  };

  // The state of one fake window.
  struct Window {
    WindowConfig config;
    bool visible = true;
    bool focused = false;
    bool minimized = false;
    bool maximized = false;
    bool fullscreen = false;
    bool menu_bar = true;
    bool browser_keys = true;
    PhysicalSize inner{800, 600};
    PhysicalPosition position{0, 0};
    double scale_factor = 1.0;
    bool fail_requests = false;  // every request to this window fails, as a broken window's would
  };

  struct MenuItemState {
    std::string text;
    bool enabled = true;
  };

  FakeHost();
  ~FakeHost() override;

  // ---- Host ----
  QUAV_HOST_OVERRIDES

  // ---- driving the fake ----
  // Runs the tasks posted to the main thread so far, and those they post, on the calling thread,
  // until none is left. Returns how many ran.
  std::size_t run_until_idle();
  // Calls the command handler as the page would (through the gate: held commands wait for
  // release_commands and the loop's next turn); the future holds the answer.
  std::future<Answer> invoke(std::string name, CommandBody body);
  std::future<Answer> invoke_json(std::string name, const nlohmann::ordered_json& args);
  // Delivers a window event to the handler (directly, on the calling thread).
  void fire_window_event(const WindowEvent& event);
  // The user closes the window: CloseRequested, then Destroyed; closing the last window asks the
  // loop to exit with status 0.
  void close_window(std::string_view label);
  // The user chooses a menu item.
  void choose_menu(const std::string& id);

  // Scripted dialog answers, used in order; without one, a dialog is cancelled.
  void script_open_dialog(std::optional<std::vector<std::filesystem::path>> answer);
  void script_message_dialog(bool answer);

  // Direct access to the recorded state (copies, taken under the lock).
  std::vector<Emitted> emitted() const;
  std::vector<Emitted> emitted_named(std::string_view event) const;
  void clear_emitted();
  // Waits until an event of that name has been emitted (counting those already recorded).
  std::optional<nlohmann::ordered_json> wait_for_event(std::string_view event, std::chrono::milliseconds timeout);
  // Every window request in order, as "show main", "set_focus main", "unminimize main", ...
  std::vector<std::string> window_requests() const;
  void clear_window_requests();
  std::optional<Window> window(std::string_view label) const;
  // Changes a window's state without any event, as the window manager would.
  void update_window(std::string_view label, const std::function<void(Window&)>& change);
  std::vector<Submenu> menu() const;
  std::optional<MenuItemState> menu_item(std::string_view id) const;
  std::vector<OpenDialogOptions> open_dialogs_shown() const;
  std::vector<MessageDialogOptions> message_dialogs_shown() const;
  std::vector<std::uint32_t> window_state_saves() const;
  void set_monitors(std::vector<Monitor> monitors);
  bool running() const;
  std::optional<int> exit_status() const;
  std::vector<RunEvent> run_events() const;
  // Starts loading the window's page again, as a reload of the page would (on this thread).
  void load_page(std::string_view label);

 private:
  enum class LoopState { NotStarted, Running, Stopping, Stopped };
  void request(std::string what, std::string_view label);
  Status window_change(std::string_view label, std::string what, const std::function<void(Window&)>& change);
  template <class T>
  std::optional<T> window_read(std::string_view label, T Window::*field) const;
  void send_run_event(RunEvent event);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  LoopState loop_ = LoopState::NotStarted;
  std::optional<int> exit_status_;
  std::vector<RunEvent> run_events_;

  CommandHandler command_handler_;
  CommandGate gate_;
  WindowEventHandler window_handler_;
  MenuEventHandler menu_handler_;
  RunEventHandler run_handler_;
  PageLoadHandler page_load_handler_;

  std::vector<Emitted> emitted_;
  std::condition_variable emitted_cv_;
  std::map<std::string, Window, std::less<>> windows_;
  std::vector<std::string> requests_;
  std::vector<Submenu> menu_;
  bool menu_set_ = false;
  std::map<std::string, MenuItemState, std::less<>> menu_items_;
  std::deque<std::optional<std::vector<std::filesystem::path>>> open_answers_;
  std::deque<bool> message_answers_;
  std::vector<OpenDialogOptions> open_shown_;
  std::vector<MessageDialogOptions> message_shown_;
  std::vector<std::uint32_t> state_saves_;
  std::vector<Monitor> monitors_;
};

}  // namespace quav::shell
