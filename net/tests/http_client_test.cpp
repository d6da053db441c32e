#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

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
    trust_extra_ca(server_->ca_pem());
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static HttpsServer* server_;
};
HttpsServer* HttpClientTest::server_ = nullptr;

TEST_F(HttpClientTest, GetAndPostCarryHeadersBodiesAndStatus) {
  server_->set_handler([](const Received& r) {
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
  EXPECT_EQ(seen[seen.size() - 2].header("x-extra"), "yes");
  EXPECT_EQ(seen.back().target, "/batch/");
  EXPECT_EQ(seen.back().header("content-type"), "application/json");
}

TEST_F(HttpClientTest, FollowsHttpsRedirectsAndRefusesPlainOnes) {
  std::string base = server_->base_url();
  server_->set_handler([base](const Received& r) {
    if (r.target == "/old") return Reply{301, {{"Location", base + "/new"}}, ""};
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
    EXPECT_EQ(r.error().kind, FailureKind::BadAddress) << url;
    EXPECT_EQ(r.error().text.find("abc"), std::string::npos);
  }
  EXPECT_EQ(server_->received().size(), before);
}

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
    if (r.target.rfind("/slow", 0) == 0) return Reply{200, {}, "late", kNever};
    return Reply{200, {}, std::string(100000, 'x')};
  });
  // An answer that never comes meets the deadline however slow the machine is.
  auto hasty = make_http_client(1);
  auto slow = hasty->get(server_->base_url() + "/slow?q=hidden");
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error().kind, FailureKind::Timeout);
  EXPECT_EQ(slow.error().text, "the request to localhost timed out");
  EXPECT_EQ(slow.error().status, 0);

  auto client = make_http_client(kPatient);
  auto big = client->get(server_->base_url() + "/big", {}, 1000);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().kind, FailureKind::TooLarge);
  EXPECT_EQ(big.error().status, 200);
  auto fits = client->get(server_->base_url() + "/big", {}, 100000);
  ASSERT_TRUE(fits.ok()) << fits.error().text;
  EXPECT_EQ(fits->body.size(), 100000u);
}

TEST_F(HttpClientTest, AnAnswerThatIsNotHttpIsABadAnswer) {
  // Sized by the array, since the text holds a zero byte.
  static constexpr char kBinary[] = "\x16\x03\x01 binary \x00\xff";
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

TEST(HostOf, NamesOnlyTheHost) {
  EXPECT_EQ(host_of("https://user:pw@example.org:8443/p/a?key=1#f"), "example.org");
  EXPECT_EQ(host_of("nonsense"), "");
  EXPECT_EQ(make_http_client(0), nullptr);
}

}  // namespace
}  // namespace quav::net
