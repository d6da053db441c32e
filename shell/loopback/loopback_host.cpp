#include "shell/loopback/loopback_host.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/json.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "shell/assets/plugins.hpp"
#include "shell/command_gate.hpp"
#include "shell/log.hpp"
#include "shell/loopback/request_check.hpp"

namespace quav::shell {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Request = http::request<http::vector_body<std::uint8_t>>;
using Response = http::response<http::vector_body<std::uint8_t>>;

namespace {

constexpr const char* kLogTarget = "quavelin_lib::loopback";
constexpr const char* kCookie = "quavelin-key";
constexpr std::size_t kHeaderLimit = 16u << 10;
constexpr std::size_t kBodyReadSize = 64u << 10;
constexpr std::size_t kLingerBytes = 64u << 10;
constexpr auto kLingerTime = std::chrono::milliseconds(500);
constexpr auto kWriteTimeout = std::chrono::seconds(60);

std::string no_window(std::string_view label) { return "window not found: " + std::string(label); }

// 32 random bytes become 64 characters, 0xa7 giving "a7". Hex digits need no escaping in the
// address's query or in the cookie, the two places the secret is put.
std::string hex_secret() {
  unsigned char raw[32];
  random_bytes(raw, sizeof raw);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// A view only: the request it was taken from must outlive it.
std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// A text that is no UTF-8 (a file name, say) must not keep a call from its answer.
std::string text_of(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// What the host remembers of a window that is never drawn. The setters change these fields and the
// getters read them back.
struct VirtualWindow {
  WindowConfig config;
  PhysicalSize inner;
  PhysicalPosition position;
  bool visible = true, focused = true, minimized = false, maximized = false, fullscreen = false, menu_bar = true;
};

}  // namespace

class HttpSession;
class EventSocket;

// Everything the sessions, the io thread and the main thread share. Sessions and tasks hold plain
// references or pointers to it, so it must outlive the io thread, which the host's destructor
// joins first.
struct LoopbackHost::Impl {
  LoopbackHost* self = nullptr;
  // Held by reference: the caller's context must live as long as the host.
  const AppContext& context;
  LoopbackOptions options;
  std::string secret;
  std::uint16_t port = 0;
  std::string host_text;  // "127.0.0.1:<port>"
  std::string origin;     // "http://127.0.0.1:<port>"
  RequestGate gate;

  std::atomic<std::size_t> connections{0};  // outlives ioc, whose handlers hold the slots
  // Connections that have not shown the secret yet, oldest first (io thread only).
  std::deque<std::weak_ptr<HttpSession>> newcomers;
  // Declared before the acceptor, which is built on it. Members are destroyed in reverse order, so
  // the acceptor goes first.
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::thread io_thread;
  std::unique_ptr<PluginCommands> plugins;

  // main loop
  mutable std::mutex mutex;
  // Signalled after a task is queued or the loop is told to stop, the two things run() waits for.
  std::condition_variable wake;
  std::deque<Task> tasks;
  // Moves only forward: run() sets Running, request_exit() sets Stopping, and run() sets Stopped
  // as it returns. Tasks are taken in each state but Stopped, so work posted before run() waits
  // for it.
  enum class Loop { NotStarted, Running, Stopping, Stopped } loop = Loop::NotStarted;
  int exit_status = 0;

  // This handler and those below are set and copied under the mutex but called after it is
  // released. The mutex is not recursive, so a handler called under it would deadlock on its first
  // call back into the host.
  Host::CommandHandler command_handler;
  // The page's commands wait here while the back end opens.
  CommandGate commands;
  Host::WindowEventHandler window_handler;
  Host::MenuEventHandler menu_handler;
  Host::RunEventHandler run_handler;
  Host::PageLoadHandler page_load_handler;
  LoopbackHost::SecondInstanceHandler second_instance_handler;

  // std::less<> lets a label be looked up as a string_view without building a string first.
  std::map<std::string, VirtualWindow, std::less<>> windows;

  // Runs on the io thread when a document is served. The handler is posted before the old page's
  // dialogs are cancelled, so the main thread sees the two in that order.
  void page_loaded() {
    Host::PageLoadHandler h;
    {
      std::lock_guard lock(mutex);
      h = page_load_handler;
    }
    if (h) self->post_main([h] { h(kMainWindow); });
    cancel_dialogs();
  }
  std::vector<Submenu> menu;
  bool menu_set = false;
  std::map<std::string, std::pair<std::string, bool>, std::less<>> menu_items;  // id -> text, enabled
  // Answers prepared by the tests, used front first, one per dialog. An empty optional means that
  // the dialog is cancelled.
  std::deque<std::optional<std::vector<std::filesystem::path>>> open_answers;
  std::deque<bool> message_answers;
  std::vector<std::uint32_t> state_saves;

  std::vector<std::weak_ptr<EventSocket>> sockets;  // io thread only

  // Files the page handed over (under mutex): the run's own folder, made at the first, holds each
  // in a numbered folder of its own under its browser name made safe.
  std::filesystem::path upload_root;
  std::uint64_t upload_count = 0;
  // The exact paths returned to the page, folders included. A dialog's answer may name only these.
  std::set<std::filesystem::path> uploaded;
  // The part of `uploaded` that later uploads may be stored inside.
  std::set<std::filesystem::path> folders;
  // Dialogs waiting for the page's answer.
  std::uint64_t next_dialog = 1;
  // The key is the id sent to the page. An entry leaves the map by the page's answer or by
  // cancel_dialogs(), and whichever takes it out under the mutex is the one to call it.
  std::map<std::uint64_t, Host::PathsCallback> dialogs;

  Impl(const AppContext& c, LoopbackOptions o) : context(c), options(std::move(o)) {}
  // The handed-over files last only as long as the host. An empty root means that none was ever
  // stored, so there is nothing to remove.
  ~Impl() {
    if (upload_root.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(upload_root, ec);
    if (ec) log_warn(kLogTarget, "the run's handed-over files stay in " + upload_root.string() + ": " + ec.message());
  }

  // A file's bytes, in a numbered folder of its own, or in its place inside a handed-over folder.
  Result<std::filesystem::path> store_upload(std::string_view browser_name, const std::vector<std::uint8_t>& bytes,
                                             const std::optional<std::string>& into);
  // A chosen folder, to be filled by the uploads of its files.
  Result<std::filesystem::path> store_folder(std::string_view browser_name);
  Result<std::filesystem::path> new_upload_folder();
  // The page that was asked is gone (or went elsewhere): its dialogs are cancelled.
  void cancel_dialogs() {
    // The callbacks are moved out under the lock and posted after it, because post_main() takes
    // the same mutex.
    std::map<std::uint64_t, Host::PathsCallback> gone;
    {
      std::lock_guard lock(mutex);
      gone.swap(dialogs);
    }
    for (auto& [id, done] : gone) self->post_main([done = std::move(done)] { done(std::nullopt); });
  }

  void accept();
  void broadcast(std::string text);  // io thread
  void close_main();                 // main thread
  std::vector<std::string> connect_sources() const { return {origin, "ws://" + host_text}; }

  // Runs `f` on the window while the mutex is held, so `f` must not call a method of the host that
  // locks it. An unknown label gives an error and `f` is not run.
  template <class F>
  Status with_window(std::string_view label, F&& f) {
    std::lock_guard lock(mutex);
    auto it = windows.find(label);
    if (it == windows.end()) return err(no_window(label));
    f(it->second);
    return {};
  }
  // The read-only counterpart: the result is copied out under the lock, and an unknown label gives
  // an empty optional.
  template <class T, class F>
  std::optional<T> read_window(std::string_view label, F&& f) const {
    std::lock_guard lock(mutex);
    auto it = windows.find(label);
    if (it == windows.end()) return std::nullopt;
    return f(it->second);
  }
};

// ---------------------------------------------------------------------------------------------
// WebSocket of events: the page only listens; whatever it sends is read and dropped.

class EventSocket : public std::enable_shared_from_this<EventSocket> {
 public:
  // The slot comes from the HTTP session that was upgraded, so the connection stays counted
  // against max_connections for as long as this object lives.
  EventSocket(tcp::socket socket, LoopbackHost::Impl& impl, std::shared_ptr<void> slot)
      : ws_(std::move(socket)), impl_(impl), slot_(std::move(slot)) {}

  void start(Request request) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // The upgrade request was already read by the HTTP session and is handed in here. The socket
    // joins the list only once the handshake is done, so broadcast() cannot write to it earlier.
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->impl_.sockets.push_back(self);
      self->read();
    });
  }

