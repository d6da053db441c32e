/*
 * Runs the HTTPS client end to end against a loopback server in the same process. A typical test
 * installs a handler that scripts the answers, sends requests through a client of its own, then
 * checks the response, the failure's kind, text and status, or what the server recorded. The suite
 * shares one server, so tests count requests from a number taken beforehand or look at the end of
 * the list. Tests that hold answers order their steps with wait_for_requests and a Gate instead of
 * relying on timing.
 */
#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "net/test_support/https_server.hpp"

namespace quav::net {
namespace {

using test_support::HttpsServer;
using test_support::Received;
using test_support::Reply;

// For the tests that are not about the deadline: far above any answer of the loopback server,
// even under the sanitizers on a loaded machine.
constexpr int kPatient = 300;
// Past every test's end: a reply held this long comes only when the server stops.
constexpr std::chrono::milliseconds kNever{std::chrono::hours(1)};

// One trusted server for the suite; trust is process-wide and only ever added.
class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new HttpsServer([](const Received&) { return Reply{}; });
    // Has to come before the first request: a server whose authority is not trusted is refused, as
    // CertificateAndHostChecksStayOn shows.
    trust_extra_ca(server_->ca_pem());
  }
  static void TearDownTestSuite() {
    delete server_;
    // With gtest's repeat option the set-up runs again and fills this anew; until then no stale
    // pointer is left.
    server_ = nullptr;
  }
  static HttpsServer* server_;
};
HttpsServer* HttpClientTest::server_ = nullptr;

TEST_F(HttpClientTest, GetAndPostCarryHeadersBodiesAndStatus) {
  server_->set_handler([](const Received& r) {
    // The answer mirrors the request, so one check on the client's side covers both directions. A
    // GET without a body comes back as "GET " with its trailing space, which makes the content
    // length 4.
    return Reply{r.method == "POST" ? 201 : 200, {{"X-Seen", r.header("x-extra")}}, r.method + " " + r.body};
  });
  auto client = make_http_client(kPatient);
  ASSERT_TRUE(client);
  auto got = client->get(server_->base_url() + "/a?x=1", {{"X-Extra", "yes"}});
  ASSERT_TRUE(got.ok()) << got.error().text;
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "GET ");
  EXPECT_EQ(got->content_length, 4u);

  auto posted = client->post(server_->base_url() + "/batch/", "application/json", R"({"a":1})");
  ASSERT_TRUE(posted.ok()) << posted.error().text;
  EXPECT_EQ(posted->status, 201);
  EXPECT_EQ(posted->body, R"(POST {"a":1})");
  auto seen = server_->received();
  ASSERT_GE(seen.size(), 2u);
  // Earlier tests may have left requests in the list, so the two sent here are found from its end:
  // the GET is last but one, the POST last.
  EXPECT_EQ(seen[seen.size() - 2].header("x-extra"), "yes");
  EXPECT_EQ(seen.back().target, "/batch/");
  EXPECT_EQ(seen.back().header("content-type"), "application/json");
}

TEST_F(HttpClientTest, FollowsHttpsRedirectsAndRefusesPlainOnes) {
  std::string base = server_->base_url();
  // `base` is captured by value because the handler stays installed after this test has returned.
  server_->set_handler([base](const Received& r) {
    if (r.target == "/old") return Reply{301, {{"Location", base + "/new"}}, ""};
    // The query value is there to be looked for in the error text below, where it must not turn
    // up.
    if (r.target == "/plain") return Reply{302, {{"Location", "http://localhost:1/x?key=secret"}}, ""};
    return Reply{200, {}, "at " + r.target};
  });
  auto client = make_http_client(kPatient);
  auto moved = client->get(base + "/old");
  ASSERT_TRUE(moved.ok()) << moved.error().text;
  EXPECT_EQ(moved->body, "at /new");

  auto plain = client->get(base + "/plain");
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error().kind, FailureKind::Transport);
  EXPECT_EQ(plain.error().text, "the request to localhost was sent on to an address that is not https");
  // Both checks follow from the exact text above, but they hold the rule by themselves if the
  // wording changes: name the host, keep the query out.
  EXPECT_NE(plain.error().text.find("localhost"), std::string::npos);
  EXPECT_EQ(plain.error().text.find("secret"), std::string::npos);
}

