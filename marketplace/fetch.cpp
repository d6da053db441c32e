/*
 * Turns a path inside the market into an HTTPS GET, and the answer into bytes or one JSON value.
 * market_url resolves the path as text and builds the URL, HttpsMarketFetch gathers the streamed
 * body and sorts a bad outcome into a FetchFailure, and market_error narrows that to what the
 * readers report. JSON files come in through fetch_market_json, which hands the bytes to
 * parse_market_json; there the nesting is measured before the library parses. Each fetch collects
 * its body in a local string, so calls running side by side share only the base, the user agent
 * and the client.
 */
#include "marketplace/fetch.hpp"

#include <algorithm>
#include <limits>
#include <vector>

namespace quav::marketplace {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

Err<FetchFailure> outside(std::string_view path) {
  return Err<FetchFailure>{{FetchFailureKind::Refused, "outside the catalogue: " + std::string(path)}};
}

// The reader's limit on nesting, checked before the parse so no document can exhaust a stack.
constexpr int kMaxDepth = 128;

// Scans the raw bytes once and counts open brackets, leaving all other syntax to the parser. 128
// open brackets pass and the 129th is reported, with line and column counted from 1 and columns in
// bytes.
std::optional<std::string> nesting_error(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  std::size_t line = 1;
  std::size_t column = 0;
  for (char c : text) {
    ++column;
    if (c == '\n') {
      ++line;
      column = 0;
    }
    if (in_string) {
      // The character after a backslash is passed over, so \" does not end the string, while in
      // "\\" the second backslash is used up and the next quote does end it. Brackets inside a
      // string never reach the count.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth)
        return "nested more than " + std::to_string(kMaxDepth) + " deep at line " + std::to_string(line) + ", column " +
               std::to_string(column);
    } else if (c == ']' || c == '}') {
      // A stray closer takes the depth below zero without complaint here; the parser stops at it
      // with its own message.
      --depth;
    }
  }
  return std::nullopt;
}

// The document as the library builds it, except that an integer too long for 64 bits stays an
// integer (the largest one, or the most negative) instead of turning into a fraction: it is then
// read as what it is, a number past every limit the readers know.
class MarketJsonBuilder : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
 public:
  using json_sax_dom_parser::json_sax_dom_parser;
  // The library calls this for integers that overflow 64 bits as well as for real fractions, so
  // the original text decides. 18446744073709551616 is all digits and becomes the largest unsigned
  // value, -9223372036854775809 the most negative signed one, while 1.0 and 1e3 hold other
  // characters and stay fractions.
  bool number_float(double value, const std::string& text) {
    const bool negative = !text.empty() && text.front() == '-';
    const std::string_view digits = std::string_view(text).substr(negative ? 1 : 0);
    const bool integer =
        !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!integer) return json_sax_dom_parser::number_float(value, text);
    if (negative) return number_integer(std::numeric_limits<std::int64_t>::min());
    return number_unsigned(std::numeric_limits<std::uint64_t>::max());
  }
};

}  // namespace

MarketError market_error(FetchFailure failure) {
  if (failure.kind == FetchFailureKind::Unreachable) return MarketError::unreachable(std::move(failure.text));
  return MarketError::unreadable(std::move(failure.text));
}

