#pragma once
// What the application needs of the desktop web-view shell: one main window with a web view, the
// page's events, the window menu, native dialogs, the event loop, and the intake of the page's
// commands. The real hosts (GTK window, loopback server) and the FakeHost of the tests implement it;
// the application above it never knows which one it runs on.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "shell/reply.hpp"
#include "shell/task.hpp"

namespace quav::shell {

inline constexpr const char* kMainWindow = "main";

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct Monitor {
  std::string name{};
  PhysicalPosition position{};
  PhysicalSize size{};
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

// How the main window is built. Sizes are logical pixels, as the configuration gives them.
struct WindowConfig {
  std::string label = kMainWindow;
  std::string title{};
  std::string url = "index.html";  // the page, relative to the embedded assets
  double width = 800;
  double height = 600;
  std::optional<double> min_width{};
  std::optional<double> min_height{};
  bool resizable = true;
  bool dark_theme = true;
  std::string background = "#1C1C1E";
};

struct WindowEvent {
  enum class Kind { CloseRequested, Focused, Moved, Resized, Destroyed, ScaleFactorChanged, ThemeChanged, DragDrop };
  Kind kind = Kind::Moved;
  std::string label{};          // the window's label, such as "main"
  bool focused = false;         // Focused: gained (true) or lost (false)
  PhysicalPosition position{};  // Moved
  PhysicalSize size{};          // Resized
  double scale_factor = 1.0;    // ScaleFactorChanged
};

enum class RunEvent { Ready, ExitRequested, Exit };

// The window menu as data. The host builds the native menu from it and keeps each item's handle
// by id.
enum class PredefinedItem { About, Quit, Undo, Redo, Cut, Copy, Paste, SelectAll };

struct AboutMetadata {
  std::string name{};
  std::string version{};
  std::string copyright{};
  std::string website{};
  std::string website_label{};
  std::vector<std::string> authors{};
  std::string comments{};
};

struct MenuEntry {
  enum class Kind { Item, Predefined, Separator };
  Kind kind = Kind::Item;
  std::string id{};                          // Item: the id that menu events carry
  std::string text{};                        // Item, or About's own text
  std::optional<std::string> accelerator{};  // "CmdOrCtrl+Shift+N"; an unparsable one is dropped
  bool enabled = true;
  PredefinedItem predefined = PredefinedItem::About;
  std::optional<AboutMetadata> about{};  // Predefined About only
};

struct Submenu {
  std::string title{};
  bool help_menu = false;  // marks the application's help menu
  std::vector<MenuEntry> entries{};
};

struct FileFilter {
  std::string name{};
  std::vector<std::string> extensions{};  // without the dot
};

struct OpenDialogOptions {
  std::string title{};
  bool directory = false;
  bool multiple = false;
  std::vector<FileFilter> filters{};
  std::optional<std::filesystem::path> default_path{};
};

struct MessageDialogOptions {
  enum class Kind { Info, Warning, Error };
  enum class Buttons { Ok, OkCancel, YesNo };
  std::string title{};
  std::string message{};
  Kind kind = Kind::Info;
  Buttons buttons = Buttons::Ok;
};

// A command call from the page: its name and its body, either JSON text or raw bytes.
struct CommandBody {
  enum class Kind { Json, Bytes };
  Kind kind = Kind::Json;
  std::vector<std::uint8_t> data{};
  std::string_view text() const { return {reinterpret_cast<const char*>(data.data()), data.size()}; }
  static CommandBody json(std::string_view text) {
    return {Kind::Json, std::vector<std::uint8_t>(text.begin(), text.end())};
  }
  static CommandBody bytes(std::vector<std::uint8_t> b) { return {Kind::Bytes, std::move(b)}; }
};

class Host {
 public:
  using CommandHandler = std::function<void(std::string name, CommandBody body, Reply reply)>;
  using WindowEventHandler = std::function<void(const WindowEvent&)>;
  using MenuEventHandler = std::function<void(const std::string& id)>;
  using RunEventHandler = std::function<void(RunEvent)>;
  // A window's page starts loading (a reload included); the label names the window.
  using PageLoadHandler = std::function<void(const std::string& label)>;
  using PathsCallback = std::function<void(std::optional<std::vector<std::filesystem::path>>)>;
  using ConfirmCallback = std::function<void(bool)>;

  virtual ~Host() = default;

  // ---- event loop ----
  // Runs the event loop on the calling (main) thread: `on_ready` runs first inside the loop, then
  // the Ready run event. Returns the exit status once the loop has stopped, after the Exit event.
  virtual int run(std::function<void()> on_ready) = 0;
  // Asks the loop to stop with `status`. False when the loop is not running or already stopping.
  virtual bool request_exit(int status) = 0;
  // Runs `task` on the main thread, in order of posting. Callable from any thread; dropped once the
  // loop has stopped. A Task takes any callable, std::function included.
  virtual void post_main(Task task) = 0;

  // ---- the application's start ----
  // From this call on the page's commands wait, in order of arrival, instead of reaching the
  // command handler: the application holds them while its back end opens beside the page's load.
  // The page's files and the host's own commands (log, events, the window) are served meanwhile.
  // Call before run().
  virtual void hold_commands() = 0;
  // The held commands go to the command handler in order, on the main thread, and later ones
  // straight on. Callable from any thread.
  virtual void release_commands() = 0;
  // Answers every held command, and every later one, with `text` (why the start failed), so that
  // no call waits for a back end that will not come. Callable from any thread.
  virtual void fail_commands(std::string text) = 0;

  // Handlers are set before run(); each is called on the main thread.
  virtual void set_command_handler(CommandHandler handler) = 0;
  virtual void set_window_event_handler(WindowEventHandler handler) = 0;
  virtual void set_menu_event_handler(MenuEventHandler handler) = 0;
  virtual void set_run_event_handler(RunEventHandler handler) = 0;
  virtual void set_page_load_handler(PageLoadHandler handler) = 0;

  // ---- the page ----
  // Sends `event` with `payload` to every listener of the page. Callable from any thread.
  virtual void emit(std::string event, nlohmann::ordered_json payload) = 0;

  // ---- windows ----
  // The window and menu calls may be made from any thread; the host carries them out on its main
  // thread and returns when they are done.
  // A window that does not exist answers an error (or nullopt / false).
  virtual Status create_window(const WindowConfig& config) = 0;
  // Switches off the web view's own shortcut keys (reload, find, print, ...) so every key reaches
  // the page.
  virtual Status disable_browser_keys(std::string_view label) = 0;
  virtual bool window_exists(std::string_view label) const = 0;
  virtual Status show(std::string_view label) = 0;
  virtual Status unminimize(std::string_view label) = 0;
  virtual Status set_focus(std::string_view label) = 0;
  virtual std::optional<PhysicalSize> inner_size(std::string_view label) const = 0;
  virtual std::optional<PhysicalSize> outer_size(std::string_view label) const = 0;
  virtual Status set_inner_size(std::string_view label, PhysicalSize size) = 0;
  virtual std::optional<PhysicalPosition> outer_position(std::string_view label) const = 0;
  virtual Status set_outer_position(std::string_view label, PhysicalPosition position) = 0;
  virtual std::optional<double> scale_factor(std::string_view label) const = 0;
  virtual std::optional<bool> is_visible(std::string_view label) const = 0;
  virtual std::optional<bool> is_minimized(std::string_view label) const = 0;
  virtual std::optional<bool> is_maximized(std::string_view label) const = 0;
  virtual Status set_maximized(std::string_view label, bool maximized) = 0;
  virtual std::optional<bool> is_fullscreen(std::string_view label) const = 0;
  virtual Status set_fullscreen(std::string_view label, bool fullscreen) = 0;
  virtual std::optional<Monitor> current_monitor(std::string_view label) const = 0;
  virtual std::optional<Monitor> primary_monitor() const = 0;
  virtual std::vector<Monitor> available_monitors() const = 0;

  // ---- menu ----
  // Builds the menu and sets it as the application's menu, shown by every window.
  virtual Status set_menu(const std::vector<Submenu>& menus) = 0;
  virtual Status set_menu_item_text(std::string_view id, std::string_view text) = 0;
  virtual Status set_menu_item_enabled(std::string_view id, bool enabled) = 0;
  virtual bool has_menu(std::string_view label) const = 0;
  // Attaches (true) or detaches (false) the menu bar of the window.
  virtual Status set_menu_bar_visible(std::string_view label, bool visible) = 0;

  // ---- dialogs ----
  // The answer comes later, on the main thread: nullopt when the user cancelled.
  virtual void open_dialog(const OpenDialogOptions& options, PathsCallback done) = 0;
  // True for Ok / Yes.
  virtual void message_dialog(const MessageDialogOptions& options, ConfirmCallback done) = 0;

  // ---- window-state persistence ----
  // Saves the listed parts of every window's state (flags: size 1, position 2, maximized 4,
  // visible 8, decorations 16, full screen 32).
  virtual Status save_window_state(std::uint32_t flags) = 0;
};

// Every member of Host that a host implements, declared once for the hosts that implement them all
// (the desktop window, the loopback server and the tests' fake): `QUAV_HOST_OVERRIDES` in the
// class body.
#define QUAV_HOST_OVERRIDES                                                                \
  int run(std::function<void()> on_ready) override;                                        \
  bool request_exit(int status) override;                                                  \
  void post_main(Task task) override;                                                      \
  void hold_commands() override;                                                           \
  void release_commands() override;                                                        \
  void fail_commands(std::string text) override;                                           \
  void set_command_handler(CommandHandler handler) override;                               \
  void set_window_event_handler(WindowEventHandler handler) override;                      \
  void set_menu_event_handler(MenuEventHandler handler) override;                          \
  void set_run_event_handler(RunEventHandler handler) override;                            \
  void set_page_load_handler(PageLoadHandler handler) override;                            \
  void emit(std::string event, nlohmann::ordered_json payload) override;                   \
  Status create_window(const WindowConfig& config) override;                               \
  Status disable_browser_keys(std::string_view label) override;                            \
  bool window_exists(std::string_view label) const override;                               \
  Status show(std::string_view label) override;                                            \
  Status unminimize(std::string_view label) override;                                      \
  Status set_focus(std::string_view label) override;                                       \
  std::optional<PhysicalSize> inner_size(std::string_view label) const override;           \
  std::optional<PhysicalSize> outer_size(std::string_view label) const override;           \
  Status set_inner_size(std::string_view label, PhysicalSize size) override;               \
  std::optional<PhysicalPosition> outer_position(std::string_view label) const override;   \
  Status set_outer_position(std::string_view label, PhysicalPosition position) override;   \
  std::optional<double> scale_factor(std::string_view label) const override;               \
  std::optional<bool> is_visible(std::string_view label) const override;                   \
  std::optional<bool> is_minimized(std::string_view label) const override;                 \
  std::optional<bool> is_maximized(std::string_view label) const override;                 \
  Status set_maximized(std::string_view label, bool maximized) override;                   \
  std::optional<bool> is_fullscreen(std::string_view label) const override;                \
  Status set_fullscreen(std::string_view label, bool fullscreen) override;                 \
  std::optional<Monitor> current_monitor(std::string_view label) const override;           \
  std::optional<Monitor> primary_monitor() const override;                                 \
  std::vector<Monitor> available_monitors() const override;                                \
  Status set_menu(const std::vector<Submenu>& menus) override;                             \
  Status set_menu_item_text(std::string_view id, std::string_view text) override;          \
  Status set_menu_item_enabled(std::string_view id, bool enabled) override;                \
  bool has_menu(std::string_view label) const override;                                    \
  Status set_menu_bar_visible(std::string_view label, bool visible) override;              \
  void open_dialog(const OpenDialogOptions& options, PathsCallback done) override;         \
  void message_dialog(const MessageDialogOptions& options, ConfirmCallback done) override; \
  Status save_window_state(std::uint32_t flags) override;

inline constexpr std::uint32_t kStateSize = 1;
inline constexpr std::uint32_t kStatePosition = 2;
inline constexpr std::uint32_t kStateMaximized = 4;
inline constexpr std::uint32_t kStateVisible = 8;
inline constexpr std::uint32_t kStateDecorations = 16;
inline constexpr std::uint32_t kStateFullscreen = 32;
inline constexpr std::uint32_t kSavedStateFlags = kStateSize | kStatePosition | kStateMaximized | kStateFullscreen;

// A menu item that commands change later, shared with the menu.
class MenuItemHandle {
 public:
  MenuItemHandle(Host& host, std::string id) : host_(&host), id_(std::move(id)) {}
  const std::string& id() const { return id_; }
  Status set_text(std::string_view text) { return host_->set_menu_item_text(id_, text); }
  Status set_enabled(bool enabled) { return host_->set_menu_item_enabled(id_, enabled); }

 private:
  Host* host_;
  std::string id_;
};

}  // namespace quav::shell
