/*
 * An in-memory Host for tests: windows, menus, monitors and dialogs are plain records, and a task
 * queue plays the platform's main loop. Tasks enter through post_main and run either in run(),
 * which blocks until an exit is requested, or in run_until_idle(), which drains the queue on the
 * caller's thread. One mutex guards the records. Event and command handlers are copied under it
 * and called after its release, so they can call the host again. Page commands pass through a gate
 * with a lock of its own.
 */
#include "shell/fake_host.hpp"

#include <algorithm>

namespace quav::shell {

namespace {

std::string no_window(std::string_view label) { return "window not found: " + std::string(label); }

}  // namespace

// One monitor from the start, so monitor queries have an answer without any setup.
FakeHost::FakeHost() { monitors_.push_back(Monitor{"fake-0", {0, 0}, {1920, 1080}, 1.0}); }

FakeHost::~FakeHost() = default;

// ---- event loop ----

int FakeHost::run(std::function<void()> on_ready) {
  {
    std::lock_guard lock(mutex_);
    loop_ = LoopState::Running;
  }
  // The loop already counts as running here, so `on_ready` may request the exit. Ready is still
  // sent, and the queued tasks still run.
  if (on_ready) on_ready();
  send_run_event(RunEvent::Ready);
  while (true) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      // A stop does not cut the queue short. Tasks are taken as long as there are any, including
      // those posted by a running task, and the loop ends at the first empty queue after the stop.
      wake_.wait(lock, [&] { return !tasks_.empty() || loop_ == LoopState::Stopping; });
      if (tasks_.empty()) break;  // stopping, and every task posted before the stop has run
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
  send_run_event(RunEvent::ExitRequested);  // on this thread, as a real loop delivers it
  send_run_event(RunEvent::Exit);
  // Tasks posted by the exit handlers above come too late to run and are discarded. Destroying one
  // can run destructors of whatever it captured, which could call back into the host and would
  // deadlock under the lock.
  std::deque<Task> dropped;
  int status;
  {
    std::lock_guard lock(mutex_);
    loop_ = LoopState::Stopped;
    dropped.swap(tasks_);
    status = exit_status_.value_or(0);
  }
  return status;  // `dropped` is destroyed outside the lock
}

bool FakeHost::request_exit(int status) {
  {
    std::lock_guard lock(mutex_);
    // Refuses before run() and after the first request, so the first status stands: after
    // request_exit(3), the request_exit(0) from closing the last window changes nothing.
    if (loop_ != LoopState::Running) return false;
    loop_ = LoopState::Stopping;
    exit_status_ = status;
  }
  wake_.notify_all();
  return true;
}

void FakeHost::post_main(Task task) {
  {
    std::lock_guard lock(mutex_);
    // Once the loop has stopped, the task is dropped without running. Before run() it is kept and
    // waits for the loop or for run_until_idle().
    if (loop_ == LoopState::Stopped) return;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_all();
}

// Tasks posted by the tasks it runs are run and counted too, so a task that keeps posting itself
// would never let this return.
std::size_t FakeHost::run_until_idle() {
  std::size_t ran = 0;
  while (true) {
    Task task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return ran;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    ++ran;
  }
}

void FakeHost::send_run_event(RunEvent event) {
  RunEventHandler handler;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the handler is called, so a handler that reads run_events() finds its own
    // event there.
    run_events_.push_back(event);
    handler = run_handler_;
  }
  if (handler) handler(event);
}

void FakeHost::set_page_load_handler(PageLoadHandler handler) {
  std::lock_guard lock(mutex_);
  page_load_handler_ = std::move(handler);
}

void FakeHost::load_page(std::string_view label) {
  PageLoadHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = page_load_handler_;
  }
  if (handler) handler(std::string(label));
}

void FakeHost::set_command_handler(CommandHandler handler) {
  std::lock_guard lock(mutex_);
  command_handler_ = std::move(handler);
}
void FakeHost::hold_commands() { gate_.hold(); }

