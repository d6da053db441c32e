#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <thread>

#include "base/test_support/temp_dir.hpp"
#include "base/utf8.hpp"
#include "shell/log.hpp"
#include "shell/loopback/loopback_host.hpp"

extern std::atomic<int> g_dbg_port;
extern std::atomic<long> g_dbg_hits;
namespace quav::shell {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// One request for request() to build. Its defaults describe a page load that the host lets in, so
// a test of a refusal changes just the field it is about. "-" and empty are kept apart so that a
// header can be left out as well as replaced.
struct Sent {
  http::verb method = http::verb::get;
  std::string target = "/";
  std::string host;    // empty: the server's own
  std::string origin;  // "-" sends none; empty: the server's own
  std::string cookie;  // "-" sends none; empty: the secret
  std::string content_type = "application/json";
  std::string body;
};

// Owns the host and the thread that runs it. The handlers given to the host capture this fixture,
// so the loop has to be joined before the fixture is destroyed. context_ is declared before host_
// and is therefore destroyed after it.
class LoopbackFixture : public ::testing::Test {
 protected:
  void start(bool test_controls = false) {
    LoopbackOptions options;
    options.test_controls = test_controls;
    start_with(options);
  }
  // `held`: the page's commands wait for release_commands, as while the back end opens.
  void start_with(LoopbackOptions options, bool held = false) {
    // A fixed value lets a test write a near miss of the secret, such as s3cret-for-testz.
    if (options.secret.empty()) options.secret = "s3cret-for-tests";
    context_ = generate_context(embedded_assets());
    auto created = LoopbackHost::create(context_, options);
    // A fatal assertion needs a function that returns void and leaves just that function. host_ is
    // still null then, which TearDown allows for.
    ASSERT_TRUE(created.ok()) << created.error();
    host_ = std::move(*created);
    host_->set_command_handler([this](std::string name, CommandBody body, Reply reply) {
      // Recorded before the names are told apart, so an unknown command shows up too and an empty
      // list means that nothing reached this handler.
      commands_seen_.push_back(name);
      if (name == "echo") {
        auto args = nlohmann::ordered_json::parse(body.text());
        reply.resolve(args);
      } else if (name == "body_size" || name == "body_size_bytes") {
        reply.resolve(body.data.size());
      } else if (name == "reverse_bytes") {
        // The bytes are copied and then moved, with the reply, into a detached thread, which may
        // still be running when this handler has returned and its body is gone.
        std::vector<std::uint8_t> b = body.data;
        std::reverse(b.begin(), b.end());
        // answered from another thread, as blocking-pool commands are
        std::thread([r = std::move(reply), b = std::move(b)]() mutable { r.resolve_bytes(std::move(b)); }).detach();
      } else {
        reply.reject("Command " + name + " not found");
      }
    });
    // The future carries the id over to the test thread. A promise takes one value only, so a test
    // can choose one menu item per fixture.
    host_->set_menu_event_handler([this](const std::string& id) { menu_seen_.set_value(id); });
    // Held before the loop starts, so that even the first request finds the commands waiting.
    if (held) host_->hold_commands();
    loop_ = std::thread([this] { host_->run(nullptr); });
  }

  // Asks again until request_exit returns true, since a join after a refused request would wait
  // for a loop that was not told to stop. With host_ null there is nothing to do, which covers a
  // failed start and the tests that end the host themselves.
  void TearDown() override {
    if (host_) {
      while (!host_->request_exit(0)) std::this_thread::yield();
      loop_.join();
    }
  }

  http::request<http::string_body> request(const Sent& s) const {
    http::request<http::string_body> req{s.method, s.target, 11};
    req.set(http::field::host, s.host.empty() ? own_host() : s.host);
    if (s.origin != "-") req.set(http::field::origin, s.origin.empty() ? host_->origin() : s.origin);
    if (s.cookie != "-") req.set(http::field::cookie, s.cookie.empty() ? "quavelin-key=" + host_->secret() : s.cookie);
    if (s.method == http::verb::post) req.set(http::field::content_type, s.content_type);
    req.body() = s.body;
    // Comes after the body is set, because it derives Content-Length from it: "{}" gives 2.
    req.prepare_payload();
    return req;
  }
  std::string own_host() const { return "127.0.0.1:" + std::to_string(host_->port()); }

  // Opens a connection for this one request and closes it on return. It blocks until the whole
  // answer is in; a connection that ends without one makes http::read throw, which fails the test.
  http::response<http::string_body> send(const Sent& s) {
    net::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect({net::ip::make_address("127.0.0.1"), host_->port()});
    // A refusal can come, and the host stop reading, before a large body is through; the answer
    // is what counts, so a write cut short is not the test's failure.
    beast::error_code ec;
    http::write(socket, request(s), ec);
    return read_answer(socket);
  }
  // Headers as written, for what Beast's request type would not send.
  http::response<http::string_body> send_raw(const std::string& text) {
    net::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect({net::ip::make_address("127.0.0.1"), host_->port()});
    net::write(socket, net::buffer(text));
    return read_answer(socket);
  }
  // The buffer lives for one answer, and bytes read past that answer are lost with it. On a
  // connection that is used again, read each answer before sending the next request.
  static http::response<http::string_body> read_answer(tcp::socket& socket) {
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    return res;
  }

  // The page's events socket: its origin and the secret's cookie, as the page's own is opened.
  websocket::stream<tcp::socket> page_events(net::io_context& ioc) {
    websocket::stream<tcp::socket> ws(ioc);
    ws.next_layer().connect({net::ip::make_address("127.0.0.1"), host_->port()});
    // Beast builds the handshake request itself, so the Origin and the cookie have to be added
    // through a decorator.
    ws.set_option(websocket::stream_base::decorator([this](websocket::request_type& req) {
      req.set(http::field::origin, host_->origin());
      req.set(http::field::cookie, "quavelin-key=" + host_->secret());
    }));
    // The first argument becomes the Host header, so it must be the exact name and port that the
    // host compares with.
    ws.handshake("127.0.0.1:" + std::to_string(host_->port()), "/events");
    return ws;
  }

  // A POST that passes the header checks. Tests of the /test/ and /dialog/ routes start from it
  // too and replace the target, which keeps the method, Origin and cookie right.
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
  // No lock guards this list: the handler appends to it while the host runs. Read or clear it when
  // no command can be running, as after the answers have come or while commands are held.
  std::vector<std::string> commands_seen_;
  std::promise<std::string> menu_seen_;
};

// The key in the address buys one redirect: the 303 answer sets the cookie and sends the browser
// to "/", so the secret leaves the address. The second request shows that the cookie alone then
// gets the page.
TEST_F(LoopbackFixture, TheFirstPageLoadTradesTheSecretForACookie) {
  start();
  Sent first;
  first.target = "/?key=" + host_->secret();
  // A navigation to the printed address has neither a cookie nor an Origin yet, so both are left
  // out and the key is the only proof.
  first.cookie = "-";
  first.origin = "-";
  auto res = send(first);
  EXPECT_EQ(res.result(), http::status::see_other);
  EXPECT_EQ(res[http::field::location], "/");
  std::string cookie(res[http::field::set_cookie]);
  // HttpOnly keeps scripts from reading the cookie, and SameSite=Strict keeps browsers from
  // sending it with requests that other sites start.
  EXPECT_EQ(cookie, "quavelin-key=" + host_->secret() + "; Path=/; HttpOnly; SameSite=Strict");

  Sent page;
  page.origin = "-";
  auto served = send(page);
  ASSERT_EQ(served.result(), http::status::ok);
  EXPECT_NE(served.body().find("<div id=\"root\"></div>"), std::string::npos);
  std::string policy(served["Content-Security-Policy"]);
  // connect-src limits where the page may fetch from and open sockets to. The port is picked at
  // start, so the policy has to carry this run's own origin and WebSocket address.
  EXPECT_NE(policy.find("connect-src ipc: " + host_->origin() + " ws://127.0.0.1:"), std::string::npos) << policy;
  EXPECT_NE(policy.find("default-src 'self'"), std::string::npos);
}

// Compares the text of each refusal as well as its status, since every case ends in 403 and only
// the text tells which rule refused it. The test controls are switched on, so the case for
// /test/menu cannot be refused merely because they are off.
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
  // As long as the real secret and wrong in the last letter only, so a comparison that looked at
  // the length or at a prefix would let it in.
  wrong_secret.cookie = "quavelin-key=s3cret-for-testz";
  Sent wrong_key = no_secret;
  wrong_key.target = "/?key=guess";
  Sent foreign_host;
  foreign_host.host = "evil.example:" + std::to_string(host_->port());
  // A page load may come without an Origin, so the Host is the only thing wrong with this request.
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
  // The key is right, but it counts for page loads only; without the cookie a command stays out.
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
  // A 403 alone would not show that the command was left alone, so the handler's record is checked
  // too.
  EXPECT_TRUE(commands_seen_.empty());
}

