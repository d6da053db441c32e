// The report commands and the start-of-run hand-over through the application, against a loopback
// analytics service and maker API.
#include <gtest/gtest.h>

#include <thread>

#include "app/reports/error_report.hpp"
#include "app/tests/fixture.hpp"
#include "net/http_client.hpp"
#include "net/test_support/https_server.hpp"
#include "reports/waiting.hpp"

namespace quav::app {
namespace {

using net::test_support::HttpsServer;
using net::test_support::Received;
using net::test_support::Reply;
using testing::put;
using testing::show;
using testing::TempDir;
using testing::TestApp;
using ordered_json = nlohmann::ordered_json;

// An answer of the status alone.
Reply status_only(int status) { return Reply{status, {}, {}}; }

// Has the form of a valid analytics id, 32 hex digits, and is later expected back as the event's
// `distinct_id`.
const std::string kId = "0123456789abcdef0123456789abcdef";

// Varies the consent for error reports alone; usage statistics stay refused, so the requests
// counted below are not mixed with usage events.
void allow(const TempDir& dir, bool errors) {
  put(dir.path() / "config" / "sharing.json", std::string(R"({"asked":true,"errorReports":)") +
                                                  (errors ? "true" : "false") + R"(,"usageStatistics":false,"id":")" +
                                                  kId + "\"}");
}

// One server plays the analytics service and the maker's API.
struct Remote {
  // Analytics events are answered with 200 and everything else with 201; tests that need a failure
  // swap the handler later.
  HttpsServer server{[](const Received& r) { return status_only(r.target == "/i/v0/e/" ? 200 : 201); }};
  // The loopback server uses its own certificate authority, which the client has to know before
  // the application makes its first https request.
  Remote() { net::trust_extra_ca(server.ca_pem()); }
  // Both services get the same base address, so requests can be told apart by their path, which is
  // what `to` does.
  testing::Options options() {
    testing::Options o;
    o.analytics = AnalyticsEndpoint{server.base_url(), "phc_key"};
    o.maker_api = server.base_url();
    return o;
  }
  std::vector<Received> to(const std::string& target) {
    std::vector<Received> out;
    for (auto& r : server.received())
      if (r.target == target) out.push_back(r);
    return out;
  }
};

// Polls up to 200 times at 25 ms, about five seconds, then checks once more for the result. `done`
// can thus run again after it was true and must bear repeating.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 200 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  return done();
}

// The same panic file is left for two starts. With consent it is turned into a report and no crash
// is pending; without consent it stays pending for the interface and nothing goes out.
TEST(PreviousPanic, BecomesAReportWithConsentAndThePendingCrashWithout) {
  const std::string panic =
      R"({"time":"2025-01-02T03:04:05Z","version":"0.8.1","thread":"main","message":"boom 42","location":"src/a.cpp:7:9"})";
  {
    Remote services;
    TempDir dir;
    allow(dir, true);
    put(dir.path() / "logs" / "panic.json", panic);
    TestApp t(dir.path(), services.options());
    ASSERT_TRUE(t.setup());
    EXPECT_EQ(show(t.call("crash_pending")), "null");
    // The report is sent in the background after setup, hence the wait. It is an ASSERT because
    // the next line indexes the first request.
    ASSERT_TRUE(eventually([&] { return services.to("/i/v0/e/").size() == 1; }));
    auto event = ordered_json::parse(services.to("/i/v0/e/")[0].body);
    // Time and version come from the panic record, that is from the run that failed and not from
    // the one sending the report.
    EXPECT_EQ(event["timestamp"], "2025-01-02T03:04:05Z");
    EXPECT_EQ(event["properties"]["$app_version"], "0.8.1");
    EXPECT_EQ(event["properties"]["kind"], "panic");
    EXPECT_EQ(event["properties"]["language"], "unknown");
    // The fingerprint drops line and column and replaces digits in the message: "boom 42" at
    // src/a.cpp:7:9 becomes "src/a.cpp" and "boom #", so the same failure with other numbers falls
    // into the same group.
    EXPECT_EQ(event["properties"]["$exception_fingerprint"], "panic:src/a.cpp:boom #");
    // The waiting copy goes some time after the server has received the report, so it needs a wait
    // of its own.
    EXPECT_TRUE(eventually(
        [&] { return reports::list_waiting_error_reports(dir.path() / "config" / "error-reports-waiting").empty(); }));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "logs" / "panic.json"));
  }
  {
    Remote services;
    TempDir dir;
    allow(dir, false);
    put(dir.path() / "logs" / "panic.json", panic);
    // Reports kept by a run that had consent go as well.
    put(dir.path() / "config" / "error-reports-waiting" / "0000000000001-x.json", "{}");
    TestApp t(dir.path(), services.options());
    ASSERT_TRUE(t.setup());
    EXPECT_EQ(show(t.call("crash_pending")),
              R"({"panic":{"message":"boom 42","location":"src/a.cpp:7:9","thread":"main"},"macos":null})");
    // Clearing the waiting folder is background work too. The check for no requests comes after
    // it, when that work has run.
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(dir.path() / "config" / "error-reports-waiting"); }));
    EXPECT_TRUE(services.server.received().empty());
  }
}