// The gate opens from a posted task, so held commands run where the queue is drained and not on
// the caller's thread. The handler is read when that task runs, so one set after this call still
// counts.
void FakeHost::release_commands() {
  post_main([this] {
    CommandHandler handler;
    {
      std::lock_guard lock(mutex_);
      handler = command_handler_;
    }
    gate_.open(handler);
  });
}

// Unlike the release this is not posted: held commands are answered on the calling thread before
// it returns.
void FakeHost::fail_commands(std::string text) { gate_.fail(text); }

void FakeHost::set_window_event_handler(WindowEventHandler handler) {
  std::lock_guard lock(mutex_);
  window_handler_ = std::move(handler);
}
void FakeHost::set_menu_event_handler(MenuEventHandler handler) {
  std::lock_guard lock(mutex_);
  menu_handler_ = std::move(handler);
}
void FakeHost::set_run_event_handler(RunEventHandler handler) {
  std::lock_guard lock(mutex_);
  run_handler_ = std::move(handler);
}

// ---- the page ----

void FakeHost::emit(std::string event, nlohmann::ordered_json payload) {
  {
    std::lock_guard lock(mutex_);
    emitted_.push_back({std::move(event), std::move(payload)});
  }
  emitted_cv_.notify_all();
}

// ---- windows ----

void FakeHost::request(std::string what, std::string_view label) {
  // Takes no lock, so the caller must hold `mutex_`. "show" for the window "main" is logged as
  // "show main".
  requests_.push_back(std::move(what) + " " + std::string(label));
}

// The request is logged before the window is looked up, so failed requests show in
// window_requests() too. `change` runs with `mutex_` held and must not call a host method that
// takes it.
Status FakeHost::window_change(std::string_view label, std::string what, const std::function<void(Window&)>& change) {
  std::lock_guard lock(mutex_);
  request(std::move(what), label);
  auto it = windows_.find(label);
  if (it == windows_.end()) return err(no_window(label));
  if (it->second.fail_requests) return err("the window refused the request");
  change(it->second);
  return {};
}

// Returns a copy of one field. A missing window and one set to fail its requests look the same to
// the caller: both give nullopt.
template <class T>
std::optional<T> FakeHost::window_read(std::string_view label, T Window::*field) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end() || it->second.fail_requests) return std::nullopt;
  return it->second.*field;
}

Status FakeHost::create_window(const WindowConfig& config) {
  std::lock_guard lock(mutex_);
  request("create_window", config.label);
  if (windows_.count(config.label)) return err("a window with the label `" + config.label + "` already exists");
  Window w;
  w.config = config;
  // The configured size is taken as pixels without applying a scale factor: 1638 by 989 stays 1638
  // by 989.
  w.inner = PhysicalSize{static_cast<std::uint32_t>(config.width), static_cast<std::uint32_t>(config.height)};
  // A window made after set_menu starts with the bar; set_menu itself gives it to those that exist
  // already.
  w.menu_bar = menu_set_;
  windows_.emplace(config.label, std::move(w));
  return {};
}

Status FakeHost::disable_browser_keys(std::string_view label) {
  return window_change(label, "disable_browser_keys", [](Window& w) { w.browser_keys = false; });
}

bool FakeHost::window_exists(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return windows_.count(label) > 0;
}

