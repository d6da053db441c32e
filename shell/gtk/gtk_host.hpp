#pragma once
// The desktop host: one GTK window "main" with the window menu and a WebKitGTK view. The page is
// served from app://localhost/ (the embedded front end with its policy header), its commands come
// in on ipc://localhost/<command>, and events go in through a function call into the page.
// Navigation away from app:// and new windows are refused; outside links open in the browser.
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "shell/assets/context.hpp"
#include "shell/assets/plugins.hpp"
#include "shell/gtk/accelerator.hpp"
#include "shell/host.hpp"

namespace quav::shell {

struct GtkHostOptions {
  // Where ".window-state.json" lives; empty keeps no window state.
  std::filesystem::path config_folder;
};

class GtkHost : public Host, public WindowDragging {
 public:
  // Fails when no display can be opened.
  static Result<std::unique_ptr<GtkHost>> create(const AppContext& context, GtkHostOptions options = {});
  ~GtkHost() override;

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

  Status start_dragging(std::string_view label) override;

  struct Impl;

 private:
  explicit GtkHost(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Builds the desktop host, lets the application attach and runs the event loop. Returns the exit
// status; 1 when no display could be opened.
int run_gtk_host(const AppContext& context, GtkHostOptions options, HostEntry app);

}  // namespace quav::shell
