/*
 * Fills an AppConfig from built-in constants and adds the one main window, 1638 by 989 with a
 * minimum of 960 by 600 and a dark background.
 */
#include "app/config.hpp"

#include "base/xdg.hpp"

namespace quav::app {

AppConfig generate_context() {
  AppConfig c;
  c.product_name = kProductName;
  c.version = kVersion;
  c.identifier = kAppIdentifier;
  shell::WindowConfig main;
  main.label = shell::kMainWindow;
  main.title = kProductName;
  main.url = "index.html";
  main.width = 1638;
  main.height = 989;
  main.min_width = 960;
  main.min_height = 600;
  main.dark_theme = true;
  main.background = "#1C1C1E";
  c.windows.push_back(std::move(main));
  return c;
}

}  // namespace quav::app