TEST_F(HttpClientTest, RefusesAddressesThatAreNotHttpsBeforeSending) {
  auto client = make_http_client(kPatient);
  std::size_t before = server_->received().size();
  for (std::string url : {"http://localhost:" + std::to_string(server_->port()) + "/?key=abc",
                          std::string("ftp://localhost/"), std::string("not an address"), std::string("")}) {
    auto r = client->get(url);
    ASSERT_FALSE(r.ok()) << url;
    // A first address that is not https is a BadAddress, whereas a redirect to one, as in the test
    // above, is a Transport failure.
    EXPECT_EQ(r.error().kind, FailureKind::BadAddress) << url;
    EXPECT_EQ(r.error().text.find("abc"), std::string::npos);
  }
  EXPECT_EQ(server_->received().size(), before);
}

// The two checks are tried apart: the stranger has the right name under an unknown authority, and
// the suite's server has a known authority but is reached by a name its certificate lacks.
TEST_F(HttpClientTest, CertificateAndHostChecksStayOn) {
  // A server whose authority was never trusted.
  HttpsServer stranger([](const Received&) { return Reply{}; });
  auto client = make_http_client(kPatient);
  auto untrusted = client->get(stranger.base_url() + "/?token=zzz");
  ASSERT_FALSE(untrusted.ok());
  EXPECT_EQ(untrusted.error().kind, FailureKind::Transport);
  EXPECT_NE(untrusted.error().text.find("localhost"), std::string::npos);
  EXPECT_EQ(untrusted.error().text.find("zzz"), std::string::npos);

  // The trusted certificate names localhost, not the address it listens on.
  auto wrong_host = client->get("https://127.0.0.1:" + std::to_string(server_->port()) + "/");
  ASSERT_FALSE(wrong_host.ok());
  EXPECT_NE(wrong_host.error().text.find("127.0.0.1"), std::string::npos);
}

TEST_F(HttpClientTest, TimeoutAndBodyCapEndTheRequest) {
  server_->set_handler([](const Received& r) {
    // The target includes the query, so "/slow?q=hidden" has to be matched by its start; comparing
    // it with "/slow" would fail and send the large body at once.
    if (r.target.rfind("/slow", 0) == 0) return Reply{200, {}, "late", kNever};
    return Reply{200, {}, std::string(100000, 'x')};
  });
  // An answer that never comes meets the deadline however slow the machine is.
  auto hasty = make_http_client(1);
  auto slow = hasty->get(server_->base_url() + "/slow?q=hidden");
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error().kind, FailureKind::Timeout);
  EXPECT_EQ(slow.error().text, "the request to localhost timed out");
  // No answer had begun when the deadline struck, so there is no status to report. A body that
  // stalls midway keeps its 200, as a later test checks.
  EXPECT_EQ(slow.error().status, 0);

  auto client = make_http_client(kPatient);
  auto big = client->get(server_->base_url() + "/big", {}, 1000);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().kind, FailureKind::TooLarge);
  EXPECT_EQ(big.error().status, 200);
  // The cap is inclusive: the body is exactly 100,000 bytes, so this limit lets it through where
  // 1,000 gave TooLarge.
  auto fits = client->get(server_->base_url() + "/big", {}, 100000);
  ASSERT_TRUE(fits.ok()) << fits.error().text;
  EXPECT_EQ(fits->body.size(), 100000u);
}

TEST_F(HttpClientTest, AnAnswerThatIsNotHttpIsABadAnswer) {
  // Sized by the array, since the text holds a zero byte.
  static constexpr char kBinary[] = "\x16\x03\x01 binary \x00\xff";
  // sizeof counts the array's closing zero as well, hence the minus one; the zero byte inside the
  // text stays.
  for (std::string raw : {std::string("hello there\r\n\r\n"), std::string(kBinary, sizeof kBinary - 1)}) {
    server_->set_handler([raw](const Received&) {
      Reply r;
      r.raw = raw;
      return r;
    });
    auto client = make_http_client(kPatient);
    auto got = client->post(server_->base_url() + "/batch/?key=hidden", "application/json", "{}");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().kind, FailureKind::Transport);
    EXPECT_EQ(got.error().text, "the answer from localhost is not an HTTP answer");
  }
}