Status FakeHost::show(std::string_view label) {
  return window_change(label, "show", [](Window& w) { w.visible = true; });
}
Status FakeHost::unminimize(std::string_view label) {
  return window_change(label, "unminimize", [](Window& w) { w.minimized = false; });
}
Status FakeHost::set_focus(std::string_view label) {
  std::string name(label);
  // Touches the other windows directly, which is fine because window_change holds the lock. If the
  // request fails, this never runs and the focus stays where it was.
  return window_change(label, "set_focus", [this, &name](Window& w) {
    for (auto& [other, win] : windows_)
      if (other != name) win.focused = false;
    w.focused = true;
  });
}
std::optional<PhysicalSize> FakeHost::inner_size(std::string_view label) const {
  return window_read(label, &Window::inner);
}
std::optional<PhysicalSize> FakeHost::outer_size(std::string_view label) const {
  // The fake's windows have no frame, so the outer size equals the inner one.
  return window_read(label, &Window::inner);
}
Status FakeHost::set_inner_size(std::string_view label, PhysicalSize size) {
  return window_change(label, "set_inner_size", [size](Window& w) { w.inner = size; });
}
std::optional<PhysicalPosition> FakeHost::outer_position(std::string_view label) const {
  return window_read(label, &Window::position);
}
Status FakeHost::set_outer_position(std::string_view label, PhysicalPosition position) {
  return window_change(label, "set_outer_position", [position](Window& w) { w.position = position; });
}
std::optional<double> FakeHost::scale_factor(std::string_view label) const {
  return window_read(label, &Window::scale_factor);
}
std::optional<bool> FakeHost::is_visible(std::string_view label) const { return window_read(label, &Window::visible); }
std::optional<bool> FakeHost::is_minimized(std::string_view label) const {
  return window_read(label, &Window::minimized);
}
std::optional<bool> FakeHost::is_maximized(std::string_view label) const {
  return window_read(label, &Window::maximized);
}
Status FakeHost::set_maximized(std::string_view label, bool maximized) {
  // The direction is part of the logged name, so a test can tell the two apart: passing false for
  // "main" logs "unmaximize main".
  return window_change(label, maximized ? "maximize" : "unmaximize",
                       [maximized](Window& w) { w.maximized = maximized; });
}
std::optional<bool> FakeHost::is_fullscreen(std::string_view label) const {
  return window_read(label, &Window::fullscreen);
}
Status FakeHost::set_fullscreen(std::string_view label, bool fullscreen) {
  return window_change(label, fullscreen ? "fullscreen" : "unfullscreen",
                       [fullscreen](Window& w) { w.fullscreen = fullscreen; });
}

std::optional<Monitor> FakeHost::current_monitor(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end() || monitors_.empty()) return std::nullopt;
  // The monitor holding the window's top-left corner, else the first.
  const auto& p = it->second.position;
  for (const auto& m : monitors_) {
    // The far edges are exclusive: a monitor at x 0 and 1920 wide holds 0 to 1919, and 1920
    // belongs to its neighbour. The size is widened to a signed 64-bit value so that monitors at
    // negative positions compare correctly.
    if (p.x >= m.position.x && p.y >= m.position.y && p.x < m.position.x + static_cast<std::int64_t>(m.size.width) &&
        p.y < m.position.y + static_cast<std::int64_t>(m.size.height))
      return m;
  }
  return monitors_.front();
}

std::optional<Monitor> FakeHost::primary_monitor() const {
  std::lock_guard lock(mutex_);
  if (monitors_.empty()) return std::nullopt;
  // The first in the list is the primary one, so the order given to set_monitors decides.
  return monitors_.front();
}

std::vector<Monitor> FakeHost::available_monitors() const {
  std::lock_guard lock(mutex_);
  return monitors_;
}

// ---- menu ----

Status FakeHost::set_menu(const std::vector<Submenu>& menus) {
  std::lock_guard lock(mutex_);
  // The items are collected aside and stored only after every entry has passed, so a refused menu
  // leaves the previous one untouched. Ids must be unique across all submenus, not just within
  // one.
  std::map<std::string, MenuItemState, std::less<>> items;
  for (const auto& sub : menus) {
    for (const auto& e : sub.entries) {
      if (e.kind != MenuEntry::Kind::Item) continue;
      if (e.id.empty()) return err("a menu item needs an id");
      if (!items.emplace(e.id, MenuItemState{e.text, e.enabled}).second)
        return err("the menu item id `" + e.id + "` is used twice");
    }
  }
  menu_ = menus;
  menu_items_ = std::move(items);
  menu_set_ = true;
  for (auto& [label, w] : windows_) w.menu_bar = true;
  return {};
}