  // A WebSocket stream allows one write at a time. The front of the outbox is the text being
  // written, so only a push onto an empty outbox starts a write. Of three texts sent in a row, the
  // first starts and the other two wait for the completions before them.
  void send(std::shared_ptr<const std::string> text) {
    outbox_.push_back(std::move(text));
    if (outbox_.size() == 1) write();
  }

 private:
  void read() {
    // A read must stay pending even though its content is unused: it is what notices a close and
    // answers control frames. It also keeps this object alive through the captured pointer.
    ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      // Emptied after each message, or the buffer would grow with everything the page sends.
      self->in_.consume(self->in_.size());
      self->read();
    });
  }
  void write() {
    ws_.text(true);
    // The write refers to the front text without copying it, so that entry must stay in the outbox
    // until the completion pops it.
    ws_.async_write(net::buffer(*outbox_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        // A failed write ends the chain, and the texts still queued are dropped with it.
        self->outbox_.clear();
        return;
      }
      self->outbox_.pop_front();
      if (!self->outbox_.empty()) self->write();
    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  LoopbackHost::Impl& impl_;
  std::shared_ptr<void> slot_;
  beast::flat_buffer in_;
  std::deque<std::shared_ptr<const std::string>> outbox_;
};

// One copy of the text serves all sockets. The list holds weak pointers, so a closed socket
// disappears once its last handler has run, and is left out of the list rebuilt here.
void LoopbackHost::Impl::broadcast(std::string text) {
  auto shared = std::make_shared<const std::string>(std::move(text));
  std::vector<std::weak_ptr<EventSocket>> alive;
  for (auto& weak : sockets) {
    if (auto s = weak.lock()) {
      s->send(shared);
      alive.push_back(weak);
    }
  }
  sockets.swap(alive);
}

// ---------------------------------------------------------------------------------------------
// One HTTP connection. Requests are answered one at a time; a command's answer may come from any
// thread and is carried back to the io thread before it is written.

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, LoopbackHost::Impl& impl) : stream_(std::move(socket)), impl_(impl) {}

  void start() { read(); }

  // Only checked_headers() fills the slot, after the gate has passed the request, so holding one
  // proves that the secret was shown.
  bool proven() const { return slot_ != nullptr; }

  // Whether the secret is in what has come of the first request's headers so far: in the buffer,
  // or in the socket still unread.
  bool shows(std::string_view secret) {
    const auto in = buffer_.cdata();
    std::string seen(static_cast<const char*>(in.data()), in.size());
    std::array<char, kHeaderLimit> waiting;
    // MSG_PEEK leaves the bytes in the socket for the read that is already pending, and
    // MSG_DONTWAIT returns at once when there are none. They are joined to the buffered bytes, so
    // a secret split between the two is still found.
    const ssize_t n = ::recv(stream_.socket().native_handle(), waiting.data(), waiting.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) seen.append(waiting.data(), static_cast<std::size_t>(n));
    return seen.find(secret) != std::string::npos;
  }

  // Makes room for a newer connection; the pending read ends, and the session with it.
  void evict() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  // Must run on the io thread; other threads use respond_later(). After the answer, a connection
  // kept alive reads its next request and any other goes on to linger().
  void respond(Response response) {
    // The write refers to the message until it completes, so the handler holds it by shared
    // pointer.
    auto shared = std::make_shared<Response>(std::move(response));
    // Sets the length header from the body, so it must come after the body is filled.
    shared->prepare_payload();
    stream_.expires_after(kWriteTimeout);
    http::async_write(stream_, *shared, [self = shared_from_this(), shared](beast::error_code ec, std::size_t) {
      if (ec) return;
      if (!shared->keep_alive()) return self->linger();
      self->read();
    });
  }

  // Called from any thread.
  void respond_later(Response response) {
    net::post(impl_.ioc,
              [self = shared_from_this(), r = std::move(response)]() mutable { self->respond(std::move(r)); });
  }

 private:
  // The headers first, within the idle time (the shorter header time until the connection has shown
  // the secret); nothing of a body is read before they pass.
  void read() {
    // A parser handles a single message, so each request gets a new one. The buffer is kept, since
    // it may already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    // The cap comes from the headers; until they are read none may apply, for the parser would
    // drop a larger announced length at its own default of 1 MiB without a word.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    stream_.expires_after(proven() ? impl_.options.idle_timeout : impl_.options.header_timeout);
    http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec == http::error::header_limit) {
        return self->respond(
            self->plain(http::status::request_header_fields_too_large, "headers too large", 11, false));
      }
      // A timeout, an eviction or a closed peer ends here. Nothing further is started, so the last
      // pointer to the session goes with this handler and the connection closes.
      if (ec) return;
      self->checked_headers();
    });
  }

  // Decides on the headers alone, in a fixed order: the gate, then a place among the proven
  // connections, then the announced length. Each refusal answers before any more of the body is
  // read.
  void checked_headers() {
    auto verdict = check_request_header(parser_->get(), impl_.gate);
    if (!verdict.pass) return refuse(verdict.status, verdict.text);
    // Set afresh for each request, as a connection may carry several.
    trade_key_ = verdict.trade_key;
    if (!proven()) {
      // fetch_add returns the count before the addition. With a limit of 2 and two places taken it
      // returns 2, so the request is refused and the addition undone; with one taken it returns 1
      // and the place is kept.
      if (impl_.connections.fetch_add(1) >= impl_.options.max_connections) {
        impl_.connections.fetch_sub(1);
        return refuse(http::status::service_unavailable, "too many connections");
      }
      // Owns no memory: the pointer exists for its deleter, which gives the place back when the
      // last holder lets go, be it this session or the event socket it was passed to.
      slot_ = std::shared_ptr<void>(&impl_, [](LoopbackHost::Impl* i) { i->connections.fetch_sub(1); });
    }
    body_cap_ = verdict.body_cap;
    // A body sent in chunks announces no length and passes here. The parser's limit set below
    // stops it while it is being read.
    if (auto length = parser_->content_length(); length && *length > body_cap_) return too_large();
    parser_->body_limit(body_cap_);
    // The buffer reads as much as it has room for, which after the headers is a few hundred
    // bytes: a large body would take a read (and a timer) per kilobyte.
    if (!parser_->is_done()) buffer_.reserve(kBodyReadSize);
    read_body();
  }

  // Each piece of the body must come within the idle time.
  void read_body() {
    // Also the way out for a request without a body, which is complete once its headers are read.
    if (parser_->is_done()) return handle(parser_->release());
    stream_.expires_after(impl_.options.idle_timeout);
    http::async_read_some(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec == http::error::body_limit) return self->too_large();
      if (ec) return;
      self->read_body();
    });
  }

  void too_large() {
    refuse(http::status::payload_too_large,
           "request too large: the body may hold at most " + std::to_string(body_cap_) + " bytes");
  }

  // Answers and closes. The connection stays open a moment for what the caller is still sending,
  // so that the answer is read rather than lost to a reset; what comes then is dropped unread.
  void refuse(http::status status, std::string_view text) {
    // Echoes the request's HTTP version, or 1.1 (written 11) when there is no parser. The false
    // makes respond() go on to linger() instead of reading again.
    respond(plain(status, text, parser_ ? parser_->get().version() : 11, false));
  }

  // Closing the sending half tells the caller that the answer is complete, while its remaining
  // bytes can still arrive.
  void linger() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    drain_ = std::make_unique<std::array<char, 4096>>();
    // Set once here and not renewed in drain(), so kLingerTime bounds the whole wait and not each
    // read.
    stream_.expires_after(kLingerTime);
    drain();
  }
  void drain() {
    stream_.async_read_some(net::buffer(*drain_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      // Ends at an error, at the time limit or at kLingerBytes, which is 16 full reads of 4096
      // bytes. The handler then starts nothing, and the session goes with it.
      self->drained_ += n;
      if (!ec && self->drained_ < kLingerBytes) self->drain();
    });
  }

  Response plain(http::status status, std::string_view text, unsigned version, bool keep_alive) {
    Response r{status, version};
    r.set(http::field::content_type, "text/plain; charset=utf-8");
    r.set(http::field::cache_control, "no-store");
    r.keep_alive(keep_alive);
    r.body() = bytes_of(text);
    return r;
  }

  // Unlike refuse(), follows the request's own keep-alive, since the body was read in full and the
  // connection can be used again.
  Response json(http::status status, const nlohmann::ordered_json& value, const Request& req) {
    Response r{status, req.version()};
    r.set(http::field::content_type, "application/json");
    r.set(http::field::cache_control, "no-store");
    r.keep_alive(req.keep_alive());
    r.body() = bytes_of(text_of(value));
    return r;
  }

  // Sorts a request that has passed the gate and whose body is complete. The upgrade and the trade
  // of the key come before the path is considered; a path with none of the three prefixes is
  // looked up as an asset.
  void handle(Request req) {
    std::string_view target = sv(req.target());
    const bool is_ipc = target.rfind("/ipc/", 0) == 0;
    const bool is_test = target.rfind("/test/", 0) == 0;
    const bool is_dialog = target.rfind("/dialog/", 0) == 0;

    if (websocket::is_upgrade(req)) {
      // Socket and slot both move to the event socket. This session starts no further read, so it
      // ends when the calling handler returns.
      auto socket = std::make_shared<EventSocket>(stream_.release_socket(), impl_, std::move(slot_));
      socket->start(std::move(req));
      return;
    }

    if (trade_key_) {
      // The secret leaves the address bar at once; from here on the cookie carries it.
      Response r{http::status::see_other, req.version()};
      // Drops the whole query: "/?key=abc" redirects to "/". Without a "?" find returns npos, and
      // the full target is kept.
      std::string path(target.substr(0, target.find('?')));
      r.set(http::field::location, path.empty() ? "/" : path);
      // HttpOnly hides the cookie from the page's scripts, and SameSite=Strict keeps the browser
      // from adding it to requests that other sites cause.
      r.set(http::field::set_cookie, std::string(kCookie) + "=" + impl_.secret + "; Path=/; HttpOnly; SameSite=Strict");
      r.set(http::field::cache_control, "no-store");
      r.keep_alive(req.keep_alive());
      return respond(std::move(r));
    }

    if (is_ipc) {
      if (req.method() != http::verb::post)
        return respond(plain(http::status::method_not_allowed, "POST only", req.version(), req.keep_alive()));
      return command(std::move(req));
    }
    if (is_dialog) {
      if (req.method() != http::verb::post)
        return respond(plain(http::status::method_not_allowed, "POST only", req.version(), req.keep_alive()));
      return dialog(std::move(req));
    }
    if (is_test) {
      // With the test controls switched off the answer is a plain 404, the same as for a wrong
      // method.
      if (!impl_.options.test_controls || req.method() != http::verb::post) {
        return respond(plain(http::status::not_found, "not found", req.version(), req.keep_alive()));
      }
      return test_control(std::move(req));
    }
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      return respond(plain(http::status::method_not_allowed, "GET only", req.version(), req.keep_alive()));
    }
    // The connect sources passed in are this host's own HTTP and WebSocket addresses, with the
    // port it actually got.
    auto served = serve_asset(*impl_.context.assets, target, impl_.context.policy, impl_.connect_sources());
    if (!served) return respond(plain(http::status::not_found, "asset not found", req.version(), req.keep_alive()));
    // A document (the only assets served with a policy) is a page load of the main window.
    if (served->policy && req.method() == http::verb::get) impl_.page_loaded();
    Response r{http::status::ok, req.version()};
    r.set(http::field::content_type, served->content_type);
    if (served->policy) r.set("Content-Security-Policy", *served->policy);
    r.set(http::field::cache_control, "no-store");
    r.set("X-Content-Type-Options", "nosniff");
    r.keep_alive(req.keep_alive());
    if (req.method() == http::verb::get) r.body() = std::move(served->bytes);
    respond(std::move(r));
  }

  // Turns a request into a task for the main thread. The io thread does not wait: the answer comes
  // back through `reply`, and the connection reads no further request until that answer has been
  // written.
  void command(Request req) {
    // 5 is the length of "/ipc/": "/ipc/open%20x" gives the name "open x".
    std::string name = percent_decode(sv(req.target()).substr(5));
    CommandBody body;
    std::string_view type = sv(req[http::field::content_type]);
    // Compares only the start, so parameters after the media type do not matter. A missing or
    // different type is taken as JSON.
    body.kind = type.starts_with("application/octet-stream") ? CommandBody::Kind::Bytes : CommandBody::Kind::Json;
    body.data = std::move(req.body());

    // Copied out for the reply, which may run long after this request object is gone.
    unsigned version = req.version();
    bool keep_alive = req.keep_alive();
    // The reply holds the session alive until it is called or destroyed, and it may be called from
    // any thread. An error is sent as status 400 with a JSON body, bytes as status 200 with their
    // own content type.
    Reply reply([self = shared_from_this(), version, keep_alive](Answer answer) {
      Response r{answer.kind == Answer::Kind::Error ? http::status::bad_request : http::status::ok, version};
      r.set(http::field::cache_control, "no-store");
      r.keep_alive(keep_alive);
      if (answer.kind == Answer::Kind::Bytes) {
        r.set(http::field::content_type, "application/octet-stream");
        r.body() = std::move(answer.bytes);
      } else {
        r.set(http::field::content_type, "application/json");
        r.body() = bytes_of(text_of(answer.json));
      }
      self->respond_later(std::move(r));
    });

    LoopbackHost::Impl& impl = impl_;
    impl.self->post_main([&impl, name = std::move(name), body = std::move(body), reply = std::move(reply)]() mutable {
      // Plugin commands go straight to their handler. Only the application's commands pass through
      // the CommandGate, which can hold them back.
      if (Capabilities::is_plugin_command(name)) {
        // The page was let in by secret, Host and Origin: it is the application's own.
        impl.plugins->call(name, body, std::move(reply), CallOrigin{kMainWindow, true});
        return;
      }
      LoopbackHost::CommandHandler handler;
      {
        std::lock_guard lock(impl.mutex);
        // Read when the task runs, not when the request arrives, so a handler set in between is
        // the one used.
        handler = impl.command_handler;
      }
      impl.commands.pass(std::move(name), std::move(body), std::move(reply), handler);
    });
  }

  // The page's side of a file dialog: a file's bytes to keep, or the answer that names them.
  void dialog(Request req) {
    std::string_view target = sv(req.target());
    std::string_view path = target.substr(0, target.find('?'));
    // Takes the request by reference, so it may only be used within this call, before `req` is
    // given away.
    auto refuse_with = [&](http::status status, std::string_view text) {
      respond(plain(status, text, req.version(), req.keep_alive()));
    };
    if (path == "/dialog/upload") {
      auto name = query_text(target, "name");
      if (!name) return refuse_with(http::status::bad_request, "the file's name is missing");
      // Without a "folder" in the query the file gets a numbered folder of its own. With one, it
      // must be a path that "/dialog/folder" returned earlier in this run.
      auto stored = impl_.store_upload(*name, req.body(), query_text(target, "folder"));
      if (!stored.ok()) {
        log_error(kLogTarget, stored.error());
        return refuse_with(http::status::bad_request, stored.error());
      }
      return respond(json(http::status::ok, stored->string(), req));
    }
    if (path == "/dialog/folder") {
      auto name = query_text(target, "name");
      if (!name) return refuse_with(http::status::bad_request, "the folder's name is missing");
      auto made = impl_.store_folder(*name);
      if (!made.ok()) {
        log_error(kLogTarget, made.error());
        return refuse_with(http::status::bad_request, made.error());
      }
      return respond(json(http::status::ok, made->string(), req));
    }
    if (path != "/dialog/answer") return refuse_with(http::status::not_found, "not found");
    // The id is checked for its type before it is read: a negative number, a fraction or a text
    // gets a 400 here.
    auto parsed = parse_json_strict(std::string(req.body().begin(), req.body().end()));
    if (!parsed.ok() || !parsed->is_object() || !parsed->contains("id") || !(*parsed)["id"].is_number_unsigned())
      return refuse_with(http::status::bad_request, "a JSON object with the dialog's id is required");
    const auto id = (*parsed)["id"].get<std::uint64_t>();
    // Stays empty for a cancelled dialog, which the page expresses by a null, a missing or an
    // empty "paths".
    std::optional<std::vector<std::filesystem::path>> paths;
    const auto& given = parsed->value("paths", nlohmann::json());
    if (!given.is_null() && !given.is_array()) return refuse_with(http::status::bad_request, "paths must be a list");
    Host::PathsCallback done;
    {
      // One lock covers the check of the paths and the removal of the dialog, so of two answers
      // with the same id only one finds the callback. A refused path returns before the removal,
      // and the dialog can still be answered.
      std::lock_guard lock(impl_.mutex);
      if (given.is_array()) {
        paths.emplace();
        // Only files handed over in this run: the answer cannot name anything else on the disk.
        for (const auto& p : given) {
          if (!p.is_string() || !impl_.uploaded.count(p.get<std::string>()))
            return refuse_with(http::status::bad_request, "the answer names a file that was not handed over");
          paths->emplace_back(p.get<std::string>());
        }
      }
      auto waiting = impl_.dialogs.find(id);
      if (waiting == impl_.dialogs.end()) return refuse_with(http::status::not_found, "no such dialog is open");
      done = std::move(waiting->second);
      impl_.dialogs.erase(waiting);
    }
    // No chosen file counts as a cancel, so the callback never gets an empty list from the page.
    if (paths && paths->empty()) paths.reset();
    // The callback runs on the main thread; the page gets its answer without waiting for it.
    impl_.self->post_main([done = std::move(done), paths = std::move(paths)]() mutable { done(std::move(paths)); });
    respond(json(http::status::ok, nullptr, req));
  }

  // A query value, percent-decoded.
  static std::optional<std::string> query_text(std::string_view target, std::string_view key) {
    auto value = query_value(target, key);
    if (!value) return std::nullopt;
    return percent_decode(*value);
  }

  // Lets the browser tests cause what a real window system would. The effects on the application
  // are posted to the main thread, so an "ok" here means that the event was queued, not that it
  // was handled.
  void test_control(Request req) {
    // 6 is the length of "/test/": "/test/menu" gives "menu".
    std::string what(sv(req.target()).substr(6));
    std::string text(req.body().begin(), req.body().end());
    // An empty body counts as an empty object, so a control without arguments needs none.
    auto parsed = parse_json_strict(text.empty() ? "{}" : text);
    if (!parsed.ok() || !parsed->is_object()) {
      return respond(plain(http::status::bad_request, "a JSON object is required", req.version(), req.keep_alive()));
    }
    nlohmann::json args = std::move(*parsed);
    LoopbackHost::Impl& impl = impl_;
    bool ok = true;
    if (what == "menu" && args.value("predefined", "") == "quit") {
      // The predefined Quit does what it does in the window: closes "main", which ends the run.
      bool has_quit = false;
      {
        std::lock_guard lock(impl.mutex);
        for (const auto& m : impl.menu)
          for (const auto& e : m.entries)
            if (e.kind == MenuEntry::Kind::Predefined && e.predefined == PredefinedItem::Quit) has_quit = true;
      }
      if (!has_quit)
        return respond(plain(http::status::not_found, "the menu has no Quit item", req.version(), req.keep_alive()));
      // Posted because close_main() calls the application's handlers, which belong to the main
      // thread.
      impl.self->post_main([&impl] { impl.close_main(); });
    } else if (what == "menu") {
      std::string id = args.value("id", "");
      // Posts the id whether or not such an item exists; what an unknown id means is left to the
      // handler.
      impl.self->post_main([&impl, id] {
        LoopbackHost::MenuEventHandler h;
        {
          std::lock_guard lock(impl.mutex);
          h = impl.menu_handler;
        }
        if (h) h(id);
      });
    } else if (what == "window-event") {
      WindowEvent e;
      std::string kind = args.value("kind", "");
      static const std::map<std::string, WindowEvent::Kind> kinds = {
          {"close-requested", WindowEvent::Kind::CloseRequested},
          {"focused", WindowEvent::Kind::Focused},
          {"moved", WindowEvent::Kind::Moved},
          {"resized", WindowEvent::Kind::Resized},
          {"destroyed", WindowEvent::Kind::Destroyed}};
      auto k = kinds.find(kind);
      // An unknown kind is only noted here; the 400 is sent after the chain of controls.
      if (k == kinds.end()) {
        ok = false;
      } else {
        e.kind = k->second;
        e.label = args.value("label", std::string(kMainWindow));
        e.focused = args.value("focused", false);
        e.position = {args.value("x", 0), args.value("y", 0)};
        e.size = {args.value("width", 0u), args.value("height", 0u)};
        // The record is changed before the event is posted, so a handler that asks for the size or
        // position gets the new value. The other kinds leave the record alone: "destroyed" sends
        // the event but the window stays in the map.
        if (e.kind == WindowEvent::Kind::Resized)
          (void)impl.with_window(e.label, [&](VirtualWindow& w) { w.inner = e.size; });
        if (e.kind == WindowEvent::Kind::Moved)
          (void)impl.with_window(e.label, [&](VirtualWindow& w) { w.position = e.position; });
        impl.self->post_main([&impl, e] {
          LoopbackHost::WindowEventHandler h;
          {
            std::lock_guard lock(impl.mutex);
            h = impl.window_handler;
          }
          if (h) h(e);
        });
      }
    } else if (what == "dialog") {
      // Fills the queues that open_dialog() and message_dialog() look at first. A "confirm" goes
      // to the message dialogs; all else goes to the file dialogs, with "cancel" stored as an
      // empty optional.
      std::lock_guard lock(impl.mutex);
      if (args.contains("confirm")) {
        impl.message_answers.push_back(args.value("confirm", false));
      } else if (args.value("cancel", false)) {
        impl.open_answers.push_back(std::nullopt);
      } else {
        std::vector<std::filesystem::path> paths;
        for (const auto& p : args.value("paths", nlohmann::json::array()))
          if (p.is_string()) paths.emplace_back(p.get<std::string>());
        impl.open_answers.push_back(std::move(paths));
      }
    } else if (what == "second-instance") {
      // "args" are what follows the program on the second start's command line.
      std::vector<std::string> argv{"quavelin"};
      // With the args ["a.txt"] the handler receives ["quavelin", "a.txt"]. Entries that are not
      // texts are skipped.
      for (const auto& a : args.value("args", nlohmann::json::array()))
        if (a.is_string()) argv.push_back(a.get<std::string>());
      std::string cwd = args.value("cwd", "");
      impl.self->post_main([&impl, argv = std::move(argv), cwd = std::move(cwd)]() mutable {
        LoopbackHost::SecondInstanceHandler h;
        {
          std::lock_guard lock(impl.mutex);
          h = impl.second_instance_handler;
        }
        if (h) h(std::move(argv), std::move(cwd));
      });
    } else if (what == "emit") {
      // An event as the application sends them, for the page's handling of what only tests cause
      // (a shorter guard on a tab's reading, say).
      std::string event = args.value("event", "");
      if (event.empty())
        return respond(plain(http::status::bad_request, "an event name is required", req.version(), req.keep_alive()));
      // Goes through text because the request was parsed into the plain JSON type, while emit()
      // takes the ordered one. Without a payload the event carries null.
      auto payload = args.contains("payload") ? nlohmann::ordered_json::parse(args["payload"].dump()) : nullptr;
      impl.self->emit(std::move(event), std::move(payload));
    } else if (what == "state") {
      // What the menu and the window look like now, for the browser tests to assert on.
      nlohmann::ordered_json state;
      std::lock_guard lock(impl.mutex);
      nlohmann::ordered_json items = nlohmann::ordered_json::object();
      for (const auto& [id, item] : impl.menu_items) items[id] = {{"text", item.first}, {"enabled", item.second}};
      state["menu"] = std::move(items);
      if (auto w = impl.windows.find(kMainWindow); w != impl.windows.end()) {
        state["window"] = {{"fullscreen", w->second.fullscreen},
                           {"maximized", w->second.maximized},
                           {"menuBar", w->second.menu_bar},
                           {"focused", w->second.focused}};
      }
      // How often save_window_state() was called, not what was saved.
      state["windowStateSaves"] = impl.state_saves.size();
      // A menu item fired before the page listens is lost, as in the window; tests wait for this.
      state["listening"] = impl.plugins->listened();
      return respond(json(http::status::ok, state, req));
    } else {
      return respond(plain(http::status::not_found, "no such control", req.version(), req.keep_alive()));
    }
    if (!ok) return respond(plain(http::status::bad_request, "unknown window event", req.version(), req.keep_alive()));
    respond(json(http::status::ok, nullptr, req));
  }

  beast::tcp_stream stream_;
  LoopbackHost::Impl& impl_;
  std::shared_ptr<void> slot_;  // its place among those that have shown the secret; none before
  // Outlives a single request: what was read beyond the end of one is the beginning of the next.
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::vector_body<std::uint8_t>>> parser_;
  bool trade_key_ = false;
  // The limit from the present request's headers, kept here because too_large() names it in its
  // answer.
  std::size_t body_cap_ = 0;
  // Allocated only by linger(), so connections in normal use do not carry it.
  std::unique_ptr<std::array<char, 4096>> drain_;
  std::size_t drained_ = 0;
};

