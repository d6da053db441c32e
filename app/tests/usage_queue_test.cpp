// Usage events from recording to the analytics service, across two starts, against a loopback
// HTTPS server.
#include <gtest/gtest.h>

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

std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST(UsageQueue, AConsentingRunIsPostedByTheNextStart) {
  TempDir dir;
  Service service;
  {
    TestApp t(dir.path(), service.options());
    ASSERT_TRUE(t.setup());
    auto answer = t.call("sharing_answer", {{"usageStatistics", true}});
    auto usage = t.app->state<Usage>();
    auto sharing = t.app->state<Sharing>();
    nlohmann::ordered_json props = {{"control", "tabs.zoom"}, {"by", "button"}};
    track_usage(*usage, *sharing, "used", props);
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
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0]["event"], "used");
  EXPECT_EQ(batch[1]["event"], "ended");
  EXPECT_EQ(keys_of(batch[0]), (std::vector<std::string>{"event", "distinct_id", "uuid", "timestamp", "properties"}));
  EXPECT_EQ(keys_of(batch[0]["properties"]).front(), "control");
  EXPECT_EQ(batch[0]["properties"]["$os"], "Linux");
  EXPECT_EQ(batch[0]["distinct_id"].get<std::string>().size(), 32u);
  EXPECT_EQ(batch[0]["timestamp"].get<std::string>().size(), 24u);
}

TEST(UsageQueue, ARefusingRunSendsNothingAndRemovesWhatWaits) {
  TempDir dir;
  Service service;
  auto waiting = dir.path() / "config" / "usage-waiting";
  testing::put(waiting / "0000000000001-0001-00000000.jsonl", "{}\n");
  testing::put(dir.path() / "config" / "sharing.json", R"({"asked":true,"usageStatistics":false})");
  TestApp t(dir.path(), service.options());
  ASSERT_TRUE(t.setup());
  track_usage(*t.app->state<Usage>(), *t.app->state<Sharing>(), "used", nlohmann::ordered_json::object());
  run_exit_sequence(*t.app);
  EXPECT_FALSE(std::filesystem::exists(waiting / "0000000000001-0001-00000000.jsonl"));
  EXPECT_EQ(service.server.wait_for_requests(1, std::chrono::milliseconds(300)), 0u);
  auto kept = read_sharing_answer(dir.path() / "config" / "sharing.json");
  EXPECT_FALSE(kept.id);
}

}  // namespace
}  // namespace quav::app
