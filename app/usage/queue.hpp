#pragma once
// Start-up's step for the usage queue: the "usage" thread over the usage-waiting folder, and the
// batch sender's runs on the blocking pool.
#include "app/app.hpp"

namespace quav::app {

// Needs the Usage, Sharing and Reports states; without an endpoint or a folder nothing starts.
void start_usage_queue(App& app);

}  // namespace quav::app
