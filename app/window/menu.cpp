/*
 * Builds the window menu, reacts to its items and lets the page adjust a few of them later.
 * build_menu installs the tree first, then registers handles for the sidebar and zoom items, which
 * the two request handlers fetch from the application's state. A chosen item arrives by id in
 * handle_menu_event, which may record a usage event and then either toggles full screen or emits
 * an event for the page. The ids are the link between the tree, the handles and both tables, so
 * renaming one means changing it in each place.
 */
#include "app/window/menu.hpp"

#include <map>
#include <optional>

#include "app/app.hpp"
#include "app/dispatch/dispatch.hpp"
#include "app/usage/sharing.hpp"
#include "app/usage/usage.hpp"
#include "app/window/commands.hpp"

namespace quav::app {

namespace {

using shell::MenuEntry;
using shell::PredefinedItem;

// An accelerator of nullopt leaves the item without a shortcut. Items start enabled unless the
// caller says otherwise.
MenuEntry item(const char* id, const char* text, std::optional<std::string> accelerator, bool enabled = true) {
  MenuEntry e;
  e.kind = MenuEntry::Kind::Item;
  e.id = id;
  e.text = text;
  e.accelerator = std::move(accelerator);
  e.enabled = enabled;
  return e;
}

MenuEntry predefined(PredefinedItem kind) {
  MenuEntry e;
  e.kind = MenuEntry::Kind::Predefined;
  e.predefined = kind;
  return e;
}

// Groups joined with one separator between two non-empty ones.
std::vector<MenuEntry> join(std::vector<std::vector<MenuEntry>> groups) {
  std::vector<MenuEntry> out;
  for (auto& g : groups) {
    if (g.empty()) continue;
    // The separator goes in only when something precedes it and the current group has entries, so
    // none can lead, trail or double up. Groups of 2, 0 and 1 entries give 4 entries: two items, a
    // separator, one item.
    if (!out.empty()) out.push_back(MenuEntry{.kind = MenuEntry::Kind::Separator});
    for (auto& e : g) out.push_back(std::move(e));
  }
  return out;
}

// Maps a menu id to the control name recorded for it; option is null where the control has no
// variants, and the property is then left out.
struct MenuUse {
  const char* id;
  const char* control;
  const char* option;
};

// An id missing here still works but records no use, as with "full-screen" and
// "menu-report-problem". The three zoom items share one control and differ by option.
constexpr MenuUse kMenuUses[] = {
    {"menu-new-exercise", "exercise.new", nullptr},
    {"menu-new-routine", "routine.new", nullptr},
    {"menu-import-tabs", "tabs.import", nullptr},
    {"menu-import-exercises", "exercises.import", nullptr},
    {"menu-import-tab-folder", "tabs.import-folder", nullptr},
    {"menu-import-exercise-folder", "exercises.import-folder", nullptr},
    {"settings", "settings.open", nullptr},
    {"toggle-sidebar", "sidebar.toggle", nullptr},
    {"zoom-reset", "tabs.zoom", "reset"},
    {"zoom-in", "tabs.zoom", "in"},
    {"zoom-out", "tabs.zoom", "out"},
    {"menu-whats-new", "updates.whats-new.open", nullptr},
    {"menu-check-for-updates", "updates.check", nullptr},
};

// Menu ids and the event each one sends, for the items that bring the window forward first.
constexpr std::pair<const char*, const char*> kMenuEvents[] = {
    {"menu-new-exercise", "menu-new-exercise"},
    {"menu-new-routine", "menu-new-routine"},
    {"menu-import-tabs", "menu-import-tabs"},
    {"menu-import-exercises", "menu-import-exercises"},
    {"menu-import-tab-folder", "menu-import-tab-folder"},
    {"menu-import-exercise-folder", "menu-import-exercise-folder"},
    {"settings", "open-settings"},
    {"toggle-sidebar", "toggle-sidebar"},
    {"menu-whats-new", "menu-whats-new"},
    {"menu-check-for-updates", "menu-check-for-updates"},
    {"menu-report-problem", "menu-report-problem"},
    {"menu-request-feature", "menu-request-feature"},
    // No item of the menu: the development builds' and the tests' way to a test error of the page.
    {"dev-interface-error", "dev-interface-error"},
};

}  // namespace

// Returns the menus in display order. The zoom items start disabled and stay so until
// set_zoom_menu enables them.
std::vector<shell::Submenu> menu_tree(const std::string& product_name, const std::string& version) {
  // About needs its text and metadata filled in, so it is built ahead and moved into the last
  // group of Help.
  MenuEntry about = predefined(PredefinedItem::About);
  about.text = "About " + product_name;
  about.about = shell::AboutMetadata{.name = product_name, .version = version};

  std::vector<shell::Submenu> menus;
  menus.push_back({"File", false,
                   join({{item("menu-new-exercise", "New Exercise…", "CmdOrCtrl+N"),
                          item("menu-new-routine", "New Routine…", "CmdOrCtrl+Shift+N"),
                          item("menu-import-tabs", "Import Tabs…", "CmdOrCtrl+O"),
                          item("menu-import-exercises", "Import Exercises…", "CmdOrCtrl+Shift+O"),
                          item("menu-import-tab-folder", "Import Tab Folder…", std::nullopt),
                          item("menu-import-exercise-folder", "Import Exercise Folder…", std::nullopt)},
                         {item("settings", "Settings…", "CmdOrCtrl+,"), predefined(PredefinedItem::Quit)}})});
  menus.push_back({"Edit", false,
                   join({{predefined(PredefinedItem::Undo), predefined(PredefinedItem::Redo)},
                         {predefined(PredefinedItem::Cut), predefined(PredefinedItem::Copy),
                          predefined(PredefinedItem::Paste), predefined(PredefinedItem::SelectAll)}})});
  menus.push_back(
      {"View", false,
       join({{item("toggle-sidebar", "Collapse Sidebar", "Ctrl+Alt+S")},
             {item("zoom-reset", "Actual Size", "CmdOrCtrl+0", false), item("zoom-in", "Zoom In", "CmdOrCtrl+=", false),
              item("zoom-out", "Zoom Out", "CmdOrCtrl+-", false)},
             {item("full-screen", "Full Screen", "F11")}})});
  menus.push_back({"Help", true,
                   join({{item("menu-whats-new", "What's New…", std::nullopt),
                          item("menu-report-problem", "Report a Problem…", std::nullopt),
                          item("menu-request-feature", "Request a Feature…", std::nullopt)},
                         {item("menu-check-for-updates", "Check for Updates…", std::nullopt), std::move(about)}})});
  return menus;
}

Status build_menu(App& app) {
  auto& host = app.host();
  // On failure nothing is registered, so neither handles nor an event handler exist for a menu
  // that was not set.
  auto st = host.set_menu(menu_tree(app.config().product_name, app.version()));
  if (!st) return st;
  app.manage(std::make_shared<SidebarMenuItem>(SidebarMenuItem{shell::MenuItemHandle(host, "toggle-sidebar")}));
  app.manage(std::make_shared<ZoomMenuItems>(ZoomMenuItems{shell::MenuItemHandle(host, "zoom-reset"),
                                                           shell::MenuItemHandle(host, "zoom-in"),
                                                           shell::MenuItemHandle(host, "zoom-out")}));
  if (host.window_exists(shell::kMainWindow)) sync_menu_bar(host, shell::kMainWindow);
  // The handler keeps a reference to app, which must outlive its use by the host.
  host.set_menu_event_handler([&app](const std::string& id) { handle_menu_event(app, id); });
  return {};
}

void sync_menu_bar(shell::Host& host, std::string_view label) {
  // A failed query counts as not being in full screen, so the bar is shown rather than hidden with
  // no way back to it.
  const bool fullscreen = host.is_fullscreen(label).value_or(false);
  if (!host.has_menu(label)) return;
  (void)host.set_menu_bar_visible(label, !fullscreen);
}

// Runs in two stages: an optional usage record first, then the action. The record needs both Usage
// and Sharing, but the action goes ahead without them. An id that matches no branch and no table
// row does nothing.
void handle_menu_event(App& app, const std::string& id) {
  auto& host = app.host();
  for (const auto& use : kMenuUses) {
    if (id != use.id) continue;
    auto usage = app.state<Usage>();
    auto sharing = app.state<Sharing>();
    if (usage && sharing) {
      nlohmann::ordered_json props = nlohmann::ordered_json::object();
      props["control"] = use.control;
      props["by"] = "menu";
      if (use.option) props["option"] = use.option;
      record_usage_event(*usage, *sharing, "used", std::move(props), current_screen(*usage));
    }
    // Leaves only the search loop, so the action below still runs.
    break;
  }
  if (id == "zoom-in" || id == "zoom-out" || id == "zoom-reset") {
    // Drops the five characters of "zoom-", so the page receives "in", "out" or "reset" as the
    // payload.
    app.emit("menu-zoom", id.substr(5));
    return;
  }
  if (id == "full-screen") {
    if (!host.window_exists(shell::kMainWindow)) return;
    // Flips the current state; if that can't be read, full screen is requested. The menu bar is
    // synced afterwards because its visibility depends on the new state.
    auto now = host.is_fullscreen(shell::kMainWindow);
    (void)host.set_fullscreen(shell::kMainWindow, now ? !*now : true);
    sync_menu_bar(host, shell::kMainWindow);
    return;
  }
  // Event names usually equal the ids but needn't: "settings" sends "open-settings". The event is
  // emitted even when no main window exists to bring forward.
  for (const auto& [menu_id, event] : kMenuEvents) {
    if (id != menu_id) continue;
    if (host.window_exists(shell::kMainWindow)) {
      (void)host.show(shell::kMainWindow);
      (void)host.set_focus(shell::kMainWindow);
    }
    app.emit(event, nullptr);
    return;
  }
}

// The label names the action the item will perform next, so a collapsed sidebar shows "Expand
// Sidebar". The item's id stays "toggle-sidebar" either way.
void handlers::set_sidebar_menu(App& app, Request& request, const Command&) {
  auto item = take_state<SidebarMenuItem>(app, request, "item");
  if (!item) return;
  const Args args = request.args();
  QUAV_ARG(collapsed, request, args.boolean("collapsed"));
  request.resolve_status(item->item.set_text(collapsed ? "Expand Sidebar" : "Collapse Sidebar"));
}

// `enabled` governs all three items, and canIn and canOut narrow it for their own. With enabled
// and canOut true but canIn false, reset and zoom out are on and zoom in is off; with enabled
// false all three are off.
void handlers::set_zoom_menu(App& app, Request& request, const Command&) {
  auto items = take_state<ZoomMenuItems>(app, request, "items");
  if (!items) return;
  const Args args = request.args();
  QUAV_ARG(enabled, request, args.boolean("enabled"));
  QUAV_ARG(can_in, request, args.boolean("canIn"));
  QUAV_ARG(can_out, request, args.boolean("canOut"));
  // Items change one after another, and the first failure ends the request. Changes already made
  // are not rolled back.
  if (auto st = items->reset.set_enabled(enabled); !st) return request.fail(st.error());
  if (auto st = items->zoom_in.set_enabled(enabled && can_in); !st) return request.fail(st.error());
  request.resolve_status(items->zoom_out.set_enabled(enabled && can_out));
}

}  // namespace quav::app
