/*
 * Runs an HTTPS server on the loopback interface inside the process, with certificates made at
 * start-up, and answers requests with whatever a replaceable handler returns. The constructor
 * starts one accept thread, which gives each accepted connection a thread of its own; that thread
 * reads one request, records it, asks the handler, writes the reply and closes. One mutex guards
 * the handler, the recorded requests, the open sockets and the connection threads. One condition
 * variable announces both new requests and the stop, so its waits must check their own condition
 * again after waking.
 */
#include "net/test_support/https_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace quav::net::test_support {
namespace {

// 67,108,864 bytes, applied separately to the head and to the body. Passing it in the head drops
// the connection, while a body that reaches it is handled with what has been read so far.
constexpr std::size_t kMaxRequestBytes = 64u << 20;

// The value is in OpenSSL's configuration syntax and is resolved against the context: "hash" reads
// the key of `cert`, "keyid:always" the key identifier of `issuer`. Both must therefore be in
// place before the call.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("test certificate extension");
  // Adds a copy at the end (-1), so the extension made here is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Without an issuer the result is a self-signed authority; with one it is a server certificate for
// localhost. The caller owns the returned certificate.
X509* make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial) {
  X509* cert = X509_new();
  // The version field counts from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Valid from an hour ago, so a small clock difference does not make it "not yet valid".
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer ? issuer : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  add_ext(cert, signer, NID_subject_key_identifier, "hash");
  if (issuer) {
    add_ext(cert, signer, NID_authority_key_identifier, "keyid:always");
    add_ext(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert, signer, NID_key_usage, "critical,digitalSignature");
    add_ext(cert, signer, NID_ext_key_usage, "serverAuth");
    add_ext(cert, signer, NID_subject_alt_name, "DNS:localhost");
  } else {
    add_ext(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  // Signing comes last because the signature covers all the fields and extensions set above.
  if (!X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256()))
    throw std::runtime_error("test certificate signing");
  return cert;
}

std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // `data` points into the BIO's own memory, so the text is copied before the BIO is freed.
  std::string text(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return text;
}

std::string lower(std::string text) {
  // The cast to unsigned char matters: std::tolower is undefined for negative values other than
  // EOF.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return std::string(text);
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    default: return "Status";
  }
}

}  // namespace

// Names are stored in lower case, so only a lower-case argument can match. The first of several
// equal names wins, and a missing header looks the same as an empty one.
std::string Received::header(const std::string& lower_name) const {
  for (const auto& [name, value] : headers)
    if (name == lower_name) return value;
  return {};
}

