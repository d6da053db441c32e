#pragma once
// The per-user folders of the application.
#include <filesystem>

namespace quav {

inline constexpr const char* kAppIdentifier = "com.morlend.quavelin.desktop";

struct AppDirs {
  std::filesystem::path config, data, cache, logs;
};

// $XDG_CONFIG_HOME, $XDG_DATA_HOME, $XDG_CACHE_HOME (absolute values only; otherwise ~/.config,
// ~/.local/share, ~/.cache), each with the application identifier; logs is data/"logs".
// Nothing is created. A folder whose base cannot be found (no home at all) is left empty.
AppDirs app_dirs();

// $HOME when it is set and absolute, else the passwd entry's home; empty when neither is known.
std::filesystem::path home_dir();

}  // namespace quav