// The order matters: CloseRequested is sent while the window can still be asked for its size and
// position, then the record goes, then Destroyed follows. The closing goes on whatever the handler
// does. The lock is never held during send(), which takes it itself.
void LoopbackHost::Impl::close_main() {
  auto send = [this](WindowEvent e) {
    Host::WindowEventHandler h;
    {
      std::lock_guard lock(mutex);
      h = window_handler;
    }
    if (h) h(e);
  };
  // Without a window there is nobody to tell, but the run must still end.
  if (!self->window_exists(kMainWindow)) {
    self->request_exit(0);
    return;
  }
  send({WindowEvent::Kind::CloseRequested, kMainWindow});
  {
    std::lock_guard lock(mutex);
    windows.erase(std::string(kMainWindow));
  }
  send({WindowEvent::Kind::Destroyed, kMainWindow});
  self->request_exit(0);
}

void LoopbackHost::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    // This error means that the acceptor was closed, so no further accept is started. Other errors
    // lose one connection and the loop goes on.
    if (ec == net::error::operation_aborted) return;
    if (!ec) {
      // When the newcomers' places are full, the one that has waited longest makes way: strangers
      // that trickle their headers cannot keep the page's next connection out, and the page's
      // own, whose headers come at once, is past the gate long before it is the oldest. One whose
      // first bytes, read or still waiting to be, hold the secret is no stranger: it leaves the
      // places and finishes its headers, and the next oldest makes way instead.
      std::erase_if(newcomers, [](const std::weak_ptr<HttpSession>& w) {
        auto s = w.lock();
        return !s || s->proven();
      });
      // With 8 places all taken, removing one leaves 7 and the new session fills the eighth.
      // Taking a session out of the queue frees its place even when it is not evicted, because it
      // has ended or has shown the secret. The limit must be at least 1, since front() needs an
      // entry.
      while (newcomers.size() >= options.max_new_connections) {
        auto oldest = newcomers.front().lock();
        newcomers.pop_front();
        if (!oldest || oldest->shows(secret)) continue;
        oldest->evict();
        break;
      }
      auto session = std::make_shared<HttpSession>(std::move(socket), *this);
      newcomers.push_back(session);
      session->start();
    }
    // One accept is pending at a time; each completion starts the next.
    accept();
  });
}

