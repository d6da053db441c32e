#pragma once
// The application without a window: start it, dispatch one command, answer, and end the run in order.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "shell/host.hpp"
#include "shell/reply.hpp"

namespace quav::app {

struct HeadlessRun {
  std::optional<shell::Answer> answer;
  std::optional<std::string> setup_error;
};

// Whether the set-up opens the subsystem behind a state kind of the declarations ("audio", ...):
// always in a normal run; in a one-shot run only when its command's declaration takes that state.
bool run_needs(App& app, std::string_view state_kind);
// The same for a subsystem behind several kinds: whether the run needs any of them.
bool run_needs_any(App& app, std::initializer_list<std::string_view> state_kinds);

// Runs the whole start-up on an in-process host, sends the one command once the setup hook is done,
// and returns after the exit sequence. `paths` defaults to the user's folders.
HeadlessRun invoke_headless(std::string name, shell::CommandBody body, Services services,
                            std::optional<AppPaths> paths = std::nullopt);

}  // namespace quav::app
