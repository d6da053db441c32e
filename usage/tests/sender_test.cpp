/*
 * Runs send_usage() against a loopback HTTPS server and judges it by the requests that arrive and
 * the files that remain. A test writes rolled files with waiting(), makes one pass with run() and
 * reads its own requests with posts(). The server is shared by the whole suite, so SetUp() notes
 * how many requests came earlier and posts() skips them. The clock stands at kNow, which makes the
 * age of a file exact to the millisecond.
 */
#include "usage/sender.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/test_support/temp_dir.hpp"
#include "net/http_client.hpp"
#include "net/test_support/https_server.hpp"

namespace quav::usage {
namespace {

using net::test_support::HttpsServer;
using net::test_support::Received;
using net::test_support::Reply;

const std::string kId = "0123456789abcdef0123456789abcdef";
const std::string kKey = "phc_" + std::string(44, 'k');
// One hundred days in milliseconds. It must exceed the thirty-day age limit, or the unsigned
// subtractions in the age test would wrap round.
constexpr std::uint64_t kNow = 100ull * 86400000;

class SenderTest : public ::testing::Test {
 protected:
  // The server's own authority must be trusted before the first request, or the client would
  // refuse its certificate.
  static void SetUpTestSuite() {
    server_ = new HttpsServer([](const Received&) { return Reply{}; });
    net::trust_extra_ca(server_->ca_pem());
  }
  static void TearDownTestSuite() { delete server_; }

  void SetUp() override {
    // The handler reads `status` at each request, so a test can change it between runs. Setting it
    // here also replaces the handler of the test before, which may point to a fixture that is
    // gone.
    server_->set_handler([this](const Received&) { return Reply{status, {}, {}, {}}; });
    seen_before = server_->received().size();
    context.folder = folder;
    // Far above any answer of the loopback server, even under the sanitizers on a loaded machine:
    // only the test of the deadline may meet it.
    context.endpoint = AnalyticsService{server_->base_url(), kKey, 300};
    context.run_lock = &run_lock;
    context.snapshot = [this] { return answer; };
    context.device = DeviceContext{"1.0.0", "Linux", "12", "m", "c", "8 GB", {}, {}};
    context.clock = [] { return kNow; };
    context.log = [this](LogLevel, std::string_view, std::string_view m) { logged.emplace_back(m); };
    std::filesystem::create_directories(folder);
  }

  // A rolled file whose name claims `claimed` events and which holds `lines` records.
  std::filesystem::path waiting(std::uint64_t first_ms, std::uint64_t claimed, std::uint64_t lines) {
    auto path = folder / rolled_file_name(first_ms, claimed, "00000000");
    std::ofstream out(path);
    for (std::uint64_t i = 0; i < lines; ++i) {
      Recorded r{"id-" + std::to_string(first_ms) + "-" + std::to_string(i),
                 "t",
                 "played",
                 Json::object(),
                 "run",
                 std::nullopt,
                 "1.0.0",
                 "Linux",
                 "12",
                 "release",
                 std::nullopt};
      out << recorded_line(r) << "\n";
    }
    return path;
  }
  void run() { send_usage(context); }
  std::vector<Received> posts() const {
    auto all = server_->received();
    return {all.begin() + static_cast<long>(seen_before), all.end()};
  }
  static std::size_t events_in(const Received& r) { return parse_json_strict(r.body)->at("batch").size(); }

