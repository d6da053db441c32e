/*
 * Fills the application context with the values fixed for the build and links it to the asset
 * table and the shared capabilities. Its policy is the base to which serve_asset's header adds a
 * page's sources.
 */
#include "shell/assets/context.hpp"

#ifndef QUAV_UPDATER_PUBKEY
#define QUAV_UPDATER_PUBKEY ""
#endif

namespace quav::shell {

const char* updater_public_key() { return QUAV_UPDATER_PUBKEY; }

std::optional<nlohmann::json> AppContext::plugin_config(std::string_view plugin) const {
  // The updater alone has settings here; the caller receives a copy.
  if (plugin == "updater") return updater_config;
  return std::nullopt;
}

AppContext generate_context(const AssetTable& assets) {
  AppContext c;
  c.product_name = "Quavelin";
  c.version = "0.9.0";
  c.identifier = "com.morlend.quavelin.desktop";
  c.package = {c.product_name, c.version, "", "Quavelin desktop app", "quavelin"};

  WindowConfig& w = c.main_window.window;
  w.label = kMainWindow;
  w.title = c.product_name;
  w.url = "index.html";
  w.width = 1638;
  w.height = 989;
  w.min_width = 960;
  w.min_height = 600;
  w.resizable = true;
  w.dark_theme = true;
  w.background = "#1C1C1E";

  // The page may reach nothing but the IPC channel; everything else comes from its own origin.
  c.policy = {
      {"base-uri", "'none'"},      {"connect-src", "ipc:"},  {"default-src", "'self'"},
      {"img-src", "'self' blob:"}, {"object-src", "'none'"},
  };
  // Only the address is stored, so the table must outlive the context and its copies.
  c.assets = &assets;
  c.capabilities = &default_capabilities();
  c.updater_config = nlohmann::json{{"pubkey", updater_public_key()}, {"requireSignedVersion", true}};
  return c;
}

}  // namespace quav::shell
