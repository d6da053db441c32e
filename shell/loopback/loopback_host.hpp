#pragma once
// The application with no window: the embedded front end, its commands (POST /ipc/<command>) and
// its events (a WebSocket at /events) served on 127.0.0.1 at a free port, for browsers and the
// browser tests. Every request must carry the run's secret (a cookie set by the first page load
// from the printed address) and name this server as Host and, where a browser sends one, as
// Origin; nothing else gets in.
//
// Its file dialog is the browser's file chooser: the host asks the page (the event
// kFileDialogEvent), the page sends the chosen files' bytes (POST /dialog/upload?name=<name>),
// which the host keeps in a private folder of the run and names by path, and then answers the
// dialog with those paths (POST /dialog/answer). A chosen folder is made first (POST
// /dialog/folder?name=<name>) and its files are sent into it (&folder=<its path>, each name the
// file's place in it). A file dropped on the page takes the same upload.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "shell/assets/context.hpp"
#include "shell/host.hpp"

namespace quav::shell {

// {"id": n, "title": "…", "multiple": bool, "directory": bool, "extensions": ["gp5", …]}: the page
// shows its file chooser and answers dialog n.
inline constexpr const char* kFileDialogEvent = "host-file-dialog";

struct LoopbackOptions {
  std::uint16_t port = 0;  // 0 picks a free port
  // Test-only controls under /test/ (choose a menu item by id, or {"predefined": "quit"}; fire a
  // window event; queue dialog answers; hand over a second start). Off unless asked for.
  bool test_controls = false;
  // A fixed secret for tests; empty draws a new random one.
  std::string secret;
  // Commands whose argument is a raw byte body may send up to byte_body_cap; every other command
  // is a JSON object and gets json_body_cap. Host, Origin and the secret are checked before any
  // body is read, so a stranger's body costs nothing.
  std::vector<std::string> byte_commands;
  std::size_t json_body_cap = 32u << 20;
  std::size_t byte_body_cap = 100u << 20;  // the largest tab file, of which a text sample is part
  // Connections that have shown the secret: one more past this many is answered 503 and closed.
  // Such a connection that sends nothing for idle_timeout (or takes longer than that over one
  // request's headers or one piece of a body) is closed.
  std::size_t max_connections = 64;
  std::chrono::milliseconds idle_timeout{30000};
  // Connections that have not shown the secret yet must finish their first headers within
  // header_timeout; when max_new_connections of them are waiting, a new one takes the place of
  // the one that has waited longest and has not shown the secret in what it sent so far. One that
  // sends nothing at all is handed over by the system, to start waiting, only after about a second.
  std::size_t max_new_connections = 64;
  std::chrono::milliseconds header_timeout{3000};
  // Where the run's folder of handed-over files is made (mode 0700, removed when the host goes);
  // empty: the system's temporary folder.
  std::filesystem::path upload_parent{};
};

// A browser's file name as one safe path component: its base name as valid UTF-8 with no control
// characters, never empty, "." or "..", and short enough for any file system; the extension kept.
std::string safe_upload_name(std::string_view browser_name);

class LoopbackHost : public Host {
 public:
  using SecondInstanceHandler = std::function<void(std::vector<std::string> args, std::string cwd)>;

  // Binds the listening socket; fails when the port cannot be had.
  static Result<std::unique_ptr<LoopbackHost>> create(const AppContext& context, LoopbackOptions options = {});
  ~LoopbackHost() override;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>"
  std::string origin() const;
  // The address to open: the origin with the secret, which the first page load trades for a cookie.
  std::string address() const;
  const std::string& secret() const;

  // Called on the main thread by the test control /test/second-instance.
  void set_second_instance_handler(SecondInstanceHandler handler);

  // ---- Host ----
  int run(std::function<void()> on_ready) override;
  bool request_exit(int status) override;
  void post_main(Task task) override;
  void hold_commands() override;
  void release_commands() override;
  void fail_commands(std::string text) override;
  void set_command_handler(CommandHandler handler) override;
  void set_window_event_handler(WindowEventHandler handler) override;
  void set_menu_event_handler(MenuEventHandler handler) override;
  void set_run_event_handler(RunEventHandler handler) override;
  void set_page_load_handler(PageLoadHandler handler) override;
  void emit(std::string event, nlohmann::ordered_json payload) override;
  Status create_window(const WindowConfig& config) override;
  Status disable_browser_keys(std::string_view label) override;
  bool window_exists(std::string_view label) const override;
  Status show(std::string_view label) override;
  Status unminimize(std::string_view label) override;
  Status set_focus(std::string_view label) override;
  std::optional<PhysicalSize> inner_size(std::string_view label) const override;
  std::optional<PhysicalSize> outer_size(std::string_view label) const override;
  Status set_inner_size(std::string_view label, PhysicalSize size) override;
  std::optional<PhysicalPosition> outer_position(std::string_view label) const override;
  Status set_outer_position(std::string_view label, PhysicalPosition position) override;
  std::optional<double> scale_factor(std::string_view label) const override;
  std::optional<bool> is_visible(std::string_view label) const override;
  std::optional<bool> is_minimized(std::string_view label) const override;
  std::optional<bool> is_maximized(std::string_view label) const override;
  Status set_maximized(std::string_view label, bool maximized) override;
  std::optional<bool> is_fullscreen(std::string_view label) const override;
  Status set_fullscreen(std::string_view label, bool fullscreen) override;
  std::optional<Monitor> current_monitor(std::string_view label) const override;
  std::optional<Monitor> primary_monitor() const override;
  std::vector<Monitor> available_monitors() const override;
  Status set_menu(const std::vector<Submenu>& menus) override;
  Status set_menu_item_text(std::string_view id, std::string_view text) override;
  Status set_menu_item_enabled(std::string_view id, bool enabled) override;
  bool has_menu(std::string_view label) const override;
  Status set_menu_bar_visible(std::string_view label, bool visible) override;
  void open_dialog(const OpenDialogOptions& options, PathsCallback done) override;
  void message_dialog(const MessageDialogOptions& options, ConfirmCallback done) override;
  Status save_window_state(std::uint32_t flags) override;

  struct Impl;

 private:
  explicit LoopbackHost(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Builds the loopback host, lets the application attach, prints the address on stdout and runs
// until exit.
int run_loopback_host(const AppContext& context, LoopbackOptions options, HostEntry app);

}  // namespace quav::shell
