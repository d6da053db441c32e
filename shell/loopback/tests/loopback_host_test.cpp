#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <future>
#include <thread>

#include "shell/loopback/loopback_host.hpp"

namespace quav::shell {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

struct Sent {
  http::verb method = http::verb::get;
  std::string target = "/";
  std::string host;    // empty: the server's own
  std::string origin;  // "-" sends none; empty: the server's own
  std::string cookie;  // "-" sends none; empty: the secret
  std::string content_type = "application/json";
  std::string body;
};

class LoopbackFixture : public ::testing::Test {
 protected:
  void start(bool test_controls = false) {
    context_ = generate_context(embedded_assets());
    auto created = LoopbackHost::create(context_, {0, test_controls, "s3cret-for-tests"});
    ASSERT_TRUE(created.ok()) << created.error();
    host_ = std::move(*created);
    host_->set_command_handler([this](std::string name, CommandBody body, Reply reply) {
      commands_seen_.push_back(name);
      if (name == "echo") {
        auto args = nlohmann::ordered_json::parse(body.text());
        reply.resolve(args);
      } else if (name == "reverse_bytes") {
        std::vector<std::uint8_t> b = body.data;
        std::reverse(b.begin(), b.end());
        // answered from another thread, as blocking-pool commands are
        std::thread([r = std::move(reply), b = std::move(b)]() mutable { r.resolve_bytes(std::move(b)); }).detach();
      } else {
        reply.reject("Command " + name + " not found");
      }
    });
    host_->set_menu_event_handler([this](const std::string& id) { menu_seen_.set_value(id); });
    loop_ = std::thread([this] { host_->run(nullptr); });
  }

  void TearDown() override {
    if (host_) {
      while (!host_->request_exit(0)) std::this_thread::yield();
      loop_.join();
    }
  }

