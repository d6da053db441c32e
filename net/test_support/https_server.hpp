#pragma once
// A loopback HTTPS server for tests, with a certificate authority of its own made at start:
// trust its ca_pem() (net::trust_extra_ca) and reach it at base_url(). HTTP/1.1, one request
// per connection, each connection served on a thread of its own, so answers can be held, delayed
// or dripped side by side.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quav::net::test_support {

struct Received {
  std::string method;
  std::string target;                                        // path and query
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  std::string header(const std::string& lower_name) const;
};

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Waits this long before answering (cut short when the server stops).
  std::chrono::milliseconds delay{0};
  // Sent as it is in place of an HTTP answer built from the fields above.
  std::optional<std::string> raw = std::nullopt;
  // The body goes out in pieces of this many bytes, each `drip_every` after the one before (0: at
  // once); a wait is cut short when the server stops.
  std::size_t drip_bytes = 0;
  std::chrono::milliseconds drip_every{0};
  // Stated as the Content-Length in place of the body's own size.
  std::optional<std::uint64_t> stated_length = std::nullopt;
};

class HttpsServer {
 public:
  using Handler = std::function<Reply(const Received&)>;
  explicit HttpsServer(Handler handler);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // "https://localhost:{port}": the certificate names localhost only, not 127.0.0.1.
  std::string base_url() const;
  int port() const { return port_; }
  const std::string& ca_pem() const { return ca_pem_; }

  void set_handler(Handler handler);
  std::vector<Received> received() const;
  // Waits until at least n requests were received or the time passed; the count reached.
  std::size_t wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const;

 private:
  void accept_loop();
  void serve(int fd);

  std::string ca_pem_;
  void* ctx_ = nullptr;  // SSL_CTX*
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  Handler handler_;
  std::vector<Received> received_;
  std::vector<std::thread> connections_;
  std::set<int> open_;  // the sockets of connections being served
  std::thread acceptor_;
};

}  // namespace quav::net::test_support