// ---------------------------------------------------------------------------------------------

Result<std::unique_ptr<LoopbackHost>> LoopbackHost::create(const AppContext& context, LoopbackOptions options) {
  auto impl = std::make_unique<Impl>(context, std::move(options));
  // Without a secret in the options each host makes its own, so an address from an earlier run
  // does not open this one.
  impl->secret = impl->options.secret.empty() ? hex_secret() : impl->options.secret;
  beast::error_code ec;
  tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), impl->options.port);
  // Each step runs only if those before it succeeded, so `ec` still holds the first failure when
  // it is reported below.
  impl->acceptor.open(endpoint.protocol(), ec);
  // Lets a fixed port be bound again while connections of an earlier run are still in their
  // closing wait.
  if (!ec) impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return err("cannot listen on 127.0.0.1:" + std::to_string(impl->options.port) + ": " + ec.message());
  // The system hands a connection over only once its first bytes are in (a silent one after about
  // a second): the page's new connection, whose request may come a while after it opened on a busy
  // machine, never waits silent among strangers, where a flood of newer ones would push it out.
  const int defer_seconds = 1;
  if (::setsockopt(impl->acceptor.native_handle(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_seconds,
                   sizeof defer_seconds) != 0)
    log_warn(kLogTarget, std::string("new connections are taken before they send: ") + std::strerror(errno));
  // Port 0 asks the system for a free port, so the real number is known only after the bind. The
  // host text, the origin and the gate are all built from it and must come later.
  impl->port = impl->acceptor.local_endpoint().port();
  impl->host_text = "127.0.0.1:" + std::to_string(impl->port);
  impl->origin = "http://" + impl->host_text;
  // Filled by position: the values must stay in the order of the fields of RequestGate.
  impl->gate = {impl->host_text,
                impl->origin,
                impl->secret,
                impl->options.byte_commands,
                impl->options.json_body_cap,
                impl->options.byte_body_cap};
  auto host = std::unique_ptr<LoopbackHost>(new LoopbackHost(std::move(impl)));
  return host;
}