TEST_F(HttpClientTest, ABodyCutOffFailsButKeepsTheStatus) {
  server_->set_handler([](const Received&) {
    Reply r;
    // The head promises 100 bytes, but only the six of {"id": follow before the connection ends.
    // The failure must still carry 201, so a caller can learn what the server had answered.
    r.raw = "HTTP/1.1 201 Created\r\nContent-Length: 100\r\nConnection: close\r\n\r\n{\"id\":";
    return r;
  });
  auto got = make_http_client(5)->post(server_->base_url() + "/reports", "application/json", "{}");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind, FailureKind::Transport);
  EXPECT_EQ(got.error().status, 201);
}

TEST_F(HttpClientTest, PostForStatusLeavesTheBodyUnread) {
  std::string base = server_->base_url();
  server_->set_handler([base](const Received& r) {
    // A 307 keeps the method, so the second request is a POST too, and the status expected for
    // "/moved" is the 200 of "/big", not the redirect's own.
    if (r.target == "/moved") return Reply{307, {{"Location", base + "/big"}}, ""};
    if (r.target == "/empty") return Reply{204, {}, ""};
    return Reply{200, {}, std::string(1u << 20, 'x')};
  });
  auto client = make_http_client(kPatient);
  for (const char* path : {"/big", "/moved", "/empty"}) {
    auto got = client->post_for_status(base + path, "application/json", "{}");
    ASSERT_TRUE(got.ok()) << path << ": " << got.error().text;
    EXPECT_EQ(got->status, std::string(path) == "/empty" ? 204 : 200) << path;
    EXPECT_TRUE(got->body.empty()) << path;
  }
  // The same client goes on working after a request it broke off.
  auto after = client->get(base + "/big", {}, 2u << 20);
  ASSERT_TRUE(after.ok()) << after.error().text;
  EXPECT_EQ(after->body.size(), 1u << 20);
}

// Answers held by the server until the test lets them go; the handler keeps it alive, and a
// test that ends early opens it for good, so no request is left held.
class Gate {
 public:
  // Waits (at most a guard far past any test) until let through.
  void pass() {
    std::unique_lock lock(mu_);
    // The predicate is tested under the lock before any waiting, so a pass handed out earlier is
    // not lost. After a timeout the count is still 0, which is why the next line checks it again.
    cv_.wait_for(lock, std::chrono::minutes(2), [&] { return passes_ > 0; });
    if (passes_ > 0) --passes_;
  }
  void open(int n) {
    {
      std::lock_guard lock(mu_);
      passes_ += n;
    }
    // Wakes all waiters because one call can hand out several passes. With three waiting, open(2)
    // lets two through and the third finds none left and waits on.
    cv_.notify_all();
  }

 private:
  // Guards passes_, which the server's connection threads and the test's thread both change.
  std::mutex mu_;
  std::condition_variable cv_;
  int passes_ = 0;
};

// Lets every held answer go when the scope ends, also when a failed ASSERT returns early. 1000 is
// far above the number of requests these tests hold.
struct OpenAtEnd {
  std::shared_ptr<Gate> gate;
  ~OpenAtEnd() { gate->open(1000); }
};

TEST_F(HttpClientTest, RequestsOfOneClientRunSideBySide) {
  auto gate = std::make_shared<Gate>();
  server_->set_handler([gate](const Received& r) {
    if (r.target == "/held") gate->pass();
    return Reply{200, {}, r.target};
  });
  auto client = make_http_client(kPatient);
  const std::size_t before = server_->received().size();
  std::atomic<bool> held_answered{false};
  // Declared after the client, the gate and the flag it uses by reference, so its destructor joins
  // the thread before any of them is gone.
  std::jthread held([&] {
    auto got = client->get(server_->base_url() + "/held");
    EXPECT_TRUE(got.ok()) << got.error().text;
    held_answered = true;
  });
  // Must be declared after the thread: locals are destroyed in reverse order, so the gate opens
  // first and the join can finish. The other way round, the join would wait for an answer still
  // held at the gate.
  OpenAtEnd opener{gate};
  // Makes sure the held request has reached the server before the second one starts; otherwise the
  // quick one could simply have gone first and proved nothing.
  ASSERT_EQ(server_->wait_for_requests(before + 1, std::chrono::minutes(2)), before + 1);
  // While the first request waits for its answer, a second one of the same client goes out and
  // comes back.
  auto quick = client->get(server_->base_url() + "/quick");
  EXPECT_FALSE(held_answered);
  ASSERT_TRUE(quick.ok()) << quick.error().text;
  EXPECT_EQ(quick->body, "/quick");
}