// Tells apart who answers. The host answers the plugin names itself, and "not allowed by ACL"
// proves it, because the fixture's handler would have said "not found". Other names reach the
// handler, and its rejection comes back as status 400 with a JSON string.
TEST_F(LoopbackFixture, PluginCommandsAreCheckedAndApplicationCommandsPass) {
  start();
  auto version = send(ipc("plugin%3Aapp%7Cversion"));
  EXPECT_EQ(version.result(), http::status::ok);
  EXPECT_EQ(version.body(), "\"0.9.0\"");

  for (const char* key : {"plugin:dialog|save", "plugin:window|set_fullscreen", "plugin:updater|check"}) {
    std::string encoded;
    // A command name travels in the path, so ':' becomes %3A and '|' becomes %7C; the other
    // characters of these names can stand as they are.
    for (char c : std::string(key)) encoded += c == ':' ? "%3A" : c == '|' ? "%7C" : std::string(1, c);
    auto res = send(ipc(encoded));
    EXPECT_EQ(res.result(), http::status::bad_request);
    EXPECT_EQ(res.body(), "\"Command " + std::string(key) + " not allowed by ACL\"");
  }

  auto echo = send(ipc("echo", R"({"a":[1,2],"b":"ü"})"));
  EXPECT_EQ(echo.result(), http::status::ok);
  EXPECT_EQ(echo["Content-Type"], "application/json");
  // Equal text, not just equal JSON: ordered_json keeps the order of the keys, and the ü has to
  // survive both directions as UTF-8.
  EXPECT_EQ(echo.body(), R"({"a":[1,2],"b":"ü"})");

  // The length is given because a zero byte would end a C string. 00 01 ff has to come back as ff
  // 01 00, sent as raw bytes and not as JSON.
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

// While the back end opens, the page and the host's own commands are served, and an application
// command waits: answered once the back end is ready, or with the start's failure, never left open.
TEST_F(LoopbackFixture, CommandsWaitForTheBackEndAndGetItsAnswerOrItsFailure) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failed start" : "ready");
    start_with({}, /*held=*/true);
    // Sent from another thread, because send blocks until the held command is answered, and the
    // test thread still has to load the page and release or fail the commands.
    auto early = std::async(std::launch::async, [this] { return send(ipc("echo", R"({"early":1})")); });
    Sent page;
    page.origin = "-";
    EXPECT_EQ(send(page).result(), http::status::ok);
    EXPECT_EQ(send(ipc("plugin%3Aapp%7Cversion")).body(), "\"0.9.0\"");
    // No answer after 300 ms, although the page and the version command were answered in the
    // meantime: the command is held, and the host is not stuck.
    EXPECT_EQ(early.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_TRUE(commands_seen_.empty());
    if (fails) {
      host_->fail_commands("Failed to setup app: window not found");
    } else {
      host_->release_commands();
    }
    ASSERT_EQ(early.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto answer = early.get();
    // Shows that the outcome lasts: after a release a new command runs at once, and after a
    // failure it gets the same failure text as the one that waited.
    auto later = send(ipc("echo", R"({"later":2})"));
    if (fails) {
      EXPECT_EQ(answer.result(), http::status::bad_request);
      EXPECT_EQ(answer.body(), "\"Failed to setup app: window not found\"");
      EXPECT_EQ(later.body(), "\"Failed to setup app: window not found\"");
      EXPECT_TRUE(commands_seen_.empty());
    } else {
      EXPECT_EQ(answer.result(), http::status::ok);
      EXPECT_EQ(answer.body(), R"({"early":1})");
      EXPECT_EQ(later.body(), R"({"later":2})");
    }
    // gtest calls TearDown once, after the whole body, so each round ends its host by hand.
    // Without the join the next start_with would assign to a running std::thread, which terminates
    // the process. host_ is then emptied so that the final TearDown has nothing left to stop.
    TearDown();
    host_.reset();
    commands_seen_.clear();
  }
}

// The page's first frame is timed from the process's start, which only the back end knows; other
// lines from the page are written as they came.
TEST_F(LoopbackFixture, TheFirstFrameLineGetsTheTimeSinceTheProcessStarted) {
  // The process id in the name keeps the folders of test runs that overlap apart.
  const auto folder = std::filesystem::temp_directory_path() / ("quav-first-frame-" + std::to_string(::getpid()));
  Logger::init(folder, "Quavelin", std::nullopt);
  start();
  // The same message from two locations; only the one from "boot" is to gain a time.
  for (const char* body : {R"({"level":3,"message":"first frame","location":"boot"})",
                           R"({"level":3,"message":"first frame","location":"other"})"})
    EXPECT_EQ(send(ipc("plugin%3Alog%7Clog", body)).result(), http::status::ok);
  // The logger is set up by static calls and not by the fixture, so the test ends it itself,
  // before it reads the file and removes the folder.
  Logger::reset();
  std::ifstream in(folder / "Quavelin.log");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  std::filesystem::remove_all(folder);
  const std::string timed = "webview::boot: first frame, ";
  const auto at = text.find(timed);
  ASSERT_NE(at, std::string::npos) << text;
  // Reads the digits that follow the comma and stops at the first other character: "first frame,
  // 812 ms after…" gives 812.
  const long long ms = std::atoll(text.c_str() + at + timed.size());
  EXPECT_GE(ms, 0);
  EXPECT_LT(ms, 3'600'000);  // this test process is not an hour old
  EXPECT_NE(text.find(" ms after the process started\n"), std::string::npos) << text;
  EXPECT_NE(text.find("webview::other: first frame\n"), std::string::npos) << text;
}

TEST_F(LoopbackFixture, ScriptAssetsCarryNoPolicy) {
  start();
  // Keeps the last path that ends in .js, so the test needs no fixed asset name.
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
  // find tells a header that is absent from one that is empty; operator[] would give an empty
  // string for both.
  EXPECT_EQ(res.find("Content-Security-Policy"), res.end());
  EXPECT_EQ(res.body().size(), embedded_assets().get(script)->size());
}

TEST_F(LoopbackFixture, EventsReachListeningPagesOverTheSocket) {
  start();
  net::io_context ioc;
  auto ws = page_events(ioc);

  // Listening is asked for over HTTP while events arrive over the socket. The answer is awaited
  // first, because an event emitted before the host knows of the listener is dropped.
  ASSERT_EQ(send(ipc("plugin%3Aevent%7Clisten", R"({"event":"library-changed"})")).result(), http::status::ok);
  // Sent first on purpose: if it were not dropped, the read below would get it in place of
  // library-changed.
  host_->emit("not-listened", 1);  // dropped: nobody listens
  host_->emit("library-changed", {{"kind", "tabs"}});
  beast::flat_buffer buffer;
  ws.read(buffer);
  EXPECT_EQ(beast::buffers_to_string(buffer.data()), R"({"event":"library-changed","payload":{"kind":"tabs"}})");

  // a handshake without the secret is refused
  websocket::stream<tcp::socket> stranger(ioc);
  stranger.next_layer().connect({net::ip::make_address("127.0.0.1"), host_->port()});
  // The Origin is right and only the cookie is missing, so it is the secret that this handshake
  // fails on.
  stranger.set_option(websocket::stream_base::decorator(
      [this](websocket::request_type& req) { req.set(http::field::origin, host_->origin()); }));
  beast::error_code ec;
  // The overload with an error code reports the refusal in ec; the other one would throw.
  stranger.handshake("127.0.0.1:" + std::to_string(host_->port()), "/events", ec);
  EXPECT_TRUE(ec);
}

// The request carries the right Origin and cookie and so passes the header checks; the 404 shows
// that the route itself is closed without the flag.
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
  // The answer to the control and the run of the handler are checked separately; the wait of 5 s
  // makes a handler that is never called a failure and not a hang.
  auto seen = menu_seen_.get_future();
  ASSERT_EQ(seen.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(seen.get(), "settings");

  Sent dialog = ipc("");
  dialog.target = "/test/dialog";
  // One queued answer serves one dialog: the first open below gets this path, as a plain JSON
  // string since it did not ask for several, and the second finds nothing queued and gets null.
  dialog.body = R"({"paths":["/tmp/x.gp5"]})";
  EXPECT_EQ(send(dialog).result(), http::status::ok);
  auto opened = send(ipc("plugin%3Adialog%7Copen", R"({"options":{}})"));
  EXPECT_EQ(opened.body(), "\"/tmp/x.gp5\"");
  EXPECT_EQ(send(ipc("plugin%3Adialog%7Copen", R"({"options":{}})")).body(), "null");  // nothing queued
}

TEST_F(LoopbackFixture, TheEmitControlSendsAnEventToThePage) {
  start(true);
  net::io_context ioc;
  auto ws = page_events(ioc);
  ASSERT_EQ(send(ipc("plugin%3Aevent%7Clisten", R"({"event":"tab-read-guard"})")).result(), http::status::ok);

  Sent nameless = ipc("");
  nameless.target = "/test/emit";
  // Without an event name the control is refused. The single read at the end also shows that
  // nothing was sent for it, because the first message on the socket is the named event.
  nameless.body = R"({"payload":1})";
  EXPECT_EQ(send(nameless).result(), http::status::bad_request);
  Sent emit = ipc("");
  emit.target = "/test/emit";
  emit.body = R"({"event":"tab-read-guard","payload":{"ms":1500}})";
  EXPECT_EQ(send(emit).result(), http::status::ok);
  beast::flat_buffer buffer;
  ws.read(buffer);
  EXPECT_EQ(beast::buffers_to_string(buffer.data()), R"({"event":"tab-read-guard","payload":{"ms":1500}})");
}

// Resident memory of this process in KiB, from Linux's /proc. For "VmRSS:     5120 kB" substr(6)
// drops the label, and stol skips the blanks and stops at " kB", giving 5120. It returns -1 when
// the line is not found, which the caller's ASSERT_GT turns into a failure.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Strangers announce 240 MB bodies and send 64 MiB of them each: they are refused from their
// headers, and the server's memory does not grow with what they send.
TEST_F(LoopbackFixture, StrangersLargeBodiesAreRefusedUnreadAndCostNoMemory) {
  start();
  ASSERT_EQ(send(ipc("echo")).result(), http::status::ok);
  // The warm-up call was recorded as well; without this the check that no stranger's command ran
  // would fail.
  commands_seen_.clear();
  const long before = resident_kib();
  ASSERT_GT(before, 0);
  const std::string own = own_host(), origin = host_->origin();
  // Three ways to be a stranger: a foreign Host, no cookie, and a foreign Origin that comes with
  // the right cookie. Each head lacks its closing blank line, which the sender adds after the
  // length.
  const std::string heads[] = {
      "POST /ipc/echo HTTP/1.1\r\nHost: evil.example\r\n",
      "POST /ipc/echo HTTP/1.1\r\nHost: " + own + "\r\nOrigin: " + origin + "\r\n",  // no secret
      "POST /ipc/tab_text_encoding HTTP/1.1\r\nHost: " + own +
          "\r\nOrigin: http://evil.example\r\n"
          "Cookie: quavelin-key=" +
          host_->secret() + "\r\n",
  };
  static const std::string chunk(1u << 20, '7');
  std::atomic<int> running{3};
  std::vector<std::thread> senders;
  // Each sender writes its own element, and the test reads them after the joins, so no lock is
  // needed.
  std::vector<std::size_t> sent(3, 0);
  for (int i = 0; i < 3; ++i) {
    senders.emplace_back([&, i] {
      net::io_context ioc;
      tcp::socket socket(ioc);
      socket.connect({net::ip::make_address("127.0.0.1"), host_->port()});
      // 251658240 is 240 × 1048576. The senders stop at 64 MiB, so the announced length is never
      // reached, and a host that waited for the whole body would not answer.
      const std::string head = heads[i] + "Content-Type: application/json\r\nContent-Length: 251658240\r\n\r\n";
      beast::error_code ec;
      net::write(socket, net::buffer(head), ec);
      while (!ec && sent[i] < (64u << 20)) sent[i] += net::write(socket, net::buffer(chunk), ec);
      running--;
    });
  }
  long peak = before;
  // Samples while the senders run, since a buffer that is freed with its connection would not show
  // in a figure taken afterwards.
  while (running > 0) {
    peak = std::max(peak, resident_kib());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (auto& t : senders) t.join();
  // The senders live in the same process, so their shared 1 MiB chunk and their threads count as
  // well. 24 MiB leaves room for that and is still far below the 192 MiB that three bodies of 64
  // MiB would take.
  EXPECT_LT(peak - before, 24 * 1024) << "resident memory grew from " << before << " KiB to " << peak << " KiB";
  // write also counts bytes that only reached the sockets' kernel buffers, so the bound is 16 MiB
  // and not zero.
  for (std::size_t n : sent) EXPECT_LT(n, 16u << 20) << "the server went on reading a stranger's body";
  EXPECT_TRUE(commands_seen_.empty());
  EXPECT_EQ(send(ipc("echo", "{}")).result(), http::status::ok);  // still serving
}

TEST_F(LoopbackFixture, ASecondHostOrOriginIsABadRequest) {
  start();
  // Written as raw text because setting a field on a Beast request replaces the earlier one, and
  // these requests need it twice.
  const std::string own = "Host: " + own_host() + "\r\n", origin = "Origin: " + host_->origin() + "\r\n";
  const std::string cookie = "Cookie: quavelin-key=" + host_->secret() + "\r\n";
  const struct {
    const char* what;
    std::string headers;
    const char* text;
  } cases[] = {
      {"own Host, then a foreign one", own + "Host: evil.example\r\n" + origin, "bad request: duplicate Host"},
      {"own Host twice", own + own + origin, "bad request: duplicate Host"},
      {"own Origin, then a foreign one", own + origin + "Origin: http://evil.example\r\n",
       "bad request: duplicate Origin"},
      {"own Origin twice", own + origin + origin, "bad request: duplicate Origin"},
  };
  for (const auto& c : cases) {
    auto res = send_raw("POST /ipc/echo HTTP/1.1\r\n" + c.headers + cookie + "Content-Length: 2\r\n\r\n{}");
    EXPECT_EQ(res.result(), http::status::bad_request) << c.what;
    EXPECT_EQ(res.body(), c.text) << c.what;
  }
  EXPECT_TRUE(commands_seen_.empty());
  // The same text with one header of each kind is served, so the refusals above come from the
  // repetition alone.
  auto one_each = send_raw("POST /ipc/echo HTTP/1.1\r\n" + own + origin + cookie + "Content-Length: 2\r\n\r\n{}");
  EXPECT_EQ(one_each.result(), http::status::ok);
}

TEST_F(LoopbackFixture, ABodyMayBeAsLargeAsItsCommandTakes) {
  LoopbackOptions options;
  options.byte_commands = {"reverse_bytes"};
  options.json_body_cap = 1024;
  options.byte_body_cap = 64 * 1024;
  start_with(options);
  // The braces, key and quotes add 8 bytes: 1008 in all is below the cap of 1024, and 1108 for the
  // next one is above it.
  const std::string json_fits = "{\"a\":\"" + std::string(1000, 'x') + "\"}";
  const std::string json_over = "{\"a\":\"" + std::string(1100, 'x') + "\"}";
  EXPECT_EQ(send(ipc("echo", json_fits)).result(), http::status::ok);
  auto over = send(ipc("echo", json_over));
  EXPECT_EQ(over.result(), http::status::payload_too_large);
  EXPECT_EQ(over.body(), "request too large: the body may hold at most 1024 bytes");

  // 60 KiB is far past the JSON cap of 1 KiB and passes because the command is listed in
  // byte_commands. The 70 KiB sent further down exceeds the 64 KiB that such a command gets.
  Sent bytes = ipc("reverse_bytes", std::string(60 * 1024, 'b'));
  bytes.content_type = "application/octet-stream";
  auto reversed = send(bytes);
  EXPECT_EQ(reversed.result(), http::status::ok);
  EXPECT_EQ(reversed.body().size(), 60u * 1024);
  bytes.body.resize(70 * 1024, 'b');
  EXPECT_EQ(send(bytes).result(), http::status::payload_too_large);
  // The same bytes under a JSON command's name get that command's cap.
  Sent to_json = ipc("echo", std::string(2048, 'b'));
  to_json.content_type = "application/octet-stream";
  EXPECT_EQ(send(to_json).result(), http::status::payload_too_large);

  // A chunked body has no length up front: it is stopped where it passes the cap.
  std::string chunked = "POST /ipc/echo HTTP/1.1\r\nHost: " + own_host() + "\r\nOrigin: " + host_->origin() +
                        "\r\nCookie: quavelin-key=" + host_->secret() + "\r\nTransfer-Encoding: chunked\r\n\r\n";
  // 200 is hexadecimal for 512. Two chunks reach the cap of 1024 exactly and the third passes it,
  // so the refusal has to come in the middle of the body.
  for (int i = 0; i < 4; ++i) chunked += "200\r\n" + std::string(512, ' ') + "\r\n";
  chunked += "0\r\n\r\n";
  EXPECT_EQ(send_raw(chunked).result(), http::status::payload_too_large);
  // Of all the requests only the two that fitted reached the handler.
  EXPECT_EQ(commands_seen_, (std::vector<std::string>{"echo", "reverse_bytes"}));
}

// What came of one post_sized call. status and body have a meaning only when answered is true;
// otherwise error says why.
struct Answered {
  bool answered = false;
  unsigned status = 0;
  std::string body;
  std::string error;  // why there was no answer
};

// Posts a body of `size` filler bytes with a Content-Length or in 1 MiB chunks, writing it on its
// own thread while the answer is read, since a refusal comes before the body is through.
Answered post_sized(std::uint16_t port, const std::string& head, std::size_t size, bool chunked) {
  // Built once and shared by all calls. A large body is this piece written again and again, so the
  // client never holds it whole.
  static const std::string filler(1u << 20, '7');
  net::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect({net::ip::make_address("127.0.0.1"), port});
  timeval tv{20, 0};  // an answer that never comes fails the test instead of hanging it
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::thread writer([&] {
    beast::error_code ec;
    std::string headers = head;
    headers += chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Content-Length: " + std::to_string(size) + "\r\n\r\n";
    net::write(socket, net::buffer(headers), ec);
    for (std::size_t left = size; left > 0 && !ec;) {
      // The last piece is whatever is left: 100 MiB and one byte goes out as 100 full pieces and a
      // piece of 1 byte.
      const std::size_t n = std::min(left, filler.size());
      if (chunked) {
        char line[32];
        // Chunk sizes are written in hexadecimal, so a full piece of 1048576 bytes is announced as
        // 100000. The size line, the data and the closing line break then go out in one gathered
        // write, without copying the filler.
        std::snprintf(line, sizeof line, "%zx\r\n", n);
        net::write(socket,
                   std::array<net::const_buffer, 3>{net::buffer(line, std::strlen(line)), net::buffer(filler.data(), n),
                                                    net::buffer("\r\n", 2)},
                   ec);
      } else {
        net::write(socket, net::buffer(filler.data(), n), ec);
      }
      left -= n;
    }
    if (chunked && !ec) net::write(socket, net::buffer("0\r\n\r\n", 5), ec);
  });
  Answered out;
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  beast::error_code ec;
  http::read(socket, buffer, res, ec);
  if (ec) {
    out.error = ec.message();
  } else {
    out.answered = true;
    out.status = res.result_int();
    out.body = res.body();
  }
  // Shut down before the join: after a refusal the writer may still be blocked in the middle of
  // the body, and this makes its write fail so that the thread ends.
  socket.shutdown(tcp::socket::shutdown_both, ec);
  writer.join();
  return out;
}

// Bodies past the parser's own default of 1 MiB up to each real cap, announced by length or sent
// in chunks: one byte under and the cap itself are taken whole, one byte over is refused with why.
TEST_F(LoopbackFixture, BodiesAreTakenUpToTheRealCapsAndRefusedPastThem) {
  LoopbackOptions options;
  options.byte_commands = {"body_size_bytes"};
  start_with(options);
  const std::size_t json_cap = options.json_body_cap, byte_cap = options.byte_body_cap;
  // Pins the shipped defaults. The refusal texts below spell these caps out in bytes, 33554432 and
  // 104857600, so a changed default fails here first with a plain message.
  ASSERT_EQ(json_cap, 32u << 20);
  ASSERT_EQ(byte_cap, 100u << 20);
  // Leaves out the blank line that ends the headers, because post_sized still has to add the
  // length or the chunked header.
  auto head = [&](const char* command, const char* type) {
    return std::string("POST /ipc/") + command + " HTTP/1.1\r\nHost: " + own_host() + "\r\nOrigin: " + host_->origin() +
           "\r\nCookie: quavelin-key=" + host_->secret() + "\r\nContent-Type: " + type + "\r\n";
  };
  const struct {
    const char* command;
    const char* type;
    std::size_t cap;
    const char* refusal;
  } caps[] = {
      {"body_size", "application/json", json_cap, "request too large: the body may hold at most 33554432 bytes"},
      {"body_size_bytes", "application/octet-stream", byte_cap,
       "request too large: the body may hold at most 104857600 bytes"},
  };
  for (const auto& c : caps) {
    for (bool chunked : {false, true}) {
      // The three sizes around the cap catch a limit that is off by one in either direction.
      for (std::size_t size : {c.cap - 1, c.cap, c.cap + 1}) {
        const std::string what =
            std::string(c.command) + (chunked ? " chunked, " : " by length, ") + std::to_string(size) + " bytes";
        const Answered a = post_sized(host_->port(), head(c.command, c.type), size, chunked);
        ASSERT_TRUE(a.answered) << what << ": " << a.error;
        // The handler answers with the number of bytes it was given, so a body that was cut short
        // would show here even with status 200.
        if (size <= c.cap) {
          EXPECT_EQ(a.status, 200u) << what << ": " << a.body;
          EXPECT_EQ(a.body, std::to_string(size)) << what;
        } else {
          EXPECT_EQ(a.status, 413u) << what;
          EXPECT_EQ(a.body, c.refusal) << what;
        }
      }
    }
  }
  EXPECT_EQ(send(ipc("echo")).result(), http::status::ok);  // still serving
}

// Runs both limits in small: three places for connections that have not shown the secret and two
// for those that have, with short deadlines. It first overfills the newcomers, then lets a slow
// one run into its deadline, then overfills the admitted ones, and at the end checks that the
// places are given back.
TEST_F(LoopbackFixture, NewcomersMakeWayAndConnectionsPastTheGateAreCapped) {
  LoopbackOptions options;
  options.max_new_connections = 3;
  options.header_timeout = std::chrono::milliseconds(400);
  options.max_connections = 2;
  options.idle_timeout = std::chrono::milliseconds(600);
  start_with(options);
  const tcp::endpoint at{net::ip::make_address("127.0.0.1"), host_->port()};
  net::io_context ioc;
  // True when the host has closed the connection, seen as end of file or as a reset, which TCP
  // sends when a socket is closed with bytes still unread. A byte that arrives counts as still
  // open.
  auto closed_within = [](tcp::socket& s, std::chrono::milliseconds limit) {
    s.non_blocking(false);
    timeval tv{0, static_cast<suseconds_t>(limit.count() * 1000)};
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char c;
    beast::error_code ec;
    s.read_some(net::buffer(&c, 1), ec);
    return ec == net::error::eof || ec == net::error::connection_reset;
  };
  // Strangers that have begun their headers (one that sends nothing at all is handed over by the
  // system only after a second).
  std::vector<tcp::socket> idle;
  // The pause after each one fixes the order of arrival, so idle[0] is the one that has waited
  // longest.
  for (int i = 0; i < 3; ++i) {
    idle.emplace_back(ioc);
    idle.back().connect(at);
    net::write(idle.back(), net::buffer("G", 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A fourth takes the place of the one that has waited longest.
  tcp::socket fourth(ioc);
  fourth.connect(at);
  EXPECT_TRUE(closed_within(idle[0], std::chrono::milliseconds(200))) << "the oldest newcomer stays open";
  http::write(fourth, request(ipc("echo", "[4]")));
  EXPECT_EQ(read_answer(fourth).body(), "[4]");

  // One that sends its headers a byte at a time gets no longer than one that sends nothing.
  const std::string head = "ET / HTTP/1.1\r\nHost: " + own_host() + "\r\n";
  const auto started = std::chrono::steady_clock::now();
  beast::error_code ec;
  for (std::size_t i = 0; i < head.size() && !ec; ++i) {
    net::write(idle[1], net::buffer(&head[i], 1), ec);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (int i : {1, 2}) EXPECT_TRUE(closed_within(idle[i], std::chrono::milliseconds(1500))) << i;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1600));

  // Past the gate, the second connection is let in and a third is told why not.
  tcp::socket second(ioc);
  // The connection "fourth" stays open after its answer and holds one of the two places, and this
  // one takes the other. The third is therefore one too many, although its secret is right.
  second.connect(at);
  http::write(second, request(ipc("echo", "[5]")));
  EXPECT_EQ(read_answer(second).body(), "[5]");
  tcp::socket third(ioc);
  third.connect(at);
  http::write(third, request(ipc("echo", "[6]")));
  auto refused = read_answer(third);
  EXPECT_EQ(refused.result(), http::status::service_unavailable);
  EXPECT_EQ(refused.body(), "too many connections");

  // Those past the gate are closed once idle, and their places are free again.
  EXPECT_TRUE(closed_within(fourth, std::chrono::milliseconds(1500)));
  EXPECT_TRUE(closed_within(second, std::chrono::milliseconds(1500)));
  // The client sees the close before the host need be done with it; the pause gives the host time
  // to free the places.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(send(ipc("echo")).result(), http::status::ok);
  // The calls with [4] and [5] and the last one; [6] was refused before it reached the handler.
  EXPECT_EQ(std::count(commands_seen_.begin(), commands_seen_.end(), "echo"), 3);
}

// A connection whose first headers, not all in yet, show the secret is no stranger: when the
// newcomers' places are full it keeps its own, and the oldest stranger makes way.
TEST_F(LoopbackFixture, AConnectionWhoseFirstBytesShowTheSecretKeepsItsPlace) {
  LoopbackOptions options;
  options.max_new_connections = 3;
  start_with(options);
  const tcp::endpoint at{net::ip::make_address("127.0.0.1"), host_->port()};
  net::io_context ioc;
  // Written out as text so that it can be sent in two parts; the local name hides the fixture's
  // request().
  auto request = "POST /ipc/echo HTTP/1.1\r\nHost: " + own_host() + "\r\nOrigin: " + host_->origin() +
                 "\r\nCookie: quavelin-key=" + host_->secret() +
                 "\r\nContent-Type: application/json\r\nContent-Length: 3\r\n\r\n[7]";
  // The first part ends right behind the secret, before even the line break of its header. The
  // host has to recognise the secret in headers that are not complete yet.
  const std::size_t split = request.find("\r\nContent-Type");
  tcp::socket page(ioc);
  page.connect(at);
  net::write(page, net::buffer(request.substr(0, split)));
  std::vector<tcp::socket> strangers;
  // Four strangers for three places. The page's connection is older than any of them, so if age
  // alone decided it would be the first to go.
  for (int i = 0; i < 4; ++i) {
    strangers.emplace_back(ioc);
    strangers.back().connect(at);
    net::write(strangers.back(), net::buffer("G", 1));
  }
  // The fourth stranger pushed out the first; the page's connection lost nothing.
  char c;
  beast::error_code ec;
  strangers[0].read_some(net::buffer(&c, 1), ec);
  EXPECT_TRUE(ec == net::error::eof || ec == net::error::connection_reset) << ec.message();
  // The rest begins with the missing line break, and the host has to join it to what it already
  // holds.
  net::write(page, net::buffer(request.substr(split)), ec);
  ASSERT_FALSE(ec) << ec.message();
  auto answer = read_answer(page);
  EXPECT_EQ(answer.result(), http::status::ok);
  EXPECT_EQ(answer.body(), "[7]");
}

// Strangers that take every place and trickle their headers a byte at a time keep neither the
// page's open connection nor its new one waiting, and each of them is closed within a few seconds.
TEST_F(LoopbackFixture, TricklingStrangersKeepNoPageWaiting) {
  // The default options matter here: 64 places for newcomers and a header deadline of 3 s are what
  // the counts and time limits below are set against.
  start();  // the shipped caps and deadlines
  const tcp::endpoint at{net::ip::make_address("127.0.0.1"), host_->port()};
  net::io_context ioc;
  tcp::socket page(ioc);
  page.connect(at);
  http::write(page, request(ipc("echo", "[1]")));
  ASSERT_EQ(read_answer(page).body(), "[1]");

  using Clock = std::chrono::steady_clock;
  // The trickling thread sets closed once, when it sees the connection end; the test reads it
  // after joining that thread. An empty value means that the host never closed it.
  struct Trickler {
    tcp::socket socket;
    Clock::time_point opened;
    std::optional<Clock::time_point> closed;
  };
  std::vector<Trickler> tricklers;
  // 72 is more than the 64 places for newcomers, so they are all taken and the surplus has to push
  // others out.
  for (int i = 0; i < 72; ++i) {
    tcp::socket s(ioc);
    s.connect(at);
    tricklers.push_back({std::move(s), Clock::now(), std::nullopt});
  }
  // One byte from each every 250 ms, never reaching the end of the headers; a read that ends
  // tells the server closed it.
  const std::string head = "GET / HTTP/1.1\r\nHost: " + own_host() + "\r\nX-Slow: ";
  std::thread trickle([&] {
    // Ends the thread even if the host never closes a connection; the check after the join then
    // names each one that is still open.
    const auto give_up = Clock::now() + std::chrono::seconds(10);
    for (std::size_t k = 0; Clock::now() < give_up; ++k) {
      std::size_t open = 0;
      for (auto& t : tricklers) {
        if (t.closed) continue;
        pollfd p{t.socket.native_handle(), POLLIN, 0};
        char c;
        // poll with a timeout of 0 asks without waiting, so one silent connection does not delay
        // the others. When it reports something and recv returns 0 or less, the host has closed or
        // reset the connection.
        if (::poll(&p, 1, 0) > 0 && ::recv(p.fd, &c, 1, MSG_DONTWAIT) <= 0) {
          t.closed = Clock::now();
          continue;
        }
        ::send(p.fd, &head[std::min(k, head.size() - 1)], 1, MSG_NOSIGNAL);
        ++open;
      }
      if (open == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });
  // Long enough for the first rounds of bytes, at about 0, 250 and 500 ms, so the page's new
  // connection arrives among strangers that are already being waited for.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));

  // A new connection of the page, as a fetch opens one: it waits for no stranger.
  const auto asked = Clock::now();
  tcp::socket fresh(ioc);
  fresh.connect(at);
  timeval tv{10, 0};
  ::setsockopt(fresh.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  beast::error_code ec;
  http::write(fresh, request(ipc("echo", "[2]")), ec);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  if (!ec) http::read(fresh, buffer, res, ec);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
  EXPECT_FALSE(ec) << "no answer: " << ec.message();
  EXPECT_EQ(res.body(), "[2]");
  // Half of the header deadline of 3000 ms. Had the page waited for a stranger to time out, it
  // would have taken longer than this.
  EXPECT_LT(waited.count(), 1500) << "the page waited " << waited.count() << " ms";
  // and the page's connection from before the strangers still serves
  http::write(page, request(ipc("echo", "[3]")), ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(read_answer(page).body(), "[3]");

  // The join comes before the close times are read, because the thread writes them without a lock.
  trickle.join();
  for (std::size_t i = 0; i < tricklers.size(); ++i) {
    const auto& t = tricklers[i];
    ASSERT_TRUE(t.closed) << "stranger " << i << " is still open after 10 s";
    // The deadline is 3 s, and a close is noticed up to one round of 250 ms later; the rest is
    // slack for a busy machine.
    EXPECT_LT(*t.closed - t.opened, std::chrono::seconds(6)) << "stranger " << i;
  }
}

// A local process opening new connections as fast as it can, some sending nothing and some a
// first byte of headers that never end, while the page loads and calls over fresh connections of
// its own: every one of those is answered. Some of them ask only once a good many strangers came
// after them and the host has let the oldest of those go, as a busy browser's can.
TEST_F(LoopbackFixture, AFloodOfStrangersDropsNoneOfThePagesConnections) {
  // Three threads open connections without pause while this one makes 120 requests, each on a
  // connection of its own. Losing a request and having it refused are counted apart, and the last
  // failure is kept for the message.
  start();  // the shipped caps and deadlines
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(host_->port());
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A connection, with `first` sent at once when it is not empty; -1 when none could be made.
  auto open_to_host = [&](std::string_view first = {}) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
        (!first.empty() &&
         ::send(fd, first.data(), first.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(first.size()))) {
      ::close(fd);
      return -1;
    }
    return fd;
  };
  // Waits for the end of the connection. Only an orderly close gives 0; a reset, or the guard
  // running out, gives -1 and counts as not closed by the host.
  auto closed_by_host = [](int fd) {
    timeval guard{60, 0};  // a hang guard only
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    char c;
    return ::recv(fd, &c, 1, 0) == 0;
  };

  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> opened{0};
  std::vector<std::thread> flood;
  // Two threads open connections that stay silent and one sends a first byte, so both kinds of
  // stranger come in at the same time.
  for (std::string_view first : {"", "", "G"}) {
    flood.emplace_back([&, first] {
      std::deque<int> mine;  // each keeps its newest few hundred open
      while (!stop) {
        if (const int fd = open_to_host(first); fd >= 0) {
          mine.push_back(fd);
          ++opened;
        }
        // Closing the oldest keeps each thread at 300 open connections, about 900 for the three,
        // so the process does not run out of descriptors.
        if (mine.size() > 300) {
          ::close(mine.front());
          mine.pop_front();
        }
      }
      for (int fd : mine) ::close(fd);
    });
  }
  while (opened < 2000) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  const std::string cookie = "quavelin-key=" + host_->secret();
  const std::string page = "GET / HTTP/1.1\r\nHost: " + own_host() + "\r\nCookie: " + cookie + "\r\n\r\n";
  const std::string call = "POST /ipc/echo HTTP/1.1\r\nHost: " + own_host() + "\r\nOrigin: " + host_->origin() +
                           "\r\nCookie: " + cookie +
                           "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n[]";
  constexpr int kRequests = 120;
  int unanswered = 0, refused = 0;
  std::string failure;
  for (int i = 0; i < kRequests; ++i) {
    // Even rounds load the page and odd ones call echo, 60 of each. Every fourth round, always a
    // page load, first lets 80 strangers come in behind its own connection.
    const std::string& request = i % 2 ? call : page;
    // Nothing is sent on it yet, so up to the send below nothing marks it as the page's.
    const int fd = open_to_host();
    ASSERT_GE(fd, 0) << "connection " << i;
    if (i % 4 == 0) {
      // More strangers than there are places after it, until the host lets the 16th of them go.
      std::vector<int> after;
      for (int k = 0; k < 80; ++k)
        if (const int s = open_to_host("G"); s >= 0) after.push_back(s);
      ASSERT_EQ(after.size(), 80u);
      // With 64 places, 80 strangers are 16 too many, so the 16th, at index 15, has to be closed
      // to make room for the last. Its end shows that the places really did overflow while the
      // page's connection was waiting.
      EXPECT_TRUE(closed_by_host(after[15])) << "the strangers' places are not capped";
      for (int s : after) ::close(s);
    }
    std::string answer;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      timeval guard{60, 0};  // a hang guard only
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
      char buf[4096];
      // Reads up to the end of the headers and leaves the body, since the status line is all that
      // is judged. If the connection ends early, answer holds what came until then.
      while (answer.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        answer.append(buf, static_cast<std::size_t>(n));
      }
    }
    ::close(fd);
    // No status line means that the connection was dropped; a status other than 200, such as 503,
    // means that the host answered but turned the request away.
    if (answer.rfind("HTTP/1.1 ", 0) != 0) {
      ++unanswered;
      failure = "connection " + std::to_string(i) + " was closed after " + std::to_string(answer.size()) + " bytes";
    } else if (answer.rfind("HTTP/1.1 200 ", 0) != 0) {
      ++refused;
      failure = "connection " + std::to_string(i) + ": " + answer.substr(0, answer.find("\r\n"));
    }
  }
  stop = true;
  for (auto& t : flood) t.join();
  EXPECT_EQ(unanswered, 0) << "of " << kRequests << ", the last: " << failure;
  EXPECT_EQ(refused, 0) << failure;
  // Each of the 60 odd rounds must have run its command exactly once.
  EXPECT_EQ(std::count(commands_seen_.begin(), commands_seen_.end(), "echo"), kRequests / 2);
}

TEST(SafeUploadName, ABrowsersNameBecomesOneHarmlessComponent) {
  const std::string long_stem(300, 'a');
  // 150 + 32 × 2 + 3 = 217 bytes. In a limit of 200 the ".gp" leaves 197 for the stem, which is 47
  // bytes of two-byte characters. That number is odd, so a cut by bytes alone would split the 24th
  // é.
  const std::string accents = std::string(150, 'x') +
                              "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
                              "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
                              "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
                              "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9.gp";
  // The fields are std::string because one name holds a zero byte and is given with its length of
  // 18. Both kinds of slash end a folder part, and a name of which nothing usable remains becomes
  // "file". Control characters turn into '_', and each invalid byte into U+FFFD. The long name
  // keeps 196 letters and its 4 bytes of extension, 200 in all.
  const struct {
    std::string given, kept;
  } cases[] = {
      {"Song.gp5", "Song.gp5"},
      {"Überall – live.gp", "Überall – live.gp"},
      {"../../etc/passwd", "passwd"},
      {"C:\\Users\\me\\Tab.gpx", "Tab.gpx"},
      {"dir/", "file"},
      {"..", "file"},
      {".", "file"},
      {"", "file"},
      {"  spaced.gp3 ", "spaced.gp3"},
      {std::string("nul\0line\nbell\x07.gp4", 18), "nul_line_bell_.gp4"},
      {"bad\xff\xfe.gp", "bad\xef\xbf\xbd\xef\xbf\xbd.gp"},
      {long_stem + ".gp5", std::string(196, 'a') + ".gp5"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_upload_name(c.given), c.kept) << c.given;
  // a long name is cut between characters, never inside one
  const std::string cut = safe_upload_name(accents);
  EXPECT_LE(cut.size(), 200u);
  EXPECT_TRUE(cut.ends_with(".gp"));
  EXPECT_TRUE(is_valid_utf8(cut)) << cut;
}

// Adds the page's side of a file dialog to the fixture. A test calls open(), reads the host's
// question with asked(), hands over files with upload() and ends the dialog with answer(), which
// needs the id from the question.
class FileDialogFixture : public LoopbackFixture {
 protected:
  void start_dialogs(std::size_t byte_cap = 100u << 20) {
    LoopbackOptions options;
    // The scratch folder is the parent of the host's own folder, so run_folder() can find that
    // folder and the test can see it disappear.
    options.upload_parent = scratch_.path();
    options.byte_body_cap = byte_cap;
    start_with(options);
    socket_.emplace(ioc_);
    socket_->next_layer().connect({net::ip::make_address("127.0.0.1"), host_->port()});
    socket_->set_option(websocket::stream_base::decorator([this](websocket::request_type& req) {
      req.set(http::field::origin, host_->origin());
      req.set(http::field::cookie, "quavelin-key=" + host_->secret());
    }));
    socket_->handshake(own_host(), "/events");
    // Subscribed before a test opens a dialog, because an event that nobody listens for is dropped
    // and asked() would then wait for ever.
    ASSERT_EQ(send(ipc("plugin%3Aevent%7Clisten", R"({"event":"host-file-dialog"})")).result(), http::status::ok);
  }
  // Opens a dialog as the page's import does; its answer comes when the page has chosen.
  std::future<std::string> open(const std::string& options) {
    // Runs on its own thread because the command is not answered until the dialog is. The future
    // of std::async waits in its destructor, so a test must see each dialog answered or cancelled
    // before it ends.
    return std::async(std::launch::async, [this, options] {
      return send(ipc("plugin%3Adialog%7Copen", R"({"options":)" + options + "}")).body();
    });
  }
  // Blocks until the next event. Call it once for each dialog opened, or a later call reads the
  // question of an earlier dialog.
  nlohmann::json asked() {
    beast::flat_buffer buffer;
    socket_->read(buffer);
    auto message = nlohmann::json::parse(beast::buffers_to_string(buffer.data()));
    EXPECT_EQ(message["event"], "host-file-dialog");
    return message["payload"];
  }
  // The name goes into the address as it is, so the caller has to encode it, and may append a
  // further parameter such as "&folder=…".
  http::response<http::string_body> upload(const std::string& encoded_name, std::string bytes) {
    Sent s = ipc("", std::move(bytes));
    s.target = "/dialog/upload?name=" + encoded_name;
    s.content_type = "application/octet-stream";
    return send(s);
  }
  http::response<http::string_body> answer(const std::string& body) {
    Sent s = ipc("", body);
    s.target = "/dialog/answer";
    return send(s);
  }
  // Expects the host to have made exactly one entry below the scratch folder; with none it returns
  // an empty path.
  std::filesystem::path run_folder() const {
    std::vector<std::filesystem::path> made;
    for (const auto& e : std::filesystem::directory_iterator(scratch_.path())) made.push_back(e.path());
    EXPECT_EQ(made.size(), 1u);
    return made.empty() ? std::filesystem::path() : made[0];
  }

  test_support::TempDir scratch_{"quav-uploads"};
  // Declared before socket_, which runs on it and so has to be destroyed first.
  net::io_context ioc_;
  std::optional<websocket::stream<tcp::socket>> socket_;
};

std::string percent_encode(std::string_view text) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // unsigned char keeps bytes above 127 positive, as isalnum and the table index need. The byte
  // 0xc3 gives digits 12 and 3, so é, which is c3 a9, becomes %C3%A9.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

// Binary, so that every byte is compared as it was stored. A file that cannot be opened reads as
// empty.
std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The import's dialog through the page: the page is asked, hands the chosen files over, and the
// dialog answers their paths, each file kept under its own name in the run's private folder.
TEST_F(FileDialogFixture, TheChosenFilesAreKeptPrivatelyAndAnswered) {
  start_dialogs();
  auto chosen = open(R"({"title":"Import Tabs","multiple":true,"filters":[{"name":"GP","extensions":["gp5","gp"]}]})");
  auto ask = asked();
  EXPECT_EQ(ask["title"], "Import Tabs");
  EXPECT_EQ(ask["multiple"], true);
  EXPECT_EQ(ask["extensions"], nlohmann::json::array({"gp5", "gp"}));

  // Decoded, the name is "../../evil", a line break and ".gp5". The folder parts are dropped and
  // the line break becomes '_', which leaves evil_.gp5. The content has a zero byte inside, hence
  // the length of 9.
  auto first = upload("..%2F..%2Fevil%0A.gp5", std::string("GP5\0bytes", 9));
  ASSERT_EQ(first.result(), http::status::ok) << first.body();
  auto second = upload("Song%20%C3%A9.gp", "second");
  auto again = upload("Song%20%C3%A9.gp", "same name");
  ASSERT_EQ(again.result(), http::status::ok);
  const std::filesystem::path a = nlohmann::json::parse(first.body()).get<std::string>();
  const std::filesystem::path b = nlohmann::json::parse(second.body()).get<std::string>();
  const std::filesystem::path c = nlohmann::json::parse(again.body()).get<std::string>();

  const auto root = run_folder();
  // A file lies two levels below the root, in a folder in between. That is how two uploads of one
  // name can both keep it.
  EXPECT_EQ(a.parent_path().parent_path(), root);
  EXPECT_EQ(std::filesystem::status(root).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_EQ(a.filename(), "evil_.gp5");
  EXPECT_EQ(b.filename(), "Song \xc3\xa9.gp");
  EXPECT_EQ(c.filename(), b.filename());
  EXPECT_NE(c, b) << "the same name twice keeps both files";
  EXPECT_EQ(read_whole(a), std::string("GP5\0bytes", 9));
  EXPECT_EQ(read_whole(b), "second");
  EXPECT_EQ(read_whole(c), "same name");

  // The id as JSON text, to be spliced into answers that are deliberately wrong and therefore
  // written by hand.
  const std::string id = ask["id"].dump();
  // only files handed over may be named, and only to a dialog that is open
  EXPECT_EQ(answer(R"({"id":)" + id + R"(,"paths":["/etc/passwd"]})").result(), http::status::bad_request);
  EXPECT_EQ(answer(R"({"id":)" + id + R"(,"paths":"x"})").result(), http::status::bad_request);
  EXPECT_EQ(answer(R"({"paths":[]})").result(), http::status::bad_request);
  EXPECT_EQ(answer(R"({"id":999,"paths":[]})").result(), http::status::not_found);
  // The refused answers above must have left the dialog open, so that the page can still give a
  // proper one.
  ASSERT_EQ(chosen.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << "still choosing";

  // The JSON library reads nested braces as an object only if each element is a pair that starts
  // with a string. The outer list is such a list of pairs, while the two paths become an array.
  nlohmann::json named = {{"id", ask["id"]}, {"paths", {a.string(), b.string()}}};
  EXPECT_EQ(answer(named.dump()).result(), http::status::ok);
  ASSERT_EQ(chosen.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(nlohmann::json::parse(chosen.get()), nlohmann::json::array({a.string(), b.string()}));
  EXPECT_EQ(answer(named.dump()).result(), http::status::not_found) << "a dialog is answered once";

  // the run's folder goes with the host
  while (!host_->request_exit(0)) std::this_thread::yield();
  // Stops the host by hand, because its folder has to be checked after it is gone and before the
  // scratch folder is removed. host_ is null afterwards, so TearDown does nothing.
  loop_.join();
  socket_.reset();
  host_.reset();
  EXPECT_FALSE(std::filesystem::exists(root));
}

TEST_F(FileDialogFixture, ACancelOrAPageLoadAnswersNothing) {
  start_dialogs();
  auto single = open(R"({"title":"One","multiple":false})");
  auto ask = asked();
  EXPECT_EQ(ask["multiple"], false);
  auto path = nlohmann::json::parse(upload("one.gp3", "x").body());
  EXPECT_EQ(answer(nlohmann::json{{"id", ask["id"]}, {"paths", {path}}}.dump()).result(), http::status::ok);
  EXPECT_EQ(single.get(), path.dump()) << "a single choice is answered as one path";

  auto cancelled = open("{}");
  // asked() inside the expression reads the question of the new dialog, whose id the answer needs.
  // A null in place of the list is the page's way to say that the user cancelled.
  EXPECT_EQ(answer(nlohmann::json{{"id", asked()["id"]}, {"paths", nullptr}}.dump()).result(), http::status::ok);
  EXPECT_EQ(cancelled.get(), "null");

  // a reload leaves no page to answer: the dialog is cancelled
  auto left = open("{}");
  // Waits until the host has put its question, so the page load below surely comes while the
  // dialog is open.
  asked();
  Sent page;
  page.target = "/";
  EXPECT_EQ(send(page).result(), http::status::ok);
  ASSERT_EQ(left.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(left.get(), "null");
}

// A folder chosen in the browser: made first, then each of its files is sent to its place in it,
// which can lead nowhere outside; the dialog answers the folder.
TEST_F(FileDialogFixture, AChosenFolderIsMadeAndFilledInPlace) {
  start_dialogs();
  auto chosen = open(R"({"title":"Import Tab Folder","directory":true})");
  auto ask = asked();
  EXPECT_EQ(ask["directory"], true);
  Sent make = ipc("", "");
  make.target = "/dialog/folder?name=Live%20Set";
  auto made = send(make);
  ASSERT_EQ(made.result(), http::status::ok) << made.body();
  const std::filesystem::path folder = nlohmann::json::parse(made.body()).get<std::string>();
  EXPECT_EQ(folder.filename(), "Live Set");
  EXPECT_EQ(folder.parent_path().parent_path(), run_folder());
  // The path holds slashes and perhaps other special characters, so it is encoded before it goes
  // into the address.
  const std::string into = "&folder=" + percent_encode(folder.string());
  // %2F2%20 reads as a slash, a 2 and a blank, so the file's place is "Sub/2 Second.gp" and the
  // subfolder has to be made on the way.
  ASSERT_EQ(upload("Sub%2F2%20Second.gp" + into, "two").result(), http::status::ok);
  // The leading "../" parts are dropped and not followed, so the file lands directly in the chosen
  // folder.
  auto escaping = upload("..%2F..%2F..%2Fescape.gp" + into, "out");
  ASSERT_EQ(escaping.result(), http::status::ok);
  EXPECT_EQ(nlohmann::json::parse(escaping.body()).get<std::string>(), (folder / "escape.gp").string());
  EXPECT_EQ(read_whole(folder / "Sub" / "2 Second.gp"), "two");
  EXPECT_EQ(upload("x.gp&folder=%2Ftmp", "x").result(), http::status::bad_request) << "only a folder handed over";
  EXPECT_EQ(upload("Sub%2F2%20Second.gp" + into, "again").result(), http::status::bad_request) << "nothing overwritten";
  // The refused second upload must not have touched the first file's content.
  EXPECT_EQ(read_whole(folder / "Sub" / "2 Second.gp"), "two");

  EXPECT_EQ(answer(nlohmann::json{{"id", ask["id"]}, {"paths", {folder.string()}}}.dump()).result(), http::status::ok);
  EXPECT_EQ(chosen.get(), nlohmann::json(folder.string()).dump());
}

TEST_F(FileDialogFixture, UploadsAreCappedAndGatedLikeByteCommands) {
  start_dialogs(64 * 1024);
  // Exactly the cap of 65536 bytes, which still has to fit; the next upload is one byte longer.
  EXPECT_EQ(upload("fits.gp", std::string(64 * 1024, 'b')).result(), http::status::ok);
  auto over = upload("over.gp", std::string(64 * 1024 + 1, 'b'));
  EXPECT_EQ(over.result(), http::status::payload_too_large);
  EXPECT_EQ(over.body(), "request too large: the body may hold at most 65536 bytes");
  // the answer is a small JSON object, and the dialog routes take no stranger and no GET
  Sent big = ipc("", std::string((1u << 20) + 1, ' '));
  // One byte over the 1 MiB that a dialog answer may have. That cap is fixed and does not follow
  // the 64 KiB set for uploads here.
  big.target = "/dialog/answer";
  EXPECT_EQ(send(big).result(), http::status::payload_too_large);
  Sent stranger = ipc("", "x");
  stranger.target = "/dialog/upload?name=a.gp";
  stranger.cookie = "-";
  EXPECT_EQ(send(stranger).result(), http::status::forbidden);
  stranger.cookie = "";
  stranger.origin = "http://evil.example";
  EXPECT_EQ(send(stranger).result(), http::status::forbidden);
  Sent get;
  // A GET with the right Origin and cookie passes the header checks, so the 405 comes from the
  // route.
  get.target = "/dialog/upload?name=a.gp";
  EXPECT_EQ(send(get).result(), http::status::method_not_allowed);
  Sent nameless = ipc("", "x");
  nameless.target = "/dialog/upload";
  EXPECT_EQ(send(nameless).result(), http::status::bad_request);
  // only the one that fitted was kept
  std::size_t kept = 0;
  // Adds 1 for each regular file and 0 for each folder, so a part of a refused upload left on the
  // disk would raise the count.
  for (const auto& e : std::filesystem::recursive_directory_iterator(run_folder())) kept += e.is_regular_file();
  EXPECT_EQ(kept, 1u);
}

}  // namespace
}  // namespace quav::shell