// Everything a request may touch must be in place before the io thread starts: commands use `self`
// and `plugins` from the first request on.
LoopbackHost::LoopbackHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  impl_->self = this;
  impl_->plugins = std::make_unique<PluginCommands>(*this, impl_->context);
  impl_->accept();
  impl_->io_thread = std::thread([this] { impl_->ioc.run(); });
}

LoopbackHost::~LoopbackHost() {
  net::post(impl_->ioc, [this] {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
  });
  impl_->ioc.stop();
  // The handlers use Impl directly, so the thread must have ended before impl_ is destroyed.
  if (impl_->io_thread.joinable()) impl_->io_thread.join();
}

std::uint16_t LoopbackHost::port() const { return impl_->port; }
std::string LoopbackHost::origin() const { return impl_->origin; }
// The address to open first. Its key is exchanged for the cookie by a redirect, after which the
// browser shows the address without it.
std::string LoopbackHost::address() const { return impl_->origin + "/?key=" + impl_->secret; }
const std::string& LoopbackHost::secret() const { return impl_->secret; }

void LoopbackHost::set_second_instance_handler(SecondInstanceHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->second_instance_handler = std::move(handler);
}

// ---- event loop ----

int LoopbackHost::run(std::function<void()> on_ready) {
  {
    // From here on request_exit() is accepted; before this it returns false.
    std::lock_guard lock(impl_->mutex);
    impl_->loop = Impl::Loop::Running;
  }
  auto send_run_event = [this](RunEvent e) {
    LoopbackHost::RunEventHandler h;
    {
      std::lock_guard lock(impl_->mutex);
      h = impl_->run_handler;
    }
    if (h) h(e);
  };
  // Runs on the calling thread before the Ready event and before any queued task, so the
  // application can finish its setup without a command arriving in between.
  if (on_ready) on_ready();
  send_run_event(RunEvent::Ready);
  for (;;) {
    Task task;
    {
      std::unique_lock lock(impl_->mutex);
      impl_->wake.wait(lock, [&] { return !impl_->tasks.empty() || impl_->loop == Impl::Loop::Stopping; });
      // Reached with an empty queue only when the loop is stopping. Tasks queued before or during
      // the stop are still run, and one that keeps posting others puts off the end.
      if (impl_->tasks.empty()) break;
      task = std::move(impl_->tasks.front());
      impl_->tasks.pop_front();
    }
    // A failing task is logged and the loop goes on, so one bad command does not end the run.
    try {
      task();
    } catch (const std::exception& e) {
      log_error(kLogTarget, std::string("a task of the main thread failed: ") + e.what());
    }
  }
  send_run_event(RunEvent::ExitRequested);
  send_run_event(RunEvent::Exit);
  // Declared before the lock, so it is destroyed after the unlock. Destroying a task can run code
  // that calls back into the host, which would deadlock under the mutex. Whatever the two exit
  // events posted is dropped here without being run.
  std::deque<Task> dropped;
  std::lock_guard lock(impl_->mutex);
  impl_->loop = Impl::Loop::Stopped;
  dropped.swap(impl_->tasks);
  return impl_->exit_status;
}