  http::response<http::string_body> send(const Sent& s) {
    net::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect({net::ip::make_address("127.0.0.1"), host_->port()});
    http::request<http::string_body> req{s.method, s.target, 11};
    req.set(http::field::host, s.host.empty() ? "127.0.0.1:" + std::to_string(host_->port()) : s.host);
    if (s.origin != "-") req.set(http::field::origin, s.origin.empty() ? host_->origin() : s.origin);
    if (s.cookie != "-") req.set(http::field::cookie, s.cookie.empty() ? "quavelin-key=" + host_->secret() : s.cookie);
    if (s.method == http::verb::post) req.set(http::field::content_type, s.content_type);
    req.body() = s.body;
    req.prepare_payload();
    http::write(socket, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    return res;
  }

  Sent ipc(std::string command, std::string body = "{}") {
    Sent s;
    s.method = http::verb::post;
    s.target = "/ipc/" + command;
    s.body = std::move(body);
    return s;
  }

  AppContext context_;
  std::unique_ptr<LoopbackHost> host_;
  std::thread loop_;
  std::vector<std::string> commands_seen_;
  std::promise<std::string> menu_seen_;
};

TEST_F(LoopbackFixture, TheFirstPageLoadTradesTheSecretForACookie) {
  start();
  Sent first;
  first.target = "/?key=" + host_->secret();
  first.cookie = "-";
  first.origin = "-";
  auto res = send(first);
  EXPECT_EQ(res.result(), http::status::see_other);
  EXPECT_EQ(res[http::field::location], "/");
  std::string cookie(res[http::field::set_cookie]);
  EXPECT_EQ(cookie, "quavelin-key=" + host_->secret() + "; Path=/; HttpOnly; SameSite=Strict");

  Sent page;
  page.origin = "-";
  auto served = send(page);
  ASSERT_EQ(served.result(), http::status::ok);
  EXPECT_NE(served.body().find("<div id=\"root\"></div>"), std::string::npos);
  std::string policy(served["Content-Security-Policy"]);
  EXPECT_NE(policy.find("connect-src ipc: " + host_->origin() + " ws://127.0.0.1:"), std::string::npos) << policy;
  EXPECT_NE(policy.find("default-src 'self'"), std::string::npos);
}

TEST_F(LoopbackFixture, EverythingElseStaysOut) {
  start(true);
  std::string own_host = "127.0.0.1:" + std::to_string(host_->port());
  struct Case {
    const char* what;
    Sent sent;
    std::string body;
  };
  Sent no_secret;
  no_secret.cookie = "-";
  no_secret.origin = "-";
  Sent wrong_secret = no_secret;
  wrong_secret.cookie = "quavelin-key=s3cret-for-testz";
  Sent wrong_key = no_secret;
  wrong_key.target = "/?key=guess";
  Sent foreign_host;
  foreign_host.host = "evil.example:" + std::to_string(host_->port());
  foreign_host.origin = "-";
  Sent localhost_name = foreign_host;
  localhost_name.host = "localhost:" + std::to_string(host_->port());
  Sent foreign_origin = ipc("plugin%3Aapp%7Cversion");
  foreign_origin.origin = "http://evil.example";
  Sent other_port = ipc("echo");
  other_port.origin = "http://127.0.0.1:1";
  Sent no_origin = ipc("echo");
  no_origin.origin = "-";
  Sent ipc_no_secret = ipc("echo");
  ipc_no_secret.cookie = "-";
  Sent ipc_key_in_query = ipc_no_secret;
  ipc_key_in_query.target = "/ipc/echo?key=" + host_->secret();
  Sent test_no_secret = ipc("");
  test_no_secret.target = "/test/menu";
  test_no_secret.cookie = "-";
  const Case cases[] = {
      {"no secret", no_secret, "forbidden: no secret"},
      {"wrong secret", wrong_secret, "forbidden: no secret"},
      {"wrong key in the address", wrong_key, "forbidden: no secret"},
      {"foreign Host", foreign_host, "forbidden: foreign host"},
      {"Host by another name", localhost_name, "forbidden: foreign host"},
      {"foreign Origin", foreign_origin, "forbidden: foreign origin"},
      {"Origin of another port", other_port, "forbidden: foreign origin"},
      {"command without Origin", no_origin, "forbidden: no origin"},
      {"command without secret", ipc_no_secret, "forbidden: no secret"},
      {"command with the key in its address", ipc_key_in_query, "forbidden: no secret"},
      {"test control without secret", test_no_secret, "forbidden: no secret"},
  };
  for (const auto& c : cases) {
    auto res = send(c.sent);
    EXPECT_EQ(res.result(), http::status::forbidden) << c.what;
    EXPECT_EQ(res.body(), c.body) << c.what;
  }
  EXPECT_TRUE(commands_seen_.empty());
}

TEST_F(LoopbackFixture, PluginCommandsAreCheckedAndApplicationCommandsPass) {
  start();
  auto version = send(ipc("plugin%3Aapp%7Cversion"));
  EXPECT_EQ(version.result(), http::status::ok);
  EXPECT_EQ(version.body(), "\"0.9.0\"");

  for (const char* key : {"plugin:dialog|save", "plugin:window|set_fullscreen", "plugin:updater|check"}) {
    std::string encoded;
    for (char c : std::string(key)) encoded += c == ':' ? "%3A" : c == '|' ? "%7C" : std::string(1, c);
    auto res = send(ipc(encoded));
    EXPECT_EQ(res.result(), http::status::bad_request);
    EXPECT_EQ(res.body(), "\"Command " + std::string(key) + " not allowed by ACL\"");
  }

  auto echo = send(ipc("echo", R"({"a":[1,2],"b":"ü"})"));
  EXPECT_EQ(echo.result(), http::status::ok);
  EXPECT_EQ(echo["Content-Type"], "application/json");
  EXPECT_EQ(echo.body(), R"({"a":[1,2],"b":"ü"})");

  Sent bytes = ipc("reverse_bytes", std::string("\x00\x01\xff", 3));
  bytes.content_type = "application/octet-stream";
  auto reversed = send(bytes);
  EXPECT_EQ(reversed.result(), http::status::ok);
  EXPECT_EQ(reversed["Content-Type"], "application/octet-stream");
  EXPECT_EQ(reversed.body(), std::string("\xff\x01\x00", 3));

  auto missing = send(ipc("no_such_command"));
  EXPECT_EQ(missing.result(), http::status::bad_request);
  EXPECT_EQ(missing.body(), "\"Command no_such_command not found\"");
}

TEST_F(LoopbackFixture, ScriptAssetsCarryNoPolicy) {
  start();
  std::string script;
  for (const auto& p : embedded_assets().paths())
    if (p.ends_with(".js")) script = p;
  ASSERT_FALSE(script.empty());
  Sent s;
  s.target = script;
  s.origin = "-";
  auto res = send(s);
  EXPECT_EQ(res.result(), http::status::ok);
  EXPECT_EQ(res["Content-Type"], "text/javascript; charset=utf-8");
  EXPECT_EQ(res.find("Content-Security-Policy"), res.end());
  EXPECT_EQ(res.body().size(), embedded_assets().get(script)->size());
}

TEST_F(LoopbackFixture, EventsReachListeningPagesOverTheSocket) {
  start();
  net::io_context ioc;
  websocket::stream<tcp::socket> ws(ioc);
  ws.next_layer().connect({net::ip::make_address("127.0.0.1"), host_->port()});
  ws.set_option(websocket::stream_base::decorator([this](websocket::request_type& req) {
    req.set(http::field::origin, host_->origin());
    req.set(http::field::cookie, "quavelin-key=" + host_->secret());
  }));
  ws.handshake("127.0.0.1:" + std::to_string(host_->port()), "/events");

  ASSERT_EQ(send(ipc("plugin%3Aevent%7Clisten", R"({"event":"library-changed"})")).result(), http::status::ok);
  host_->emit("not-listened", 1);  // dropped: nobody listens
  host_->emit("library-changed", {{"kind", "tabs"}});
  beast::flat_buffer buffer;
  ws.read(buffer);
  EXPECT_EQ(beast::buffers_to_string(buffer.data()), R"({"event":"library-changed","payload":{"kind":"tabs"}})");

  // a handshake without the secret is refused
  websocket::stream<tcp::socket> stranger(ioc);
  stranger.next_layer().connect({net::ip::make_address("127.0.0.1"), host_->port()});
  stranger.set_option(websocket::stream_base::decorator(
      [this](websocket::request_type& req) { req.set(http::field::origin, host_->origin()); }));
  beast::error_code ec;
  stranger.handshake("127.0.0.1:" + std::to_string(host_->port()), "/events", ec);
  EXPECT_TRUE(ec);
}

TEST_F(LoopbackFixture, TestControlsOnlyWithTheFlag) {
  start(false);
  Sent menu = ipc("");
  menu.target = "/test/menu";
  menu.body = R"({"id":"settings"})";
  EXPECT_EQ(send(menu).result(), http::status::not_found);
}

TEST_F(LoopbackFixture, TestControlsDriveTheApplication) {
  start(true);
  Sent menu = ipc("");
  menu.target = "/test/menu";
  menu.body = R"({"id":"settings"})";
  EXPECT_EQ(send(menu).result(), http::status::ok);
  auto seen = menu_seen_.get_future();
  ASSERT_EQ(seen.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(seen.get(), "settings");

  Sent dialog = ipc("");
  dialog.target = "/test/dialog";
  dialog.body = R"({"paths":["/tmp/x.gp5"]})";
  EXPECT_EQ(send(dialog).result(), http::status::ok);
  auto opened = send(ipc("plugin%3Adialog%7Copen", R"({"options":{}})"));
  EXPECT_EQ(opened.body(), "\"/tmp/x.gp5\"");
  EXPECT_EQ(send(ipc("plugin%3Adialog%7Copen", R"({"options":{}})")).body(), "null");  // nothing queued
}

}  // namespace
}  // namespace quav::shell
