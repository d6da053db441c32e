/*
 * Decides from a request's headers alone whether it may enter and how many body bytes it may then
 * send. check_request_header tests in a fixed order: duplicate headers, Host, Origin, the secret,
 * then the path of an upgrade; the first test that fails sets the status and text of the refusal.
 * A request that passes gets a body cap chosen from its path and, under /ipc/, from its command
 * name. The functions keep no state between calls.
 */
#include "shell/loopback/request_check.hpp"

#include <algorithm>
#include <boost/beast/websocket/rfc6455.hpp>
#include <optional>
#include <string_view>

#include "shell/assets/assets.hpp"

namespace quav::shell {

namespace http = boost::beast::http;

namespace {

constexpr std::string_view kCookie = "quavelin-key";

std::string_view sv(boost::beast::string_view s) { return {s.data(), s.size()}; }

// Compares without an early exit, so the time taken tells nothing about the secret.
bool same_secret(std::string_view a, std::string_view b) {
  // The length check lets the loop index both views by a.size(). An empty secret matches nothing,
  // not even an empty cookie value.
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  // A differing byte sets bits that later equal bytes cannot clear: s3cret-for-tests against
  // s3cret-for-testz ends with 's' ^ 'z' = 0x09, so they differ.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Returns the value of the first pair with this name, split at its first '=': "a=1;
// quavelin-key=x=y" gives "x=y". The view points into the header and must not outlive the request.
std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    auto semi = header.find(';');
    std::string_view part = trim(header.substr(0, semi));
    auto eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name) return part.substr(eq + 1);
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  return std::nullopt;
}

GateVerdict refused(http::status status, std::string text) {
  GateVerdict v;
  v.status = status;
  v.text = std::move(text);
  return v;
}

}  // namespace

// A name without '=' counts as absent, while "key=" gives an empty view. For "/?a=1&key=k" the
// loop drops "a=1&" and then returns "k".
std::optional<std::string_view> query_value(std::string_view target, std::string_view name) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    auto eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name) return part.substr(eq + 1);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

GateVerdict check_request_header(const http::request_header<>& req, const RequestGate& gate) {
  // A second Host or Origin could name someone else behind the one that is checked.
  if (req.count(http::field::host) > 1) return refused(http::status::bad_request, "bad request: duplicate Host");
  if (req.count(http::field::origin) > 1) return refused(http::status::bad_request, "bad request: duplicate Origin");

  std::string_view target = sv(req.target());
  const bool is_ipc = target.rfind("/ipc/", 0) == 0;
  const bool is_test = target.rfind("/test/", 0) == 0;
  const bool is_dialog = target.rfind("/dialog/", 0) == 0;
  const bool upgrade = boost::beast::websocket::is_upgrade(req);
  // Browsers send Origin on every POST and WebSocket handshake; a page navigation may carry none.
  const bool origin_required = upgrade || is_ipc || is_test || is_dialog || req.method() != http::verb::get;
  // The secret in the address counts for plain page loads only, so /ipc/echo?key=<secret> without
  // the cookie is still refused.
  const bool may_trade_key = !upgrade && !is_ipc && !is_test && !is_dialog;

  // An exact match of name and port: localhost:<port> is refused too.
  if (sv(req[http::field::host]) != gate.host) return refused(http::status::forbidden, "forbidden: foreign host");
  auto origin = req.find(http::field::origin);
  if (origin != req.end()) {
    if (sv(origin->value()) != gate.origin) return refused(http::status::forbidden, "forbidden: foreign origin");
  } else if (origin_required) {
    return refused(http::status::forbidden, "forbidden: no origin");
  }
  GateVerdict v;
  auto cookie = req.find(http::field::cookie);
  if (cookie != req.end()) {
    if (auto c = cookie_value(sv(cookie->value()), kCookie); c && same_secret(*c, gate.secret)) v.pass = true;
  }
  // Tried only when the cookie did not pass, so a load that carries both is served without another
  // trade.
  if (!v.pass && may_trade_key && req.method() == http::verb::get) {
    if (auto k = query_value(target, "key"); k && same_secret(*k, gate.secret)) v.pass = v.trade_key = true;
  }
  if (!v.pass) return refused(http::status::forbidden, "forbidden: no secret");
  if (upgrade && target != "/events") return refused(http::status::forbidden, "forbidden");

  v.body_cap = kOtherBodyCap;
  if (is_ipc) {
    // Decoded before the lookup, so a percent-encoded spelling of a byte command gets the same cap
    // as the plain one.
    const std::string name = percent_decode(target.substr(5));
    const auto& bytes = gate.byte_commands;
    v.body_cap = std::find(bytes.begin(), bytes.end(), name) != bytes.end() ? gate.byte_body_cap : gate.json_body_cap;
  } else if (is_test) {
    v.body_cap = kControlBodyCap;
  } else if (is_dialog) {
    // A chosen or dropped file is as large as a byte command may be; the answer that names them
    // is a small JSON object.
    v.body_cap = target.substr(0, target.find('?')) == "/dialog/upload" ? gate.byte_body_cap : kControlBodyCap;
  }
  return v;
}

}  // namespace quav::shell