Status FakeHost::set_menu_item_text(std::string_view id, std::string_view text) {
  std::lock_guard lock(mutex_);
  auto it = menu_items_.find(id);
  if (it == menu_items_.end()) return err("menu item not found: " + std::string(id));
  // Changes the item's state, not the stored menu: menu_item() shows the new text while menu()
  // still returns the text given to set_menu.
  it->second.text = std::string(text);
  return {};
}

Status FakeHost::set_menu_item_enabled(std::string_view id, bool enabled) {
  std::lock_guard lock(mutex_);
  auto it = menu_items_.find(id);
  if (it == menu_items_.end()) return err("menu item not found: " + std::string(id));
  it->second.enabled = enabled;
  return {};
}

bool FakeHost::has_menu(std::string_view label) const {
  std::lock_guard lock(mutex_);
  // Asks whether a menu was set, not whether the bar shows: a window with a hidden bar still has
  // one.
  return menu_set_ && windows_.count(label) > 0;
}

Status FakeHost::set_menu_bar_visible(std::string_view label, bool visible) {
  return window_change(label, visible ? "show_menu_bar" : "hide_menu_bar",
                       [visible](Window& w) { w.menu_bar = visible; });
}

// ---- dialogs ----

void FakeHost::open_dialog(const OpenDialogOptions& options, PathsCallback done) {
  std::optional<std::vector<std::filesystem::path>> answer;
  {
    std::lock_guard lock(mutex_);
    open_shown_.push_back(options);
    // Each dialog uses up one scripted answer, oldest first. With none left, `answer` stays empty,
    // which the caller sees as a cancelled dialog.
    if (!open_answers_.empty()) {
      answer = std::move(open_answers_.front());
      open_answers_.pop_front();
    }
  }
  // Answers through the queue, so `done` never runs inside open_dialog. A test has to drain the
  // queue to get it.
  post_main([done = std::move(done), answer = std::move(answer)]() mutable { done(std::move(answer)); });
}

void FakeHost::message_dialog(const MessageDialogOptions& options, ConfirmCallback done) {
  // Without a scripted answer the message counts as declined.
  bool answer = false;
  {
    std::lock_guard lock(mutex_);
    message_shown_.push_back(options);
    if (!message_answers_.empty()) {
      answer = message_answers_.front();
      message_answers_.pop_front();
    }
  }
  post_main([done = std::move(done), answer] { done(answer); });
}

Status FakeHost::save_window_state(std::uint32_t flags) {
  std::lock_guard lock(mutex_);
  state_saves_.push_back(flags);
  return {};
}

// ---- driving the fake ----

std::future<Answer> FakeHost::invoke(std::string name, CommandBody body) {
  // Shared, because the reply can outlive this call: a holding gate keeps it until it is opened or
  // failed.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  CommandHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = command_handler_;
  }
  Reply reply([promise](Answer a) { promise->set_value(std::move(a)); });
  // While the gate holds, a missing handler is no error, since release_commands looks it up again
  // when it opens the gate.
  if (!handler && !gate_.holding()) {
    reply.reject("no command handler");
    return future;
  }
  gate_.pass(std::move(name), std::move(body), std::move(reply), handler);
  return future;
}

std::future<Answer> FakeHost::invoke_json(std::string name, const nlohmann::ordered_json& args) {
  return invoke(std::move(name), CommandBody::json(args.dump()));
}

void FakeHost::fire_window_event(const WindowEvent& event) {
  WindowEventHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = window_handler_;
  }
  if (handler) handler(event);
}