// Dot segments are resolved before anything is encoded: "a/./b//../c" keeps a, skips "." and the
// empty piece, drops b at ".." and ends as "/a/c" under the base.
Result<std::string, FetchFailure> market_url(std::string_view base, std::string_view path, FetchWhy why) {
  if (path.empty() || is_separator(path.front())) return outside(path);
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') return outside(path);
  std::vector<std::string_view> segments;
  std::size_t at = 0;
  // The bound includes path.size(), where substr still gives an empty piece; a trailing separator
  // therefore just adds a piece that is skipped.
  while (at <= path.size()) {
    std::size_t end = at;
    while (end < path.size() && !is_separator(path[end])) ++end;
    std::string_view segment = path.substr(at, end - at);
    if (segment == "..") {
      // Refused at the step that would climb out, so "a/../../a/b" fails even though it would come
      // back in.
      if (segments.empty()) return outside(path);
      segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    at = end + 1;
  }
  if (segments.empty()) return outside(path);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url(base);
  for (std::string_view segment : segments) {
    url += '/';
    // Encoding works byte by byte: a space becomes "%20" and the two UTF-8 bytes C3 BC become
    // "%C3%BC". "?" and "%" are encoded too, so the path cannot start a query of its own, and
    // "%20" in a path goes out as "%2520".
    for (unsigned char c : segment) {
      if (is_unreserved(c)) {
        url += static_cast<char>(c);
      } else {
        url += '%';
        url += kHex[c >> 4];
        url += kHex[c & 15];
      }
    }
  }
  if (why == FetchWhy::Listen) url += "?listen";
  if (why == FetchWhy::Add) url += "?add";
  return url;
}

HttpsMarketFetch::HttpsMarketFetch(std::string base, std::string user_agent, std::unique_ptr<net::HttpClient> client)
    : base_(std::move(base)), user_agent_(std::move(user_agent)), client_(std::move(client)) {}

Result<std::string, FetchFailure> HttpsMarketFetch::fetch(std::string_view path, std::uint64_t cap,
                                                          FetchWhy why) const {
  return fetch_with_progress(path, cap, why, {});
}

Result<std::string, FetchFailure> HttpsMarketFetch::fetch_with_progress(std::string_view path, std::uint64_t cap,
                                                                        FetchWhy why,
                                                                        const FetchProgress& progress) const {
  auto url = market_url(base_, path, why);
  if (!url) return Err<FetchFailure>{url.error()};
  const std::string named(path);
  // Failures carry the market path rather than the URL, which keeps the host out of the texts
  // shown to the readers.
  auto fail = [&](FetchFailureKind kind, std::string text) { return Err<FetchFailure>{{kind, named + ": " + text}}; };
  // A 503 is Unreachable and stays so through market_error; a 404 or 403 ends there as Unreadable.
  // Statuses such as 204 or 302 count as Refused, since only a 200 carries a file.
  auto by_status = [&](long status) {
    if (status == 404) return fail(FetchFailureKind::NotThere, "not there");
    if (status >= 500 && status <= 599)
      return fail(FetchFailureKind::Unreachable, "answered " + std::to_string(status));
    return fail(FetchFailureKind::Refused, "answered " + std::to_string(status));
  };
  std::string bytes;
  auto answer = client_->get_streamed(
      *url, {{"User-Agent", user_agent_}},
      [&](std::string_view piece) {
        bytes.append(piece);
        return true;
      },
      cap,
      [&](std::uint64_t received, std::uint64_t stated) {
        if (progress) progress(received, stated);
      });
  if (!answer) {
    const net::Failure& failure = answer.error();
    // An error answer whose body broke off still said what it had to say.
    if (failure.status >= 300) return by_status(failure.status);
    // Reached only with a status below 300, so the kind of failure decides here.
    if (failure.kind == net::FailureKind::TooLarge)
      return fail(FetchFailureKind::TooLarge, "larger than " + std::to_string(cap / kMiB) + " MB");
    return fail(FetchFailureKind::Unreachable, failure.text);
  }
  if (answer->status == 200) return bytes;
  return by_status(answer->status);
}

// At kSlowestRate a cap of 100 MiB allows 3200 seconds and the 5 MiB image cap 160, each on top of
// the stall time.
net::ClientSettings market_client_settings(int stall_seconds) {
  net::ClientSettings settings;
  settings.timeout = std::chrono::seconds(stall_seconds);
  settings.slowest_rate = kSlowestRate;
  return settings;
}

std::unique_ptr<net::HttpClient> make_market_client() { return net::make_http_client_with(market_client_settings()); }

// market_url puts a "/" before each segment, so the base must not end in one: "host//" gives
// "host/v1".
std::string market_base(std::string_view setting) {
  while (!setting.empty() && setting.back() == '/') setting.remove_suffix(1);
  return std::string(setting) + "/v1";
}

Result<nlohmann::json> parse_market_json(std::string_view bytes) {
  // The library would skip this mark silently, so it has to be refused before the parse.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return err("a byte-order mark at line 1, column 1");
  if (auto deep = nesting_error(bytes)) return err(*deep);
  try {
    nlohmann::json value;
    MarketJsonBuilder builder(value);
    // sax_parse is a template on the handler's type, which is how the builder's own number_float
    // gets called without being virtual.
    nlohmann::json::sax_parse(bytes, &builder);
    return value;
  } catch (const nlohmann::json::exception& e) {
    std::string message = e.what();
    // "[json.exception.parse_error.101] parse error at line 1, ..." without the library's tag
    if (auto close = message.find("] "); message.starts_with("[json.exception") && close != std::string::npos)
      message.erase(0, close + 2);
    return err(std::move(message));
  }
}

MarketResult<nlohmann::json> fetch_market_json(const MarketFetch& fetch, std::string_view path, FetchWhy why) {
  auto bytes = fetch.fetch(path, kJsonCap, why);
  if (!bytes) return Err<MarketError>{market_error(bytes.error())};
  auto value = parse_market_json(*bytes);
  // The parser's message names no file, so the path is put in front here.
  if (!value) return Err<MarketError>{MarketError::unreadable(std::string(path) + ": " + value.error())};
  return std::move(*value);
}

bool is_lowercase_id(std::string_view text) {
  if (text.empty() || text.front() == '-') return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

}  // namespace quav::marketplace
