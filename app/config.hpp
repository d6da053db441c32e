#pragma once
// What the makers fixed at build time: the product, its version and identifier, and its one window.
#include <string>
#include <vector>

#include "shell/host.hpp"

namespace quav::app {

inline constexpr const char* kProductName = "Quavelin";
inline constexpr const char* kVersion = "0.9.0";

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<shell::WindowConfig> windows;
};

// The built-in configuration. Start-up builds it on a thread with a large stack.
AppConfig generate_context();

}  // namespace quav::app