TEST_F(HttpClientTest, AtMostTheBoundRunAtOnceTheRestInTurn) {
  auto gate = std::make_shared<Gate>();
  server_->set_handler([gate](const Received& r) {
    gate->pass();
    return Reply{200, {}, r.target};
  });
  ClientSettings settings;
  settings.timeout = std::chrono::seconds(kPatient);
  settings.max_transfers = 2;
  auto client = make_http_client_with(settings);
  const std::size_t before = server_->received().size();
  std::atomic<int> answered{0};
  std::vector<std::jthread> callers;
  // `i` is copied into each caller because the loop goes on changing it; everything else is shared
  // by reference.
  for (int i = 0; i < 3; ++i)
    callers.emplace_back([&, i] {
      auto got = client->get(server_->base_url() + "/" + std::to_string(i));
      EXPECT_TRUE(got.ok()) << got.error().text;
      ++answered;
    });
  // Declared after the callers for the same reason as in the test above: the gate has to open
  // before their threads are joined.
  OpenAtEnd opener{gate};
  ASSERT_EQ(server_->wait_for_requests(before + 2, std::chrono::minutes(2)), before + 2);
  // A third sent now would be a fault; a slow machine can only hide it, never invent it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(server_->received().size(), before + 2);
  EXPECT_EQ(answered, 0);
  // One pass ends one of the two running requests, and the freed place lets the third go out, so
  // the server's count rises from 2 to 3.
  gate->open(1);
  EXPECT_EQ(server_->wait_for_requests(before + 3, std::chrono::minutes(2)), before + 3);
  // The two requests still held take these passes, which with the first makes three passes for
  // three requests.
  gate->open(2);
  // Joined by hand so that the count below is read after every caller has added to it.
  for (auto& t : callers) t.join();
  EXPECT_EQ(answered, 3);
}

// With a slowest rate the timeout counts only the time without a byte moving.
ClientSettings patient_while_moving(int stall_seconds, std::uint64_t slowest_rate) {
  ClientSettings settings;
  settings.timeout = std::chrono::seconds(stall_seconds);
  settings.slowest_rate = slowest_rate;
  return settings;
}

TEST_F(HttpClientTest, AnAnswerThatKeepsComingOutlastsTheTimeout) {
  // 70 pieces 50 ms apart: well over the 3 s, with never more than a moment between two bytes.
  const std::string body(7000, 'd');
  server_->set_handler([&body](const Received&) {
    Reply r{200, {}, body};
    // 7,000 bytes in pieces of 100 make 70 pieces with 69 waits between them, about 3.45 s in all
    // against a timeout of 3 s.
    r.drip_bytes = 100;
    r.drip_every = std::chrono::milliseconds(50);
    return r;
  });
  auto client = make_http_client_with(patient_while_moving(3, 1024));
  std::vector<std::uint64_t> told;
  std::string streamed;
  const auto start = std::chrono::steady_clock::now();
  auto got = client->get_streamed(
      server_->base_url() + "/drip", {},
      [&](std::string_view piece) {
        streamed.append(piece);
        return true;
      },
      kDefaultBodyCap,
      [&](std::uint64_t received, std::uint64_t stated) {
        EXPECT_EQ(stated, body.size());
        told.push_back(received);
      });
  ASSERT_TRUE(got.ok()) << got.error().text;
  // Shows that the transfer really outlasted the timeout; without this a fast answer would pass
  // and prove nothing.
  EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(streamed, body);
  ASSERT_FALSE(told.empty());
  // Progress must never go backwards, though the same count may be told twice; the last one told
  // has to be the whole body.
  EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
  EXPECT_EQ(told.back(), body.size());
}