void FakeHost::close_window(std::string_view label) {
  // Copied first, because `label` may refer to text inside the window that is erased below.
  std::string name(label);
  WindowEvent e;
  e.label = name;
  e.kind = WindowEvent::Kind::CloseRequested;
  fire_window_event(e);
  bool last;
  {
    std::lock_guard lock(mutex_);
    // If the CloseRequested handler has already closed the window, there is nothing left to erase
    // and no second Destroyed is sent.
    if (windows_.erase(name) == 0) return;
    last = windows_.empty();
  }
  e.kind = WindowEvent::Kind::Destroyed;
  fire_window_event(e);
  // Asked for after the Destroyed handler has returned, and without effect unless run() is active.
  if (last) request_exit(0);
}

void FakeHost::choose_menu(const std::string& id) {
  MenuEventHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = menu_handler_;
  }
  if (handler) handler(id);
}

// An empty optional scripts a cancelled dialog, which lets a test put a cancel between two
// choices.
void FakeHost::script_open_dialog(std::optional<std::vector<std::filesystem::path>> answer) {
  std::lock_guard lock(mutex_);
  open_answers_.push_back(std::move(answer));
}

void FakeHost::script_message_dialog(bool answer) {
  std::lock_guard lock(mutex_);
  message_answers_.push_back(answer);
}

std::vector<FakeHost::Emitted> FakeHost::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

std::vector<FakeHost::Emitted> FakeHost::emitted_named(std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<Emitted> out;
  for (const auto& e : emitted_)
    if (e.event == event) out.push_back(e);
  return out;
}

void FakeHost::clear_emitted() {
  std::lock_guard lock(mutex_);
  emitted_.clear();
}

// Events emitted before the call count too, as the condition is tested before waiting. It returns
// the oldest match and leaves it recorded, so a second wait for the same name gets the same
// payload again unless clear_emitted() is called between them. A timeout gives nullopt.
std::optional<nlohmann::ordered_json> FakeHost::wait_for_event(std::string_view event,
                                                               std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::optional<nlohmann::ordered_json> found;
  emitted_cv_.wait_for(lock, timeout, [&] {
    for (const auto& e : emitted_)
      if (e.event == event) {
        found = e.payload;
        return true;
      }
    return false;
  });
  return found;
}

std::vector<std::string> FakeHost::window_requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeHost::clear_window_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

// Returns a copy, so later changes to the window do not show in it.
std::optional<FakeHost::Window> FakeHost::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

// Changes a window behind the host's back: nothing is logged, and a window set to fail its
// requests is changed all the same. An unknown label is ignored. `change` runs under the lock.
void FakeHost::update_window(std::string_view label, const std::function<void(Window&)>& change) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it != windows_.end()) change(it->second);
}

std::vector<Submenu> FakeHost::menu() const {
  std::lock_guard lock(mutex_);
  return menu_;
}

std::optional<FakeHost::MenuItemState> FakeHost::menu_item(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto it = menu_items_.find(id);
  if (it == menu_items_.end()) return std::nullopt;
  return it->second;
}

std::vector<OpenDialogOptions> FakeHost::open_dialogs_shown() const {
  std::lock_guard lock(mutex_);
  return open_shown_;
}

std::vector<MessageDialogOptions> FakeHost::message_dialogs_shown() const {
  std::lock_guard lock(mutex_);
  return message_shown_;
}

std::vector<std::uint32_t> FakeHost::window_state_saves() const {
  std::lock_guard lock(mutex_);
  return state_saves_;
}

void FakeHost::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mutex_);
  // An empty list is allowed; current_monitor and primary_monitor then answer nullopt.
  monitors_ = std::move(monitors);
}

bool FakeHost::running() const {
  std::lock_guard lock(mutex_);
  // Turns false as soon as an exit is requested, although run() may still be working through
  // queued tasks.
  return loop_ == LoopState::Running;
}

std::optional<int> FakeHost::exit_status() const {
  std::lock_guard lock(mutex_);
  return exit_status_;
}

std::vector<RunEvent> FakeHost::run_events() const {
  std::lock_guard lock(mutex_);
  return run_events_;
}

}  // namespace quav::shell
