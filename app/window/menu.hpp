#pragma once
// The window menu: File, Edit, View and Help, with the handles the commands change later.
#include <vector>

#include "base/result.hpp"
#include "shell/host.hpp"

namespace quav::app {

class App;

struct SidebarMenuItem {
  shell::MenuItemHandle item;
};

struct ZoomMenuItems {
  shell::MenuItemHandle reset;
  shell::MenuItemHandle zoom_in;
  shell::MenuItemHandle zoom_out;
};

std::vector<shell::Submenu> menu_tree(const std::string& product_name, const std::string& version);
// Builds and sets the menu, registers the item handles and the menu-event handler.
Status build_menu(App& app);
void handle_menu_event(App& app, const std::string& id);
// Hides the menu bar in full screen and shows it otherwise.
void sync_menu_bar(shell::Host& host, std::string_view label);

}  // namespace quav::app