TEST(ErrorReportCommand, PostsAnExceptionEventOnceAndNothingWithoutConsent) {
  Remote services;
  TempDir dir;
  allow(dir, true);
  TestApp t(dir.path(), services.options());
  ASSERT_TRUE(t.setup());
  const ordered_json error = ordered_json::parse(
      R"({"source":"error","name":"TypeError","message":"x is undefined","frames":[{"function":"f","file":"app://localhost/assets/index.js","line":1,"column":2,"chunkId":"0b5e"}]})");
  EXPECT_EQ(show(t.call("error_report", {{"error", error}})), "null");
  // No wait here: the command answers after the post has been made.
  ASSERT_EQ(services.to("/i/v0/e/").size(), 1u);
  auto event = ordered_json::parse(services.to("/i/v0/e/")[0].body);
  EXPECT_EQ(event["distinct_id"], kId);
  EXPECT_EQ(event["properties"]["$exception_list"][0]["type"], "TypeError");
  EXPECT_EQ(event["properties"]["$exception_list"][0]["stacktrace"]["frames"][0]["chunk_id"], "0b5e");
  // Repeating the same error in one run is accepted with the same answer but posts nothing more;
  // the count stays at 1.
  EXPECT_EQ(show(t.call("error_report", {{"error", error}})), "null");
  EXPECT_EQ(services.to("/i/v0/e/").size(), 1u);
  EXPECT_NE(show(t.call("error_report", {{"error", "x"}})).find("struct InterfaceError"), std::string::npos);

  TempDir off_dir;
  allow(off_dir, false);
  TestApp off(off_dir.path(), services.options());
  ASSERT_TRUE(off.setup());
  EXPECT_EQ(show(off.call("error_report", {{"error", error}})), "null");
  // Without consent the command still answers null, and the report is not even kept on disk for
  // later.
  EXPECT_FALSE(std::filesystem::exists(off_dir.path() / "config" / "error-reports-waiting"));
}

// Builds the argument the interface would send. A null `file` means no attachment, and `crash`
// asks for the pending crash to be included.
ordered_json send_request(std::string description, ordered_json file = nullptr, bool crash = false) {
  ordered_json r = ordered_json::object();
  r["description"] = std::move(description);
  r["email"] = "";
  r["language"] = "en-GB";
  r["route"] = "#/today";
  // One harmless key and one that must not leave the machine: the preview test expects the first
  // in the text and the second's value nowhere.
  r["storage"] = ordered_json::parse(R"({"quavelin.sidebar":"open","quavelin.sessionToken":"s3cret"})");
  r["open"] = nullptr;
  r["file"] = std::move(file);
  r["crash"] = crash;
  return r;
}

TEST(ProblemReportCommands, PreviewSendAndFeatureRequest) {
  Remote services;
  TempDir dir;
  allow(dir, false);
  TestApp t(dir.path(), services.options());
  ASSERT_TRUE(t.setup());
  auto preview = t.call("report_preview", {{"request", send_request("It broke.")}});
  ASSERT_TRUE(preview.json.is_string()) << show(preview);
  const std::string text = preview.json.get<std::string>();
  EXPECT_NE(text.find("\"description\": \"It broke.\""), std::string::npos);
  EXPECT_NE(text.find("quavelin.sidebar"), std::string::npos);
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  // A preview builds the text without contacting a server.
  EXPECT_TRUE(services.server.received().empty());

  // A description of blanks counts as empty.
  EXPECT_EQ(show(t.call("report_send", {{"request", send_request("  ")}})),
            R"(rejected: {"kind":"refused","reason":"The description is empty."})");
  EXPECT_EQ(show(t.call("report_send",
                        {{"request", send_request("x", ordered_json::parse(R"({"kind":"tab","id":"nope"})"))}}))
                .rfind(R"(rejected: {"kind":"refused","reason":"The attached file could not be found: )", 0),
            0u);
  // Goes out although error reports are refused in this profile: a report the user sends by hand
  // does not depend on that switch.
  EXPECT_EQ(show(t.call("report_send", {{"request", send_request("It broke.")}})), "null");
  // Exactly one request also proves that the two refused reports above were turned down before
  // posting.
  ASSERT_EQ(services.to("/reports").size(), 1u);
  auto posted = ordered_json::parse(services.to("/reports")[0].body);
  EXPECT_EQ(posted["description"], "It broke.");
  EXPECT_EQ(posted["installation"].get<std::string>().size(), 32u);

  // A 429 becomes `tooMany` for both commands, whatever its body says.
  services.server.set_handler([](const Received&) { return Reply{429, {}, R"({"error":"slow"})"}; });
  EXPECT_EQ(show(t.call("report_send", {{"request", send_request("again")}})), R"(rejected: {"kind":"tooMany"})");
  EXPECT_EQ(show(t.call("feature_request_send", {{"description", "More"}, {"email", ""}})),
            R"(rejected: {"kind":"tooMany"})");
  services.server.set_handler([](const Received&) { return status_only(201); });
  EXPECT_EQ(show(t.call("feature_request_send", {{"description", "More"}, {"email", " me@x "}})), "null");
  // Takes the last request because the one answered with 429 is in the list as well.
  auto request = ordered_json::parse(services.to("/feature-requests").back().body);
  EXPECT_EQ(request["email"], "me@x");
  // Both kinds of message carry the same installation value, so they can be matched to each other.
  EXPECT_EQ(request["installation"], posted["installation"]);
  EXPECT_NE(testing::log_text(dir).find("feature request not sent: TooMany"), std::string::npos);
}

// An empty description is accepted here because the crash itself is the content; without `crash`
// it would be refused.
TEST(ProblemReportCommands, ACrashReportClearsThePendingCrashOnlyWhenSent) {
  Remote services;
  TempDir dir;
  allow(dir, false);
  put(dir.path() / "logs" / "panic.json",
      R"({"time":"t","version":"0.9.0","thread":"main","message":"m","location":"l"})");
  TestApp t(dir.path(), services.options());
  ASSERT_TRUE(t.setup());
  // A server error is answered as `offline` and must leave the crash pending, so that it can be
  // sent again.
  services.server.set_handler([](const Received&) { return status_only(500); });
  EXPECT_EQ(show(t.call("report_send", {{"request", send_request("", nullptr, true)}})),
            R"(rejected: {"kind":"offline"})");
  EXPECT_NE(show(t.call("crash_pending")), "null");
  services.server.set_handler([](const Received&) { return status_only(201); });
  EXPECT_EQ(show(t.call("report_send", {{"request", send_request("", nullptr, true)}})), "null");
  EXPECT_EQ(show(t.call("crash_pending")), "null");
  auto posted = ordered_json::parse(services.to("/reports").back().body);
  // The report leaves out the `macos` key that `crash_pending` shows as null.
  EXPECT_EQ(posted["crash"].dump(), R"({"panic":{"message":"m","location":"l","thread":"main"}})");
}

}  // namespace
}  // namespace quav::app