HttpsServer::HttpsServer(Handler handler) : handler_(std::move(handler)) {
  // A client that gave up (a timeout, a body cap) must not end the test process on our write.
  ::signal(SIGPIPE, SIG_IGN);
  EVP_PKEY* ca_key = EVP_EC_gen("P-256");
  EVP_PKEY* leaf_key = EVP_EC_gen("P-256");
  if (!ca_key || !leaf_key) throw std::runtime_error("test keys");
  X509* ca = make_cert(ca_key, "Quavelin test authority", nullptr, nullptr, 1);
  X509* leaf = make_cert(leaf_key, "localhost", ca, ca_key, 2);
  ca_pem_ = pem_of(ca);

  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  if (SSL_CTX_use_certificate(ctx, leaf) != 1 || SSL_CTX_use_PrivateKey(ctx, leaf_key) != 1)
    throw std::runtime_error("test server certificate");
  ctx_ = ctx;
  // The context holds its own references to the certificate and key, so ours can go.
  X509_free(leaf);
  X509_free(ca);
  EVP_PKEY_free(leaf_key);
  EVP_PKEY_free(ca_key);

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("test server socket");
  // The bind left the port at 0, so the system picked a free one; it is read back here for
  // base_url().
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, since the thread uses the context and the listening socket at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpsServer::~HttpsServer() {
  {
    // Under the lock, so no wait can miss the stop between its check and its sleep.
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  // Once the acceptor has ended, no further connection can be added behind the swap below.
  acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mu_);
    // Moved out so the joins run without the lock: each connection takes it in its `finish`, and
    // joining under it would deadlock.
    connections.swap(connections_);
    // A connection still waiting for its client's bytes ends now.
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : connections) t.join();
  ::close(listen_fd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string HttpsServer::base_url() const { return "https://localhost:" + std::to_string(port_); }

// Applies to requests recorded from now on; one that has already copied the old handler still
// answers with it.
void HttpsServer::set_handler(Handler handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

std::vector<Received> HttpsServer::received() const {
  std::lock_guard lock(mu_);
  return received_;
}

// Returns the count actually reached, which is below `n` when the limit ran out first.
std::size_t HttpsServer::wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, limit, [&] { return received_.size() >= n; });
  return received_.size();
}

void HttpsServer::accept_loop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 50 ms timeout lets the loop notice `stop_` even when no client connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    open_.insert(fd);
    // The thread stays in the list after its connection ends, until the destructor joins it.
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void HttpsServer::serve(int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd);
  // Only a guard against a client that never sends: a slow one on a loaded machine under the
  // sanitizers takes seconds over its handshake, and the server's end cuts the wait short.
  timeval tv{300, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // Every way out of serve goes through here. The descriptor leaves `open_` before it is closed,
  // so the destructor cannot shut down a number the system has since reused.
  auto finish = [&] {
    SSL_shutdown(ssl);
    SSL_free(ssl);
    {
      std::lock_guard lock(mu_);
      open_.erase(fd);
    }
    ::close(fd);
  };
  if (SSL_accept(ssl) != 1) return finish();

  std::string data;
  char buf[16384];
  std::size_t head_end;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0 || data.size() > kMaxRequestBytes) return finish();
    data.append(buf, static_cast<std::size_t>(n));
  }
  Received req;
  std::string_view head(data.data(), head_end);
  std::size_t line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  // The target lies between the first and last space: in "GET /x HTTP/1.1" these are at 3 and 6,
  // giving "/x".
  std::size_t sp1 = request_line.find(' '), sp2 = request_line.rfind(' ');
  req.method = std::string(request_line.substr(0, sp1));
  req.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
  std::size_t content_length = 0;
  // `line_end` is the line break before the next header. The head excludes its closing blank line,
  // so the last header finds no further break and ends the loop.
  while (line_end != std::string_view::npos && line_end < head.size()) {
    std::size_t next = head.find("\r\n", line_end + 2);
    std::string_view line =
        head.substr(line_end + 2, next == std::string_view::npos ? std::string_view::npos : next - line_end - 2);
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      req.headers.emplace_back(lower(std::string(line.substr(0, colon))), trim(line.substr(colon + 1)));
      if (req.headers.back().first == "content-length") content_length = std::stoull(req.headers.back().second);
    }
    line_end = next;
  }
  // Body bytes may have arrived along with the head: with 4 of 10 already here, the loop reads
  // only the other 6.
  req.body = data.substr(head_end + 4);
  while (req.body.size() < content_length && req.body.size() < kMaxRequestBytes) {
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) return finish();
    req.body.append(buf, static_cast<std::size_t>(n));
  }

  // Kept before answering, so a client that has its answer (or gave up) finds its request here.
  Handler handler;
  {
    std::lock_guard lock(mu_);
    // Copied so the handler runs without the lock: it may call received() itself, and a slow one
    // does not hold up other connections.
    handler = handler_;
    received_.push_back(req);
  }
  cv_.notify_all();
  Reply reply = handler ? handler(req) : Reply{404, {}, {}, {}};
  if (reply.delay.count() > 0) {
    std::unique_lock lock(mu_);
    // Ends early when the server stops, so a long delay does not hold up the destructor.
    cv_.wait_for(lock, reply.delay, [&] { return stop_.load(); });
  }
  std::string answer_head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
  // A stated length may differ from the body's: 100 stated over 10 sent bytes looks to the client
  // like a body cut off.
  answer_head += "Content-Length: " + std::to_string(reply.stated_length.value_or(reply.body.size())) +
                 "\r\nConnection: close\r\n";
  for (const auto& [name, value] : reply.headers) answer_head += name + ": " + value + "\r\n";
  answer_head += "\r\n";
  auto send = [&](std::string_view bytes) {
    return bytes.empty() || SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) > 0;
  };
  // Raw bytes replace the whole answer, status line and headers included, and take precedence over
  // dripping.
  if (reply.raw) {
    send(*reply.raw);
  } else if (reply.drip_bytes == 0) {
    send(answer_head + reply.body);
  } else if (send(answer_head)) {
    std::string_view rest = reply.body;
    // With 10 bytes and `drip_bytes` 4, sends 4, 4 and 2, pausing after the first two pieces only;
    // a failed write or the stop ends it early.
    while (!rest.empty() && send(rest.substr(0, reply.drip_bytes))) {
      rest.remove_prefix(std::min(rest.size(), reply.drip_bytes));
      if (rest.empty()) break;
      std::unique_lock lock(mu_);
      if (cv_.wait_for(lock, reply.drip_every, [&] { return stop_.load(); })) break;
    }
  }
  finish();
}

}  // namespace quav::net::test_support