  static HttpsServer* server_;
  test_support::TempDir dir;
  std::filesystem::path folder = dir / "usage-waiting";
  std::mutex run_lock;
  SenderContext context;
  Consent answer{kId, true};
  int status = 200;
  std::size_t seen_before = 0;
  std::vector<std::string> logged;
};
HttpsServer* SenderTest::server_ = nullptr;

// Files go oldest first and are never split. 300 and 150 make 450; another 100 would make 550, so
// that file starts the next batch. The 700 exceed the limit by themselves and go out alone in one
// request.
TEST_F(SenderTest, BatchesWholeFilesOfAtMostFiveHundredEvents) {
  waiting(kNow - 3, 300, 300);
  waiting(kNow - 2, 150, 150);
  waiting(kNow - 1, 100, 100);
  waiting(kNow, 700, 700);
  run();
  auto sent = posts();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(events_in(sent[0]), 450u);
  EXPECT_EQ(events_in(sent[1]), 100u);
  EXPECT_EQ(events_in(sent[2]), 700u);
  EXPECT_EQ(sent[0].target, "/batch/");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_TRUE(list_waiting_usage_files(folder).empty());
}

TEST_F(SenderTest, DropsWhatIsTooOldOrOverTheBound) {
  // One millisecond past the limit is deleted unsent; the next file, exactly at the limit, still
  // goes out.
  auto old = waiting(kNow - kMaxWaitingAge - 1, 1, 1);
  waiting(kNow - kMaxWaitingAge, 1, 1);
  run();
  EXPECT_FALSE(std::filesystem::exists(old));
  ASSERT_EQ(posts().size(), 1u);  // exactly 30 days old is still sent
  EXPECT_EQ(events_in(posts()[0]), 1u);

  // The bound counts what the names claim: 3000 + 2500 + 10 is 5510, and dropping the oldest file
  // leaves 2510, which may stay.
  auto oldest_big = waiting(kNow - 5, 3000, 0);
  auto unreadable = waiting(kNow - 4, 2500, 0);
  // Neither the object nor the empty line is a record, so the file adds no event, yet it is
  // deleted like the others.
  std::ofstream(unreadable) << "{\"not\":\"a record\"}\n\n";
  waiting(kNow - 3, 10, 2);
  run();
  EXPECT_FALSE(std::filesystem::exists(oldest_big));
  EXPECT_FALSE(std::filesystem::exists(unreadable));
  ASSERT_EQ(posts().size(), 2u);  // the 2500 go in the same batch as the 10 and add no event
  EXPECT_EQ(events_in(posts()[1]), 2u);

  // One file can break the bound alone. It is dropped without a request, though three of its lines
  // could be read.
  waiting(kNow, 6000, 3);
  run();
  EXPECT_TRUE(list_waiting_usage_files(folder).empty());
  EXPECT_EQ(posts().size(), 2u);

  waiting(kNow, 1, 0);  // no readable line: deleted without a request
  run();
  EXPECT_TRUE(list_waiting_usage_files(folder).empty());
  EXPECT_EQ(posts().size(), 2u);
}

// The success codes delete the file silently. 400, 401 and 413 delete it too, but log one line
// with the number of events lost. The remaining codes keep it for a later run and log nothing.
TEST_F(SenderTest, OutcomesByStatus) {
  struct Case {
    int status;
    bool deleted;
    bool logged;
  } cases[] = {{201, true, false},  {204, true, false},  {400, true, true},   {401, true, true},   {413, true, true},
               {408, false, false}, {429, false, false}, {301, false, false}, {500, false, false}, {503, false, false}};
  for (const auto& c : cases) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    logged.clear();
    status = c.status;
    auto file = waiting(kNow, 2, 2);
    run();
    EXPECT_EQ(!std::filesystem::exists(file), c.deleted) << c.status;
    if (c.logged) {
      ASSERT_EQ(logged.size(), 1u) << c.status;
      EXPECT_EQ(logged[0], "2 usage events were refused (" + std::to_string(c.status) + ") and are not sent again");
    } else {
      EXPECT_TRUE(logged.empty()) << c.status;
    }
  }
}

// The status decides, not the size of the answer, here 200 KiB. Three runs with one request show
// that the first run deleted the file; a file left behind would be sent again each time.
TEST_F(SenderTest, ALongAnswerToABatchStillCountsAsSent) {
  server_->set_handler([](const Received&) { return Reply{200, {}, std::string(200 * 1024, 'x')}; });
  waiting(kNow, 6, 6);
  for (int start = 0; start < 3; ++start) run();
  ASSERT_EQ(posts().size(), 1u);
  EXPECT_EQ(events_in(posts()[0]), 6u);
  EXPECT_TRUE(list_waiting_usage_files(folder).empty());
}

TEST_F(SenderTest, ATimeoutKeepsEveryFileForALaterRun) {
  // An answer that comes only when the server stops meets the deadline however slow the machine is.
  server_->set_handler([](const Received&) { return Reply{200, {}, "", std::chrono::hours(1)}; });
  context.endpoint = AnalyticsService{server_->base_url(), kKey, 1};
  // With 600 events this file fills a batch of its own, so the second file would need a second
  // request. That makes it visible if a run went on after a failure.
  auto first = waiting(kNow - 1, 600, 600);
  auto second = waiting(kNow, 1, 1);
  run();
  EXPECT_TRUE(std::filesystem::exists(first));
  EXPECT_TRUE(std::filesystem::exists(second));
  // The run ended at the first failure (on a loaded machine the deadline may pass before the
  // first batch is even in).
  EXPECT_LE(posts().size(), 1u);
}

// Each of the two cases lacks one half: consent with an id, or an id with consent. The run then
// leaves the waiting file where it is.
TEST_F(SenderTest, NothingIsSentWithoutConsentOrId) {
  waiting(kNow, 1, 1);
  for (Consent refused : {Consent{kId, false}, Consent{std::nullopt, true}}) {
    answer = refused;
    run();
  }
  EXPECT_TRUE(posts().empty());
  EXPECT_EQ(list_waiting_usage_files(folder).size(), 1u);
}

TEST_F(SenderTest, CaptureEventsCarryTheRecordAndTheDevice) {
  Recorded r{"u1",           "2025-01-02T03:04:05.006Z",
             "used",         Json::object(),
             "run7",         "tabs",
             "1.2.3",        "Linux",
             "12",           "release",
             "Europe/Berlin"};
  r.props["control"] = "tabs.zoom";
  // The record's own "$os" overwrites this value, but the key keeps its place right after
  // "control"; the other added keys follow behind.
  r.props["$os"] = "kept in place";
  DeviceContext device{"1.2.3", "Linux", "12", "Model", "Chip", "16 GB", "en-GB", "Europe/Berlin"};
  EXPECT_EQ(dump_json(capture_event(r, kId, device)),
            R"({"event":"used","distinct_id":")" + kId +
                R"(","uuid":"u1","timestamp":"2025-01-02T03:04:05.006Z","properties":{"control":"tabs.zoom",)"
                R"("$os":"Linux","screen":"tabs","$session_id":"run7","$app_version":"1.2.3","$os_version":"12",)"
                R"("build":"release","$timezone":"Europe/Berlin","$process_person_profile":true,"$set":{)"
                R"("$app_version":"1.2.3","$os":"Linux","$os_version":"12","model":"Model","chip":"Chip",)"
                R"("memory":"16 GB","language":"en-GB","$timezone":"Europe/Berlin"}}})");
  Json props = Json::object();
  add_person_properties(DeviceContext{"v", "o", "ov", "m", "c", "mem", {}, {}}, props);
  // Language and timezone are absent here and are left out, not written as null: six keys remain
  // of the eight above.
  EXPECT_EQ(props["$set"].size(), 6u);
}

