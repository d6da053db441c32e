#pragma once
// The one HTTPS client of the application, over libcurl: https addresses only (redirects
// included), server certificates and host names always checked against the system CA store.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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
  std::chrono::seconds timeout{30};  // the whole request, redirects included
  std::chrono::seconds connect_timeout{10};
  std::string user_agent;
};

// Body caps callers pass when they have no tighter bound of their own.
inline constexpr std::size_t kDefaultBodyCap = 16u << 20;

// Safe to share between threads: requests of one client run one at a time, and reuse its
// connections (closed after 30 s idle).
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
  using BodySink = std::function<bool(std::string_view piece)>;
  Result<Response, Failure> get_streamed(std::string_view url, const Headers& headers, const BodySink& sink,
                                         std::uint64_t max_body);
  Result<Response, Failure> post(std::string_view url, std::string_view content_type, std::string_view body,
                                 std::size_t max_body = kDefaultBodyCap);
  // For callers that go by the status alone: the request ends as soon as the status and headers
  // are in, so the answer's body is never read (and left empty) and no body size can fail it.
  Result<Response, Failure> post_for_status(std::string_view url, std::string_view content_type, std::string_view body);

  const ClientSettings& settings() const { return settings_; }
  // False when the transfer library could not be set up.
  bool ready() const { return easy_ != nullptr; }

 private:
  Result<Response, Failure> send(std::string_view method, std::string_view url, const Headers& headers,
                                 std::optional<std::string_view> body, std::uint64_t max_body, bool read_body = true,
                                 const BodySink* sink = nullptr);

  ClientSettings settings_;
  std::vector<std::string> extra_cas_;  // PEM texts added to the system store
  std::mutex mu_;
  void* easy_ = nullptr;  // CURL*, reused under mu_
};

// The factory every subsystem uses; nullptr (a failure without detail) when no client can be built.
std::unique_ptr<HttpClient> make_http_client(int timeout_seconds);

// Adds a certificate authority (PEM) that every client built afterwards trusts beside the
// system store: the tests' own loopback server uses it. It can only add trust, never remove checks.
void trust_extra_ca(std::string pem);

// The host of an address for messages (empty when it has none): never its path, query or user.
std::string host_of(std::string_view url);

}  // namespace quav::net
