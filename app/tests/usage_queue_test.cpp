// Usage events from recording to the analytics service, across two starts, against a loopback
// HTTPS server.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "app/tests/fixture.hpp"
#include "app/usage/usage.hpp"
#include "base/json.hpp"
#include "net/http_client.hpp"
#include "net/test_support/https_server.hpp"
#include "usage/records.hpp"

namespace quav::app {
namespace {

using net::test_support::HttpsServer;
using net::test_support::Received;
using net::test_support::Reply;
using testing::TempDir;
using testing::TestApp;

const std::string kKey = "phc_" + std::string(44, 'k');

struct Service {
  HttpsServer server{[](const Received&) { return Reply{200, {}, "{}", {}}; }};
  Service() { net::trust_extra_ca(server.ca_pem()); }
  testing::Options options() {
    testing::Options o;
    o.analytics = AnalyticsEndpoint{server.base_url(), kKey};
    return o;
  }
};

// An ordered_json object iterates in insertion order, so comparing this list checks the order of
// the keys as well as their names.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST(UsageQueue, AConsentingRunIsPostedByTheNextStart) {
  TempDir dir;
  Service service;
  {
    // The inner scope destroys the first app before a second one is set up on the same folder,
    // which is how the waiting events pass from one run to the next.
    TestApp t(dir.path(), service.options());
    ASSERT_TRUE(t.setup());
    auto answer = t.call("sharing_answer", {{"usageStatistics", true}});
    // The yes records the start events from a task; they are waited for so the order below holds.
    const auto open = dir.path() / "config" / "usage-waiting" / "open.jsonl";
    // Polls for at most 500 * 10 ms, or 5 seconds. Running out of time does not fail here; the
    // list of event names further down would.
    for (int i = 0; i < 500 && testing::slurp(open).find("\"library\"") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    (void)t.call("usage_screen", {{"screen", "tabs"}});
    // The screen timer counts only while the window has focus, so without this call the exit would
    // have no stretch of "tabs" to close and no "screen" event to record.
    report_screen_time(*t.app->state<Usage>(), *t.app->state<Sharing>(), ScreenChange::FocusGained);
    (void)t.call("usage_event", {{"name", "used"},
                                 {"props", {{"control", "tabs.zoom"}, {"by", "button"}, {"option", "in"}}},
                                 {"screen", "tabs"}});
    (void)t.call("usage_event", {{"name", "used"}, {"props", {{"control", "tabs.zoom"}, {"option", "In"}}}});
    run_exit_sequence(*t.app);
  }
  EXPECT_EQ(service.server.received().size(), 0u);  // the flush rolls; the next start sends
  TestApp again(dir.path(), service.options());
  ASSERT_TRUE(again.setup());
  ASSERT_GE(service.server.wait_for_requests(1, std::chrono::seconds(10)), 1u);
  const Received post = service.server.received()[0];
  EXPECT_EQ(post.target, "/batch/");
  auto body = parse_json_strict_ordered(post.body);
  ASSERT_TRUE(body.ok()) << post.body;
  EXPECT_EQ(keys_of(*body), (std::vector<std::string>{"api_key", "batch"}));
  EXPECT_EQ(body->at("api_key"), kKey);
  const auto& batch = body->at("batch");
  std::vector<std::string> names;
  for (const auto& e : batch) names.push_back(e["event"]);
  // Two "used" events were sent but one arrives: the call with option "In" leaves nothing, as
  // values must match in case. The exit closes the open screen before it records "ended".
  EXPECT_EQ(names, (std::vector<std::string>{"started", "library", "used", "screen", "ended"}));
  const auto& event = batch[2];
  EXPECT_EQ(keys_of(event), (std::vector<std::string>{"event", "distinct_id", "uuid", "timestamp", "properties"}));
  const auto keys = keys_of(event["properties"]);
  // The event's own props come first in the order they were sent, followed by the screen and the
  // session id. Only these five positions are fixed here.
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 5),
            (std::vector<std::string>{"control", "by", "option", "screen", "$session_id"}));
  EXPECT_EQ(event["properties"]["$os"], "Linux");
  EXPECT_EQ(event["distinct_id"].get<std::string>().size(), 32u);
  EXPECT_EQ(event["timestamp"].get<std::string>().size(), 24u);
  EXPECT_EQ(batch[3]["properties"]["screen"], "tabs");
}

TEST(UsageQueue, ARefusingRunSendsNothingAndRemovesWhatWaits) {
  TempDir dir;
  Service service;
  auto waiting = dir.path() / "config" / "usage-waiting";
  // The waiting file and the refusal must both be on disk before setup, so that the app starts
  // with them.
  testing::put(waiting / "0000000000001-0001-00000000.jsonl", "{}\n");
  testing::put(dir.path() / "config" / "sharing.json", R"({"asked":true,"usageStatistics":false})");
  TestApp t(dir.path(), service.options());
  ASSERT_TRUE(t.setup());
  track_usage(*t.app->state<Usage>(), *t.app->state<Sharing>(), "used", nlohmann::ordered_json::object());
  run_exit_sequence(*t.app);
  EXPECT_FALSE(std::filesystem::exists(waiting / "0000000000001-0001-00000000.jsonl"));
  // Nothing is expected to arrive, so this waits out the full 300 ms before the count of 0 means
  // anything.
  EXPECT_EQ(service.server.wait_for_requests(1, std::chrono::milliseconds(300)), 0u);
  auto kept = read_sharing_answer(dir.path() / "config" / "sharing.json");
  // A refusal must not lead to an id being made and saved.
  EXPECT_FALSE(kept.id);
}

}  // namespace
}  // namespace quav::app