TEST_F(HttpClientTest, AStalledAnswerAndAnEndlessDripEachMeetTheirBound) {
  server_->set_handler([](const Received& r) {
    // A first piece, then nothing until the server stops.
    Reply stalled{200, {}, std::string(1000, 's')};
    stalled.drip_bytes = 10;
    stalled.drip_every = kNever;
    // A byte every 20 ms: it moves all the time but would take 50 s.
    Reply drip{200, {}, std::string(2500, 'd')};
    drip.drip_bytes = 1;
    drip.drip_every = std::chrono::milliseconds(20);
    return r.target == "/stalled" ? stalled : drip;
  });
  auto stalling = make_http_client_with(patient_while_moving(1, 1u << 20));
  auto stalled = stalling->get(server_->base_url() + "/stalled");
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(stalled.error().kind, FailureKind::Timeout);
  EXPECT_EQ(stalled.error().text, "the request to localhost timed out: nothing came for 1 s");
  // The head and the first ten bytes had arrived before the stall, so the status is known.
  EXPECT_EQ(stalled.error().status, 200);

  // The whole request may take the timeout and 2,500 bytes at 1,000 bytes a second.
  auto dripping = make_http_client_with(patient_while_moving(kPatient / 100, 1000));
  // The bound is 3 s plus 2.5 s, thus 5.5 s, against the 50 s the drip needs. The cap equals the
  // body's size, so the request cannot end as TooLarge instead.
  auto drip = dripping->get(server_->base_url() + "/drip", {}, 2500);
  ASSERT_FALSE(drip.ok());
  EXPECT_EQ(drip.error().kind, FailureKind::Timeout);
  // The text lacks "nothing came for", which tells the bound on the whole request from the bound
  // on a stall.
  EXPECT_EQ(drip.error().text, "the request to localhost timed out");
}

TEST_F(HttpClientTest, TheCapHoldsForSuccessesAndErrorAnswersKeepTheirStatus) {
  server_->set_handler([](const Received& r) {
    if (r.target == "/announced") {
      // A long body announced, never sent.
      Reply gone{503, {}, "down"};
      // States 1 GiB while only the four bytes of "down" are sent. The size alone would break the
      // cap of 1,000, yet an error answer must not be reported as TooLarge.
      gone.stated_length = 1u << 30;
      return gone;
    }
    if (r.target == "/long-404") return Reply{404, {}, std::string(100000, 'n')};
    if (r.target == "/short-404") return Reply{404, {}, "not there"};
    return Reply{200, {}, std::string(100000, 'y')};
  });
  auto client = make_http_client(kPatient);
  auto announced = client->get(server_->base_url() + "/announced", {}, 1000);
  ASSERT_FALSE(announced.ok());
  EXPECT_NE(announced.error().kind, FailureKind::TooLarge) << announced.error().text;
  EXPECT_EQ(announced.error().status, 503);

  auto long_error = client->get(server_->base_url() + "/long-404", {}, 1000);
  // A 404 is an answer, not a failure. Its 100,000 bytes exceed the cap, so the body is left empty
  // instead of being cut to 1,000 bytes; the short 404 below keeps its text.
  ASSERT_TRUE(long_error.ok()) << long_error.error().text;
  EXPECT_EQ(long_error->status, 404);
  EXPECT_TRUE(long_error->body.empty());
  auto short_error = client->get(server_->base_url() + "/short-404", {}, 1000);
  ASSERT_TRUE(short_error.ok()) << short_error.error().text;
  EXPECT_EQ(short_error->body, "not there");

  auto success = client->get(server_->base_url() + "/long-200", {}, 1000);
  ASSERT_FALSE(success.ok());
  EXPECT_EQ(success.error().kind, FailureKind::TooLarge);
  EXPECT_EQ(success.error().status, 200);
}

TEST_F(HttpClientTest, EndingTheClientGivesUpItsRunningRequests) {
  server_->set_handler([](const Received&) { return Reply{200, {}, "late", kNever}; });
  auto client = make_http_client(kPatient);
  const std::size_t before = server_->received().size();
  std::optional<Result<Response, Failure>> got;
  // The caller's thread uses this plain pointer so that it never reads `client` itself, which the
  // reset below changes at the same time.
  HttpClient* ending = client.get();
  std::jthread caller([&] { got.emplace(ending->get(server_->base_url() + "/forever")); });
  ASSERT_EQ(server_->wait_for_requests(before + 1, std::chrono::minutes(2)), before + 1);
  // The server would hold its answer for an hour, so the caller can return soon only if ending the
  // client breaks the request off.
  client.reset();
  // `got` is written by the other thread and may be read only after this join.
  caller.join();
  ASSERT_TRUE(got && !got->ok());
  EXPECT_EQ(got->error().text, "the request to localhost was given up: the client is ending");
}

TEST(HostOf, NamesOnlyTheHost) {
  EXPECT_EQ(host_of("https://user:pw@example.org:8443/p/a?key=1#f"), "example.org");
  EXPECT_EQ(host_of("nonsense"), "");
  // A timeout of zero yields no client at all, so callers have to check for null.
  EXPECT_EQ(make_http_client(0), nullptr);
}

}  // namespace
}  // namespace quav::net
