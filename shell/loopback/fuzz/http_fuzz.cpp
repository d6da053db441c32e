// Fuzz entry over the loopback host's request reading: Beast's parser takes the bytes as a
// connection would deliver them, the host's gate judges the headers before any body is read, and
// the body is then read under the gate's cap. Nothing may crash, and what the gate lets in must
// be what it is meant to let in.
#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "shell/loopback/request_check.hpp"

namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const quav::shell::RequestGate gate{
      "127.0.0.1:4000", "http://127.0.0.1:4000", "s3cret", {"tab_text_encoding"}, 256, 4096};
  http::request_parser<http::vector_body<std::uint8_t>> parser;
  parser.header_limit(16u << 10);
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());  // none until the headers set one
  parser.eager(false);                                           // the headers alone first, as the host reads them
  boost::beast::error_code ec;
  std::size_t used = parser.put(boost::asio::buffer(data, size), ec);
  if (ec || !parser.is_header_done()) return 0;

  auto verdict = quav::shell::check_request_header(parser.get(), gate);
  if (!verdict.pass) {
    if (verdict.text.empty()) std::abort();
    return 0;
  }
  if (parser.get().count(http::field::host) != 1 || parser.get()[http::field::host] != gate.host) std::abort();
  if (parser.get().count(http::field::origin) > 1) std::abort();
  if (auto length = parser.content_length(); length && *length > verdict.body_cap) return 0;
  parser.body_limit(verdict.body_cap);
  parser.eager(true);
  while (!parser.is_done() && used < size) {
    std::size_t n = parser.put(boost::asio::buffer(data + used, size - used), ec);
    if (ec == http::error::need_more) break;
    if (ec) return 0;
    used += n;
    if (n == 0) break;
  }
  if (!parser.is_done()) {
    ec = {};
    parser.put_eof(ec);
  }
  if (parser.get().body().size() > verdict.body_cap) std::abort();
  return 0;
}
