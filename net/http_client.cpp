#include "net/http_client.hpp"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cctype>

namespace quav::net {
namespace {

// TLS 1.3 and 1.2 with forward secrecy and AEAD ciphers only.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* kTls13Ciphers = "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* kGroups = "X25519:P-256:P-384";
constexpr long kMaxRedirects = 10;
constexpr long kIdleConnectionSeconds = 30;
constexpr long kKeepAliveSeconds = 5;

std::once_flag g_curl_once;
bool g_curl_ready = false;

std::mutex g_ca_mu;
std::vector<std::string>& extra_cas() {
  static std::vector<std::string> cas;
  return cas;
}

struct CurlUrl {
  CURLU* h = curl_url();
  ~CurlUrl() { curl_url_cleanup(h); }
  std::optional<std::string> part(CURLUPart which) const {
    char* out = nullptr;
    if (curl_url_get(h, which, &out, 0) != CURLUE_OK) return std::nullopt;
    std::string text(out);
    curl_free(out);
    return text;
  }
};

// Replaces every address inside a library message by its host, so no path or query leaks.
std::string scrub_addresses(std::string text) {
  std::size_t at = 0;
  while ((at = text.find("://", at)) != std::string::npos) {
    std::size_t begin = at;
    while (begin > 0 && (std::isalnum(static_cast<unsigned char>(text[begin - 1])) || text[begin - 1] == '+' ||
                         text[begin - 1] == '.' || text[begin - 1] == '-'))
      --begin;
    std::size_t end = at + 3;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) && text[end] != '"' &&
           text[end] != '\'')
      ++end;
    std::string host = host_of(std::string_view(text).substr(begin, end - begin));
    text.replace(begin, end - begin, host);
    at = begin + host.size();
  }
  return text;
}

struct Transfer {
  std::string* body;
  std::uint64_t max_body;
  bool read_body = true;
  const HttpClient::BodySink* sink = nullptr;
  std::uint64_t received = 0;
  bool too_large = false;
  bool left_unread = false;
  bool sink_stopped = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (!t->read_body) {
    // The status is in: breaking off here leaves the rest of the answer unread.
    t->left_unread = true;
    return 0;
  }
  if (t->received + n > t->max_body) {
    t->too_large = true;
    return 0;
  }
  t->received += n;
  if (t->sink) {
    if (!(*t->sink)(std::string_view(data, n))) {
      t->sink_stopped = true;
      return 0;
    }
    return n;
  }
  t->body->append(data, n);
  return n;
}

CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user) {
  auto* cas = static_cast<const std::vector<std::string>*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  for (const std::string& pem : *cas) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return CURLE_SSL_CACERT_BADFILE;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
      X509_STORE_add_cert(store, cert);
      X509_free(cert);
    }
    BIO_free(bio);
  }
  return CURLE_OK;
}

// A redirect the https-only rule refused leaves curl on an address of another scheme.
bool sent_on_to_plain_address(CURL* h) {
  char* at = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &at) != CURLE_OK || !at) return false;
  CurlUrl u;
  if (!u.h || curl_url_set(u.h, CURLUPART_URL, at, CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
  return u.part(CURLUPART_SCHEME).value_or("") != "https";
}

Err<Failure> fail(FailureKind kind, std::string text, long status = 0) {
  return Err<Failure>{Failure{kind, std::move(text), status}};
}

}  // namespace