// Only the first call during a run succeeds. A later one returns false and leaves the first status
// in place.
bool LoopbackHost::request_exit(int status) {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->loop != Impl::Loop::Running) return false;
    impl_->loop = Impl::Loop::Stopping;
    impl_->exit_status = status;
  }
  impl_->wake.notify_all();
  return true;
}

// May be called from any thread, and before run(). Tasks run in the order posted; once the loop
// has stopped they are discarded without notice.
void LoopbackHost::post_main(Task task) {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->loop == Impl::Loop::Stopped) return;
    impl_->tasks.push_back(std::move(task));
  }
  // Notified after the lock is released, so the woken thread does not at once block on it.
  impl_->wake.notify_all();
}

void LoopbackHost::set_command_handler(CommandHandler h) {
  std::lock_guard lock(impl_->mutex);
  impl_->command_handler = std::move(h);
}
void LoopbackHost::hold_commands() { impl_->commands.hold(); }

// Opens the gate from a task, since commands are passed to it from tasks too: both then happen on
// the main thread, one after the other.
void LoopbackHost::release_commands() {
  post_main([impl = impl_.get()] {
    CommandHandler handler;
    {
      std::lock_guard lock(impl->mutex);
      handler = impl->command_handler;
    }
    impl->commands.open(handler);
  });
}

void LoopbackHost::fail_commands(std::string text) { impl_->commands.fail(text); }

void LoopbackHost::set_window_event_handler(WindowEventHandler h) {
  std::lock_guard lock(impl_->mutex);
  impl_->window_handler = std::move(h);
}
void LoopbackHost::set_menu_event_handler(MenuEventHandler h) {
  std::lock_guard lock(impl_->mutex);
  impl_->menu_handler = std::move(h);
}
void LoopbackHost::set_run_event_handler(RunEventHandler h) {
  std::lock_guard lock(impl_->mutex);
  impl_->run_handler = std::move(h);
}

void LoopbackHost::set_page_load_handler(PageLoadHandler h) {
  std::lock_guard lock(impl_->mutex);
  impl_->page_load_handler = std::move(h);
}

// An event that no page listens to is dropped, not kept for later. The text is built on the
// caller's thread; the sending is posted to the io thread, the only one that may touch the list of
// sockets.
void LoopbackHost::emit(std::string event, nlohmann::ordered_json payload) {
  if (!impl_->plugins->listening(event)) return;
  nlohmann::ordered_json message{{"event", std::move(event)}, {"payload", std::move(payload)}};
  net::post(impl_->ioc, [impl = impl_.get(), text = text_of(message)]() mutable { impl->broadcast(std::move(text)); });
}

