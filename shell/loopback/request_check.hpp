#pragma once
// What the loopback host decides from a request's headers alone, before it reads any body: who
// may come in, and how large a body the request may then carry.
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quav::shell {

struct RequestGate {
  std::string host;    // "127.0.0.1:<port>"
  std::string origin;  // "http://127.0.0.1:<port>"
  std::string secret;
  std::vector<std::string> byte_commands;
  std::size_t json_body_cap = 0;
  std::size_t byte_body_cap = 0;
};

struct GateVerdict {
  bool pass = false;
  boost::beast::http::status status = boost::beast::http::status::forbidden;  // of a refusal
  std::string text;                                                           // of a refusal
  bool trade_key = false;  // a page load that carries the secret in its address instead of a cookie
  std::size_t body_cap = 0;
};

inline constexpr std::size_t kControlBodyCap = 1u << 20;  // the test controls' and dialog answers' JSON
inline constexpr std::size_t kOtherBodyCap = 64u << 10;   // page loads and handshakes carry none

GateVerdict check_request_header(const boost::beast::http::request_header<>& header, const RequestGate& gate);

// The raw value of `name` in a target's query, undecoded; none when it is absent.
std::optional<std::string_view> query_value(std::string_view target, std::string_view name);

}  // namespace quav::shell