TEST_F(SenderTest, ADebugFolderGetsTheBodyInPlaceOfTheService) {
  context.endpoint = AnalyticsDebugFolder{dir.path()};
  waiting(kNow, 1, 1);
  run();
  std::vector<std::filesystem::path> copies;
  for (auto& e : std::filesystem::directory_iterator(dir / "usage-events-debug")) copies.push_back(e.path());
  ASSERT_EQ(copies.size(), 1u);
  // The first 20 characters are not compared. The rest holds the first eight characters of the
  // first event's id, which is "id-8640000000-0" here.
  EXPECT_EQ(copies[0].filename().string().substr(20), "-id-86400.json");
  auto body = parse_json_strict(*read_file(copies[0], 1 << 20));
  // The copy on disk shows only the start of the key, not the key itself.
  EXPECT_EQ(body->at("api_key"), "phc_\u2026");
  EXPECT_TRUE(posts().empty());
  // A body with no events has no id to add, so the name ends right after the hyphen. The missing
  // folder is created.
  EXPECT_EQ(write_debug_copy(dir / "d", "T", Json::object()).kind, PostOutcome::Sent);
  EXPECT_TRUE(std::filesystem::exists(dir / "d" / "T-.json"));
}

// A plain http address and a text that is no address both come back as the outcome Failed, not as
// an exception.
TEST_F(SenderTest, AnAddressThatIsNotHttpsFailsWithoutTraffic) {
  for (std::string host : {std::string("http://localhost:1"), std::string("not a url")})
    EXPECT_EQ(post_to_analytics(AnalyticsService{host, kKey, 1}, kBatchPath, kUsageDebugFolder, Json::object()).kind,
              PostOutcome::Failed);
  EXPECT_TRUE(posts().empty());
}

}  // namespace
}  // namespace quav::usage
