#pragma once
// The application's side of the updater: the build's feed and key, the states, the schedule, the
// runs on the blocking pool, and the kept update at start and at exit.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "updates/feed.hpp"
#include "updates/log_sink.hpp"
#include "updates/state.hpp"

namespace quav::app {

class App;
struct Services;

using updates::Updates;
using updates::UpdateState;

// The feed address and public key this build was made with.
updates::UpdaterSettings build_updater_settings();
// The build's settings, or those a test run was given.
updates::UpdaterSettings updater_settings(App& app);
// Under --test-controls: QUAV_TEST_UPDATE_FEED (an https address) and QUAV_TEST_UPDATE_PUBKEY.
void use_test_updater(Services& services);

// The shell's logger as the updater's sink.
updates::LogSink updates_log();

// "update" in the cache folder; none without one.
std::optional<std::filesystem::path> kept_update_folder(const App& app);

// The outcome applied to the app's `Updates`: the event goes to the page, a run to the blocking pool.
updates::UpdateStep apply_update_outcome(App& app, const updates::UpdateOutcome& outcome);
// The check schedule: the first decision 10 s after start, then every 600 s.
void schedule_update_checks(App& app);

// The arguments a start was given (without the program and without --after-update), handed to the
// new executable when a kept update is installed.
void remember_start_arguments(std::vector<std::string> arguments);
// Installs a kept update that is newer and verifies: true when the new executable was started.
bool install_kept_update(App& app);
// The same before the application exists, from its folders, services and version.
bool install_kept_update(const std::optional<std::filesystem::path>& cache_folder, const Services& services,
                         const std::string& version);

}  // namespace quav::app
