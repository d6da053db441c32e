#pragma once
// The application without a window: start it, dispatch one command, answer, and end the run in order.
#include <optional>
#include <string>

#include "app/app.hpp"
#include "shell/host.hpp"
#include "shell/reply.hpp"

namespace quav::app {

struct HeadlessRun {
  std::optional<shell::Answer> answer;
  std::optional<std::string> setup_error;
};

// Runs the whole start-up on an in-process host, sends the one command once the setup hook is done,
// and returns after the exit sequence. `paths` defaults to the user's folders.
HeadlessRun invoke_headless(std::string name, shell::CommandBody body, Services services,
                            std::optional<AppPaths> paths = std::nullopt);

}  // namespace quav::app
