#pragma once
// Start-up's step for the usage queue: the "usage" thread over the usage-waiting folder, and the
// batch sender's runs on the blocking pool.
#include "app/app.hpp"

namespace quav::app {

// Needs the Usage, Sharing and Reports states; without an endpoint or a folder nothing starts.
void start_usage_queue(App& app);

// For the browser tests of a served run with its test controls: QUAV_TEST_ANALYTICS (an https
// origin, with QUAV_TEST_ANALYTICS_KEY) in place of the build's analytics service, and
// QUAV_TEST_CA, the PEM file of the CA that the tests' loopback server is signed with.
void use_test_analytics(Services& services);

}  // namespace quav::app