// ---- the virtual window ----

Status LoopbackHost::create_window(const WindowConfig& config) {
  std::lock_guard lock(impl_->mutex);
  // A second window with the same label is an error and leaves the first untouched.
  if (impl_->windows.count(config.label)) return err("a window labelled " + config.label + " already exists");
  VirtualWindow w;
  w.config = config;
  w.inner = {static_cast<std::uint32_t>(config.width), static_cast<std::uint32_t>(config.height)};
  // Centred on the 1920 by 1080 screen that primary_monitor() reports: a window of 1200 by 800 is
  // placed at 360, 140. A window wider than the screen gets a negative position, hence the signed
  // type.
  w.position = {static_cast<std::int32_t>((1920 - config.width) / 2),
                static_cast<std::int32_t>((1080 - config.height) / 2)};
  impl_->windows.emplace(config.label, std::move(w));
  return {};
}
// There are no keys to switch off here; the empty function only makes an unknown label an error,
// as in the other methods.
Status LoopbackHost::disable_browser_keys(std::string_view label) {
  return impl_->with_window(label, [](VirtualWindow&) {});
}
bool LoopbackHost::window_exists(std::string_view label) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->windows.count(label) != 0;
}
// Like the other setters, only records the state and sends no window event. Events come from the
// test control and from close_main().
Status LoopbackHost::show(std::string_view label) {
  return impl_->with_window(label, [](VirtualWindow& w) { w.visible = true; });
}
Status LoopbackHost::unminimize(std::string_view label) {
  return impl_->with_window(label, [](VirtualWindow& w) { w.minimized = false; });
}
Status LoopbackHost::set_focus(std::string_view label) {
  return impl_->with_window(label, [](VirtualWindow& w) { w.focused = true; });
}
std::optional<PhysicalSize> LoopbackHost::inner_size(std::string_view label) const {
  return impl_->read_window<PhysicalSize>(label, [](const VirtualWindow& w) { return w.inner; });
}
// There is no frame around the window, so the outer size equals the inner one.
std::optional<PhysicalSize> LoopbackHost::outer_size(std::string_view label) const { return inner_size(label); }
Status LoopbackHost::set_inner_size(std::string_view label, PhysicalSize size) {
  return impl_->with_window(label, [&](VirtualWindow& w) { w.inner = size; });
}
std::optional<PhysicalPosition> LoopbackHost::outer_position(std::string_view label) const {
  return impl_->read_window<PhysicalPosition>(label, [](const VirtualWindow& w) { return w.position; });
}
Status LoopbackHost::set_outer_position(std::string_view label, PhysicalPosition position) {
  return impl_->with_window(label, [&](VirtualWindow& w) { w.position = position; });
}
// The scale is fixed at 1.0, as in primary_monitor(), so physical and logical sizes are the same.
std::optional<double> LoopbackHost::scale_factor(std::string_view label) const {
  return impl_->read_window<double>(label, [](const VirtualWindow&) { return 1.0; });
}
std::optional<bool> LoopbackHost::is_visible(std::string_view label) const {
  return impl_->read_window<bool>(label, [](const VirtualWindow& w) { return w.visible; });
}
std::optional<bool> LoopbackHost::is_minimized(std::string_view label) const {
  return impl_->read_window<bool>(label, [](const VirtualWindow& w) { return w.minimized; });
}
std::optional<bool> LoopbackHost::is_maximized(std::string_view label) const {
  return impl_->read_window<bool>(label, [](const VirtualWindow& w) { return w.maximized; });
}
Status LoopbackHost::set_maximized(std::string_view label, bool maximized) {
  return impl_->with_window(label, [&](VirtualWindow& w) { w.maximized = maximized; });
}
std::optional<bool> LoopbackHost::is_fullscreen(std::string_view label) const {
  return impl_->read_window<bool>(label, [](const VirtualWindow& w) { return w.fullscreen; });
}
Status LoopbackHost::set_fullscreen(std::string_view label, bool fullscreen) {
  return impl_->with_window(label, [&](VirtualWindow& w) { w.fullscreen = fullscreen; });
}
// There is a single monitor, so each window that exists is on it.
std::optional<Monitor> LoopbackHost::current_monitor(std::string_view label) const {
  if (!window_exists(label)) return std::nullopt;
  return primary_monitor();
}
std::optional<Monitor> LoopbackHost::primary_monitor() const {
  return Monitor{"loopback-0", {0, 0}, {1920, 1080}, 1.0};
}
std::vector<Monitor> LoopbackHost::available_monitors() const { return {*primary_monitor()}; }

// ---- menu ----

Status LoopbackHost::set_menu(const std::vector<Submenu>& menus) {
  std::lock_guard lock(impl_->mutex);
  impl_->menu = menus;
  impl_->menu_set = true;
  impl_->menu_items.clear();
  for (const auto& m : menus)
    for (const auto& e : m.entries)
      if (e.kind == MenuEntry::Kind::Item) impl_->menu_items[e.id] = {e.text, e.enabled};
  return {};
}
// Changes the index and not the stored menu; the index is what the "state" control reports.
Status LoopbackHost::set_menu_item_text(std::string_view id, std::string_view text) {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->menu_items.find(id);
  if (it == impl_->menu_items.end()) return err("menu item not found: " + std::string(id));
  it->second.first = std::string(text);
  return {};
}
Status LoopbackHost::set_menu_item_enabled(std::string_view id, bool enabled) {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->menu_items.find(id);
  if (it == impl_->menu_items.end()) return err("menu item not found: " + std::string(id));
  it->second.second = enabled;
  return {};
}
bool LoopbackHost::has_menu(std::string_view label) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->menu_set && impl_->windows.count(label);
}
Status LoopbackHost::set_menu_bar_visible(std::string_view label, bool visible) {
  return impl_->with_window(label, [&](VirtualWindow& w) { w.menu_bar = visible; });
}

// ---- dialogs: answered from the queue the tests fill, else by the page's file chooser ----

void LoopbackHost::open_dialog(const OpenDialogOptions& options, PathsCallback done) {
  std::optional<std::vector<std::filesystem::path>> answer;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->open_answers.empty()) {
      answer = std::move(impl_->open_answers.front());
      impl_->open_answers.pop_front();
    } else if (impl_->plugins->listening(kFileDialogEvent)) {
      // Ids start at 1, so 0 can mean that the page was not asked. The callback is stored before
      // the event is sent, so the page's answer cannot arrive ahead of it.
      id = impl_->next_dialog++;
      impl_->dialogs.emplace(id, std::move(done));
    }
  }
  if (id != 0) {
    nlohmann::ordered_json extensions = nlohmann::ordered_json::array();
    // The extensions of all filters are joined into one list; the filters' grouping is not passed
    // on.
    for (const auto& filter : options.filters)
      for (const auto& e : filter.extensions) extensions.push_back(e);
    emit(kFileDialogEvent, {{"id", id},
                            {"title", options.title},
                            {"multiple", options.multiple},
                            {"directory", options.directory},
                            {"extensions", std::move(extensions)}});
    return;
  }
  // Posted even though the answer is known, so the callback never runs inside open_dialog()
  // itself, where the caller may still hold locks or be half done.
  post_main([done = std::move(done), answer = std::move(answer)]() mutable { done(std::move(answer)); });
}

