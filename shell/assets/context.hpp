#pragma once
// The application context: everything fixed when the program is built (names, version, the one
// window, the content security policy, plugin settings, the access-control table and the embedded
// front end). Built once at start and read-only afterwards, so any thread may read it.
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "shell/assets/assets.hpp"
#include "shell/assets/capabilities.hpp"
#include "shell/host.hpp"

namespace quav::shell {

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// The main window's settings beyond what every host's WindowConfig carries.
struct MainWindowSettings {
  WindowConfig window;           // label, title, page, size, minimum size, theme, background
  bool center = true;            // opens centred on its monitor
  bool prevent_overflow = true;  // shrunk to fit the monitor's work area
  bool create_at_start = false;  // the setup hook creates it
  std::uint8_t background_rgba[4] = {28, 28, 30, 255};
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  PackageInfo package;
  MainWindowSettings main_window;
  ContentSecurityPolicy policy;
  const AssetTable* assets = nullptr;
  const Capabilities* capabilities = nullptr;

  // A plugin's configuration, or nullopt for a plugin without one.
  std::optional<nlohmann::json> plugin_config(std::string_view plugin) const;
  nlohmann::json updater_config;
};

// The build's updater public key (standard base64 of a minisign public-key file); a build setting.
const char* updater_public_key();

AppContext generate_context(const AssetTable& assets);

// How an application attaches to a host: it sets its handlers and answers what to run once the
// event loop is ready.
using HostEntry = std::function<std::function<void()>(Host&)>;

}  // namespace quav::shell
