#pragma once
// The windowed and the served application: the shell's context, one instance per profile, the logger,
// then the host's event loop.
#include <filesystem>
#include <string>
#include <vector>

#include "app/config.hpp"
#include "shell/assets/context.hpp"

namespace quav::app {

AppConfig app_config_from(const shell::AppContext& context);

// The desktop window (GTK). Answers the exit status. `runtime` holds the single-instance lock and
// socket (under the application identifier); empty means the user's runtime folder.
struct StartOptions {
  // Started by an installed update: wait for the ending run's lock rather than hand over to it.
  bool after_update = false;
};

int run_desktop(const std::vector<std::string>& arguments, const std::filesystem::path& runtime = {},
                const StartOptions& start = {});

struct ServeOptions {
  // The loopback host's /test/ controls (menu items, window events, dialog answers, second starts).
  bool test_controls = false;
};

// The same application served on 127.0.0.1; prints the address to open.
int run_served(const std::vector<std::string>& arguments, ServeOptions options = {},
               const std::filesystem::path& runtime = {}, const StartOptions& start = {});

}  // namespace quav::app