std::string host_of(std::string_view url) {
  CurlUrl u;
  if (!u.h) return {};
  std::string text(url);
  if (curl_url_set(u.h, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return {};
  return u.part(CURLUPART_HOST).value_or("");
}

void trust_extra_ca(std::string pem) {
  std::lock_guard lock(g_ca_mu);
  extra_cas().push_back(std::move(pem));
}

HttpClient::HttpClient(ClientSettings settings) : settings_(std::move(settings)) {
  std::call_once(g_curl_once, [] { g_curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  if (g_curl_ready) easy_ = curl_easy_init();
  std::lock_guard lock(g_ca_mu);
  extra_cas_ = extra_cas();
}

HttpClient::~HttpClient() {
  if (easy_) curl_easy_cleanup(static_cast<CURL*>(easy_));
}

std::unique_ptr<HttpClient> make_http_client(int timeout_seconds) {
  if (timeout_seconds <= 0) return nullptr;
  ClientSettings settings;
  settings.timeout = std::chrono::seconds(timeout_seconds);
  auto client = std::make_unique<HttpClient>(settings);
  if (!client->ready()) return nullptr;
  return client;
}

Result<Response, Failure> HttpClient::get(std::string_view url, const Headers& headers, std::size_t max_body) {
  return send("GET", url, headers, std::nullopt, max_body);
}

Result<Response, Failure> HttpClient::get_streamed(std::string_view url, const Headers& headers, const BodySink& sink,
                                                   std::uint64_t max_body) {
  return send("GET", url, headers, std::nullopt, max_body, true, &sink);
}

Result<Response, Failure> HttpClient::post(std::string_view url, std::string_view content_type, std::string_view body,
                                           std::size_t max_body) {
  return send("POST", url, {{"Content-Type", std::string(content_type)}}, body, max_body);
}

Result<Response, Failure> HttpClient::post_for_status(std::string_view url, std::string_view content_type,
                                                      std::string_view body) {
  return send("POST", url, {{"Content-Type", std::string(content_type)}}, body, 0, false);
}

Result<Response, Failure> HttpClient::send(std::string_view method, std::string_view url, const Headers& headers,
                                           std::optional<std::string_view> body, std::uint64_t max_body, bool read_body,
                                           const BodySink* sink) {
  CurlUrl parsed;
  std::string url_text(url);
  if (!parsed.h || curl_url_set(parsed.h, CURLUPART_URL, url_text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return fail(FailureKind::BadAddress, "the address is not a valid web address");
  std::string host = parsed.part(CURLUPART_HOST).value_or("");
  if (parsed.part(CURLUPART_SCHEME).value_or("") != "https")
    return fail(FailureKind::BadAddress, "the address of " + host + " is not an https address");
  if (!easy_) return fail(FailureKind::Transport, "the request to " + host + " failed: no client");

  std::lock_guard lock(mu_);
  CURL* h = static_cast<CURL*>(easy_);
  curl_easy_reset(h);  // keeps the connection cache

  Response response;
  Transfer transfer{&response.body, max_body, read_body, sink};
  char error[CURL_ERROR_SIZE] = {0};
  curl_slist* header_list = nullptr;
  for (const auto& [name, value] : headers) header_list = curl_slist_append(header_list, (name + ": " + value).c_str());
  if (body) header_list = curl_slist_append(header_list, "Expect:");

  curl_easy_setopt(h, CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_SSL_CIPHER_LIST, kTls12Ciphers);
  curl_easy_setopt(h, CURLOPT_TLS13_CIPHERS, kTls13Ciphers);
  curl_easy_setopt(h, CURLOPT_SSL_EC_CURVES, kGroups);
  if (!extra_cas_.empty()) {
    // A cached store would be shared beyond this client; the added authorities stay its own.
    curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &extra_cas_);
  }
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.timeout.count() * 1000));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count() * 1000));
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
  if (!settings_.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, settings_.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  if (read_body) curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list);
  if (body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
  }
  if (method != "GET" && method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, std::string(method).c_str());

  CURLcode code = curl_easy_perform(h);
  curl_slist_free_all(header_list);
  // The options point into this frame's buffers.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);

  // Kept for callers that go by the status even when the body failed.
  long status = 0;
  if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
  if (code == CURLE_OPERATION_TIMEDOUT)
    return fail(FailureKind::Timeout, "the request to " + host + " timed out", status);
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED)
    return fail(FailureKind::TooLarge,
                "the answer from " + host + " is larger than " + std::to_string(max_body) + " bytes", status);
  if (transfer.sink_stopped)
    return fail(FailureKind::Transport, "the answer from " + host + " could not be taken in", status);
  if (code == CURLE_UNSUPPORTED_PROTOCOL && sent_on_to_plain_address(h))
    return fail(FailureKind::Transport, "the request to " + host + " was sent on to an address that is not https");
  // Without a redirect, the same code means an answer without an HTTP status line.
  if (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_WEIRD_SERVER_REPLY)
    return fail(FailureKind::Transport, "the answer from " + host + " is not an HTTP answer");
  if (code == CURLE_WRITE_ERROR && transfer.left_unread) code = CURLE_OK;
  if (code != CURLE_OK) {
    std::string text = "the request to " + host + " failed: " + curl_easy_strerror(code);
    if (error[0]) text += std::string(" (") + scrub_addresses(error) + ")";
    return fail(FailureKind::Transport, std::move(text), status);
  }
  response.status = status;
  curl_off_t length = -1;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
    response.content_length = static_cast<std::uint64_t>(length);
  return response;
}

}  // namespace quav::net
