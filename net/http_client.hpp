#pragma once
// The one HTTPS client of the application, over libcurl: https addresses only (redirects
// included), server certificates and host names always checked against the system CA store.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace quav::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response {
  long status = 0;
  // Only when the answer stated an exact length.
  std::optional<std::uint64_t> content_length;
  std::string body;
};

enum class FailureKind {
  BadAddress,  // not an https address, or not an address at all: nothing was sent
  Timeout,
  TooLarge,   // the body passed the caller's cap
  Transport,  // connection, TLS, certificate or protocol failure
};

struct Failure {
  FailureKind kind;
  // Names the host, never the path's query, a header or a key.
  std::string text;
  // The answer's status when it had arrived before the failure (a body cut off, past the cap or
  // too slow); 0 when there was none.
  long status = 0;
};

// Fixed settings every request of one client uses.
struct ClientSettings {
  // By default the longest a whole request may take, redirects included. With `slowest_rate` set,
  // the longest a request may go without a byte moving either way (the wait for the answer
  // included); the whole request is then bounded by its sizes at that rate, on top of this.
  std::chrono::seconds timeout{30};
  std::chrono::seconds connect_timeout{10};
  std::string user_agent;
  // Bytes per second; 0 keeps `timeout` a bound on the whole request.
  std::uint64_t slowest_rate = 0;
  // How many requests of the client run at once; the others wait their turn, first come first served.
  std::size_t max_transfers = 8;
};

// Body caps callers pass when they have no tighter bound of their own.
inline constexpr std::size_t kDefaultBodyCap = 16u << 20;

// Safe to share between threads: requests of one client run side by side (at most
// `max_transfers` at once), each on a transfer handle of its own that keeps its connections for
// the next request (closed after 30 s idle); the handles share one DNS and TLS session cache.
//
// A cap bounds the body of a success (2xx): a longer one, stated or sent, fails the request as
// TooLarge. The body of any other answer is kept while it fits the cap, and otherwise left unread:
// the answer comes back with its status and an empty body, so its status still counts.
//
// The client must outlive its requests' callers; ending it gives up the requests still running.
class HttpClient {
 public:
  explicit HttpClient(ClientSettings settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  Result<Response, Failure> get(std::string_view url, const Headers& headers = {},
                                std::size_t max_body = kDefaultBodyCap);
  // Hands the body to `sink` piece by piece instead of keeping it (the answer's body stays empty);
  // a sink that answers false ends the transfer as a Transport failure. The cap holds as in get.
  // `progress`, when given, is told after each piece of a success's body how much of it has come
  // and the length the answer stated (0 when it stated none).
  using BodySink = std::function<bool(std::string_view piece)>;
  using ProgressSink = std::function<void(std::uint64_t received, std::uint64_t stated)>;
  Result<Response, Failure> get_streamed(std::string_view url, const Headers& headers, const BodySink& sink,
                                         std::uint64_t max_body, const ProgressSink& progress = {});
  Result<Response, Failure> post(std::string_view url, std::string_view content_type, std::string_view body,
                                 std::size_t max_body = kDefaultBodyCap);
  // For callers that go by the status alone: the request ends as soon as the status and headers
  // are in, so the answer's body is never read (and left empty) and no body size can fail it.
  Result<Response, Failure> post_for_status(std::string_view url, std::string_view content_type, std::string_view body);

  const ClientSettings& settings() const { return settings_; }
  // False when the transfer library could not be set up.
  bool ready() const;

 private:
  struct Pool;
  Result<Response, Failure> send(std::string_view method, std::string_view url, const Headers& headers,
                                 std::optional<std::string_view> body, std::uint64_t max_body, bool read_body = true,
                                 const BodySink* sink = nullptr, const ProgressSink* progress = nullptr);

  ClientSettings settings_;
  std::vector<std::string> extra_cas_;  // PEM texts added to the system store
  std::unique_ptr<Pool> pool_;
};

// The factory every subsystem uses; nullptr (a failure without detail) when no client can be built.
std::unique_ptr<HttpClient> make_http_client(int timeout_seconds);
// The same with every setting given.
std::unique_ptr<HttpClient> make_http_client_with(ClientSettings settings);

// Adds a certificate authority (PEM) that every client built afterwards trusts beside the
// system store: the tests' own loopback server uses it. It can only add trust, never remove checks.
void trust_extra_ca(std::string pem);

// The host of an address for messages (empty when it has none): never its path, query or user.
std::string host_of(std::string_view url);

}  // namespace quav::net