// Without a prepared answer the question counts as declined. The page is not asked.
void LoopbackHost::message_dialog(const MessageDialogOptions&, ConfirmCallback done) {
  bool answer = false;
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->message_answers.empty()) {
      answer = impl_->message_answers.front();
      impl_->message_answers.pop_front();
    }
  }
  post_main([done = std::move(done), answer] { done(answer); });
}

// Keeps the flags in memory only; nothing is written to disk.
Status LoopbackHost::save_window_state(std::uint32_t flags) {
  std::lock_guard lock(impl_->mutex);
  impl_->state_saves.push_back(flags);
  return {};
}

// ---- handed-over files ----

std::string safe_upload_name(std::string_view browser_name) {
  auto slash = browser_name.find_last_of("/\\");
  if (slash != std::string_view::npos) browser_name.remove_prefix(slash + 1);
  std::string name = to_valid_utf8(browser_name);
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
  name = std::string(trim_unicode(name));
  // 255 bytes is the common limit of a name; the extension is what the import goes by.
  constexpr std::size_t kLongest = 200;
  if (name.size() > kLongest) {
    auto dot = name.rfind('.');
    // An ending counts as an extension only up to 16 bytes with its dot; a longer one is cut like
    // the rest of the name.
    std::string extension = dot != std::string::npos && name.size() - dot <= 16 ? name.substr(dot) : "";
    // For 300 bytes ending in ".pdf" the cut falls at 196, which makes 200 with the extension. If
    // byte 196 lies inside a character, the next line moves back to where it starts, and the name
    // gets a little shorter.
    std::size_t cut = kLongest - extension.size();
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name = name.substr(0, cut) + extension;
  }
  // "." and ".." would name the folder itself or its parent, and a name such as "docs/" has
  // nothing after its slash.
  if (name.empty() || name == "." || name == "..") return "file";
  return name;
}

// Makes the run's folder on the first call and a new numbered one in it on each call, so two files
// named "a.txt" become "1/a.txt" and "2/a.txt". It takes the mutex itself, so callers must not
// hold it.
Result<std::filesystem::path> LoopbackHost::Impl::new_upload_folder() {
  std::lock_guard lock(mutex);
  if (upload_root.empty()) {
    std::error_code ec;
    std::filesystem::path parent =
        options.upload_parent.empty() ? std::filesystem::temp_directory_path(ec) : options.upload_parent;
    // Only the lookup of the temporary folder sets `ec`; a parent given in the options goes
    // through untested to mkdtemp.
    if (ec) return err("no temporary folder for the handed-over files: " + ec.message());
    // mkdtemp makes the folder 0700: the run's files are no one else's to read.
    std::string pattern = (parent / "quavelin-files-XXXXXX").string();
    // mkdtemp writes the chosen name into `pattern` itself. upload_root is set only after success,
    // so a failure leaves it empty and the next call tries again.
    if (!::mkdtemp(pattern.data()))
      return err("the folder for handed-over files cannot be made in " + parent.string() + ": " + std::strerror(errno));
    upload_root = pattern;
  }
  // The number goes up even if the folder cannot be made, so no number is used twice.
  std::filesystem::path folder = upload_root / std::to_string(++upload_count);
  if (::mkdir(folder.c_str(), 0700) != 0) return err("cannot make " + folder.string() + ": " + std::strerror(errno));
  return folder;
}

Result<std::filesystem::path> LoopbackHost::Impl::store_folder(std::string_view browser_name) {
  auto folder = new_upload_folder();
  if (!folder.ok()) return folder;
  std::filesystem::path made = *folder / safe_upload_name(browser_name);
  if (::mkdir(made.c_str(), 0700) != 0) return err("cannot make " + made.string() + ": " + std::strerror(errno));
  std::lock_guard lock(mutex);
  // Entered in both sets: `folders` lets uploads go into it, and `uploaded` lets the dialog's
  // answer name it.
  folders.insert(made);
  uploaded.insert(made);
  return made;
}

Result<std::filesystem::path> LoopbackHost::Impl::store_upload(std::string_view browser_name,
                                                               const std::vector<std::uint8_t>& bytes,
                                                               const std::optional<std::string>& into) {
  std::filesystem::path file;
  if (into) {
    // A file of a chosen folder keeps its place in it, each part of the place made safe.
    {
      std::lock_guard lock(mutex);
      // Only a path that store_folder() returned, letter for letter, is accepted; this is what
      // keeps the page from choosing any other place on the disk.
      if (!folders.count(*into)) return err("the folder " + *into + " was not handed over");
    }
    file = *into;
    std::vector<std::string> parts;
    std::string_view rest = browser_name;
    // Splits the name at both kinds of slash: "sub/../b.txt" gives "sub" and "b.txt". Empty parts,
    // "." and ".." are left out, so the path can only go deeper into the folder.
    while (!rest.empty()) {
      auto cut = rest.find_first_of("/\\");
      std::string_view part = rest.substr(0, cut);
      if (!part.empty() && part != "." && part != "..") parts.push_back(safe_upload_name(part));
      rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    }
    // A name of nothing but slashes and dots leaves no part, yet the code below needs a last one.
    if (parts.empty()) parts.push_back("file");
    // All parts but the last are folders. EEXIST is expected, as an earlier file of the same
    // folder may have made them.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      file /= parts[i];
      if (::mkdir(file.c_str(), 0700) != 0 && errno != EEXIST)
        return err("cannot make " + file.string() + ": " + std::strerror(errno));
    }
    file /= parts.back();
  } else {
    auto folder = new_upload_folder();
    if (!folder.ok()) return folder;
    file = *folder / safe_upload_name(browser_name);
  }
  // O_EXCL refuses a name that is already there, so a second upload to the same place fails
  // instead of overwriting the first. O_NOFOLLOW refuses a link as the last part, and 0600 leaves
  // the file to its owner.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return err("cannot keep " + file.string() + ": " + std::strerror(errno));
  std::size_t written = 0;
  // A write may take fewer bytes than offered, so it goes on from `written`. An empty file skips
  // the loop and is kept as it is.
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Taken before close and unlink, which may change errno.
      std::string why = std::strerror(errno);
      ::close(fd);
      ::unlink(file.c_str());
      return err("cannot keep " + file.string() + ": " + why);
    }
    written += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so success is not assumed until it
  // returns.
  if (::close(fd) != 0) return err("cannot keep " + file.string() + ": " + std::strerror(errno));
  std::lock_guard lock(mutex);
  // Registered last: a dialog's answer cannot name a file that is still being written.
  uploaded.insert(file);
  return file;
}

// Returns 1 when the host cannot listen, with the reason in the log and on stderr, and otherwise
// the status given to request_exit().
int run_loopback_host(const AppContext& context, LoopbackOptions options, HostEntry app) {
  auto host = LoopbackHost::create(context, std::move(options));
  if (!host.ok()) {
    log_error(kLogTarget, host.error());
    std::fprintf(stderr, "%s\n", host.error().c_str());
    return 1;
  }
  // The application sets itself up on the host before the address is printed, so its handlers are
  // in place before anyone is told where to connect. Without an application the function stays
  // empty, which run() allows.
  std::function<void()> on_ready = app ? app(**host) : nullptr;
  std::printf("%s\n", (*host)->address().c_str());
  // Into a pipe the output is buffered in blocks, and a program waiting for the address would not
  // see it while run() goes on.
  std::fflush(stdout);
  return (*host)->run(std::move(on_ready));
}

}  // namespace quav::shell
