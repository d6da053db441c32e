#pragma once
// Start-up, the setup hook and the exit sequence of the application.
#include <functional>
#include <string>

#include "app/app.hpp"
#include "base/result.hpp"
#include "shell/host.hpp"

namespace quav::app {

// Builds the application on the host and runs its event loop; answers the loop's exit status. The
// logger must be installed already. `on_app` learns the application while it exists (and null after).
int run(shell::Host& host, AppConfig config, AppPaths paths, Services services,
        std::function<void(App*)> on_app = nullptr);

// Hands the application's handlers to the host: the dispatcher, the window and run events.
void install_handlers(App& app);

// Turns the configured, empty application into the running one: setup_window, then
// setup_back_end, on the calling thread. Fails only without a window, or when the window or the
// menu can't be built.
Status setup_app(App& app);
// What the page's load and the window's own events need, on the main thread once the event loop
// is ready: the panic hooks, the menu, the main window (its page starts loading), the window-state
// saver, the start line, and the consent, report and usage states.
Status setup_window(App& app);
// The rest, which opens on a thread of its own while the page loads (audio, tuner, library,
// sounds, opened files, updates); the page's commands are held until it ends.
Status setup_back_end(App& app);

void on_run_event(App& app, shell::RunEvent event);

// The books of the run, closed once: tuner session, screen time, "ended", a bounded flush of the
// usage queue, the clean-end mark and a kept update.
void run_exit_sequence(App& app);

// Builds the configuration on a thread with an 8 MiB stack, as the shell's own start needs.
Result<AppConfig> build_context_on_large_stack();

}  // namespace quav::app
