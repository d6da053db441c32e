/*
 * Decides whether a caller may run a plugin command. A command key leads to its list of grants,
 * and a call passes when one grant accepts both the caller's origin and its window label, the
 * latter through the glob match. A key without an entry is refused. The default table is built on
 * first use and shared from then on.
 */
#include "shell/assets/capabilities.hpp"

#include <initializer_list>

namespace quav::shell {

Capabilities::Capabilities(std::map<std::string, std::vector<Grant>, std::less<>> granted)
    : granted_(std::move(granted)) {}

bool label_matches(std::string_view pattern, std::string_view label) {
  // Glob with "*" only; labels are short, so the plain backtracking form is enough.
  if (pattern.empty()) return label.empty();
  // The star tries each possible length, from the empty run to the whole rest of the label. With
  // "ma*" and "main", "m" and "a" match singly, then the star takes "", "i" and "in"; after "in"
  // both pattern and label are empty, which is a match.
  if (pattern.front() == '*') {
    for (std::size_t i = 0; i <= label.size(); ++i) {
      if (label_matches(pattern.substr(1), label.substr(i))) return true;
    }
    return false;
  }
  return !label.empty() && pattern.front() == label.front() && label_matches(pattern.substr(1), label.substr(1));
}

bool Capabilities::allows(std::string_view key, const CallOrigin& origin) const {
  auto it = granted_.find(key);
  if (it == granted_.end()) return false;
  for (const Grant& g : it->second) {
    // A grant that does not fit is passed over rather than ending the search, since a later grant
    // of the same key may still fit. A grant with no window patterns fits no caller.
    if (g.local_only && !origin.local) continue;
    for (const auto& pattern : g.windows) {
      if (label_matches(pattern, origin.window)) return true;
    }
  }
  return false;
}

std::vector<std::string> Capabilities::keys() const {
  std::vector<std::string> out;
  // The map is ordered, so the keys come out sorted.
  for (const auto& [k, _] : granted_) out.push_back(k);
  return out;
}

std::string Capabilities::refusal(std::string_view key) {
  return "Command " + std::string(key) + " not allowed by ACL";
}

const Capabilities& default_capabilities() {
  // A local static is initialised once, even when several threads arrive together, and the
  // returned reference stays valid until the program ends.
  static const Capabilities caps = [] {
    struct Module {
      const char* name;
      std::initializer_list<const char*> commands;
    };
    // A name listed here only passes the permission check. PluginCommands still has to carry it
    // out, and it answers the "menu" commands, for example, with a rejection.
    const Module modules[] = {
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
          "version", "shell_version"}},
        {"dialog", {"open"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"log", {"log"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
          "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"activity_name",
          "available_monitors",
          "current_monitor",
          "cursor_position",
          "get_all_windows",
          "inner_position",
          "inner_size",
          "internal_toggle_maximize",
          "is_always_on_top",
          "is_closable",
          "is_decorated",
          "is_enabled",
          "is_focused",
          "is_fullscreen",
          "is_maximizable",
          "is_maximized",
          "is_minimizable",
          "is_minimized",
          "is_resizable",
          "is_visible",
          "monitor_from_point",
          "outer_position",
          "outer_size",
          "primary_monitor",
          "scale_factor",
          "scene_identifier",
          "start_dragging",
          "theme",
          "title"}},
    };
    std::map<std::string, std::vector<Grant>, std::less<>> granted;
    for (const auto& m : modules) {
      for (const char* command : m.commands) {
        // The key must have exactly the form the page sends, such as "plugin:window|title". The
        // grant holds for local pages in the window labelled "main".
        granted[std::string("plugin:") + m.name + "|" + command] = {Grant{true, {"main"}}};
      }
    }
    return Capabilities(std::move(granted));
  }();
  return caps;
}

}  // namespace quav::shell
