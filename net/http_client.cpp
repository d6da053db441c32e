#include "net/http_client.hpp"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <limits>
#include <mutex>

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

// What the callbacks of one transfer share with the request that runs it.
struct Transfer {
  std::string* body;
  std::uint64_t max_body;
  bool read_body = true;
  const HttpClient::BodySink* sink = nullptr;
  const HttpClient::ProgressSink* progress = nullptr;
  const std::atomic<bool>* closing = nullptr;
  std::uint64_t received = 0;
  bool too_large = false;
  bool left_unread = false;
  bool sink_stopped = false;
  bool error_body_cut = false;
  bool stalled = false;
  bool closed = false;
  // The answer whose headers are coming in, and the last one whose headers ended.
  long block_status = 0;
  std::optional<std::uint64_t> block_length = std::nullopt;
  long status = 0;
  // Zero when only the whole request is bounded.
  std::chrono::steady_clock::duration stall_limit{0};
  std::chrono::steady_clock::time_point last_move = std::chrono::steady_clock::now();
  curl_off_t last_down = 0;
  curl_off_t last_up = 0;
};

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

std::optional<std::uint64_t> leading_number(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  std::uint64_t n = 0;
  std::size_t digits = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    if (n > (UINT64_MAX - 9) / 10) return UINT64_MAX;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return n;
}

// Every answer's headers pass here, those of redirects and interim answers too. A success that
// states a length over the cap ends before any of its body is read.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    const std::size_t space = line.find(' ');
    auto code = space == std::string_view::npos ? std::nullopt : leading_number(line.substr(space));
    t->block_status = code && *code < 1000 ? static_cast<long>(*code) : 0;
    t->block_length.reset();
  } else if (starts_with_ci(line, "content-length:")) {
    t->block_length = leading_number(line.substr(15));
  } else if (line == "\r\n" || line == "\n") {
    t->status = t->block_status;
    const bool success = t->status >= 200 && t->status <= 299;
    if (success && t->read_body && t->block_length && *t->block_length > t->max_body) {
      t->too_large = true;
      return 0;
    }
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (!t->read_body) {
    // The status is in: breaking off here leaves the rest of the answer unread.
    t->left_unread = true;
    return 0;
  }
  if (t->received + n > t->max_body) {
    // Only a success's body is what the caller capped; an error answer keeps its status.
    if (t->status >= 300)
      t->error_body_cut = true;
    else
      t->too_large = true;
    return 0;
  }
  t->received += n;
  if (t->sink) {
    if (!(*t->sink)(std::string_view(data, n))) {
      t->sink_stopped = true;
      return 0;
    }
  } else {
    t->body->append(data, n);
  }
  if (t->progress && *t->progress && t->status < 300) (*t->progress)(t->received, t->block_length.value_or(0));
  return n;
}

// Called at least about once a second while the transfer runs, moving or not.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (t->closing->load(std::memory_order_relaxed)) {
    t->closed = true;
    return 1;
  }
  if (t->stall_limit.count() == 0) return 0;
  const auto now = std::chrono::steady_clock::now();
  if (dlnow != t->last_down || ulnow != t->last_up) {
    t->last_down = dlnow;
    t->last_up = ulnow;
    t->last_move = now;
    return 0;
  }
  if (now - t->last_move < t->stall_limit) return 0;
  t->stalled = true;
  return 1;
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

// The client's transfer handles and their turns. A handle keeps its own live connections for its
// next request; the DNS and TLS session caches are one share of all of them, behind its locks.
// (libcurl does not support one connection cache shared by concurrent threads.)
struct HttpClient::Pool {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<CURL*> idle;
  std::size_t running = 0;
  std::size_t waiting = 0;
  std::uint64_t next_ticket = 0;
  std::uint64_t serving = 0;
  std::atomic<bool> closing{false};

  // libcurl names the kind of data it is about to touch; each kind has a lock of its own.
  std::mutex* lock_of(curl_lock_data data) {
    const auto i = static_cast<std::size_t>(data);
    return i < share_locks.size() ? &share_locks[i] : nullptr;
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    if (auto* m = static_cast<Pool*>(user)->lock_of(data)) m->lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    if (auto* m = static_cast<Pool*>(user)->lock_of(data)) m->unlock();
  }

  Pool() {
    CURLSH* s = curl_share_init();
    if (!s) return;
    bool set = curl_share_setopt(s, CURLSHOPT_LOCKFUNC, &Pool::lock) == CURLSHE_OK &&
               curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, &Pool::unlock) == CURLSHE_OK &&
               curl_share_setopt(s, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
               curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
               curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    CURL* first = set ? curl_easy_init() : nullptr;
    if (!first) {
      curl_share_cleanup(s);
      return;
    }
    share = s;
    idle.push_back(first);
  }

  ~Pool() {
    // The handles leave the share before it goes.
    for (CURL* h : idle) curl_easy_cleanup(h);
    if (share) curl_share_cleanup(share);
  }

  // Waits for this caller's turn and a free place, then lends a handle (nullptr once closing, or
  // when no handle can be made).
  CURL* take(std::size_t max_transfers) {
    std::unique_lock lock(mu);
    const std::uint64_t ticket = next_ticket++;
    ++waiting;
    cv.wait(lock, [&] { return closing.load() || (ticket == serving && running < max_transfers); });
    --waiting;
    ++serving;
    if (closing.load()) {
      cv.notify_all();
      return nullptr;
    }
    ++running;
    CURL* h = nullptr;
    if (!idle.empty()) {
      h = idle.back();
      idle.pop_back();
    }
    lock.unlock();
    // The next in line may have a free place too.
    cv.notify_all();
    if (!h) h = curl_easy_init();
    if (!h) give_back(nullptr);
    return h;
  }

  void give_back(CURL* h) {
    // Told under the lock: the ending client may go the moment its last request is back.
    std::lock_guard lock(mu);
    if (h) idle.push_back(h);
    --running;
    cv.notify_all();
  }

  // A handle lent for one request, given back however the request ends.
  class Lent {
   public:
    Lent(Pool& pool, std::size_t max_transfers) : pool_(pool), h_(pool.take(max_transfers)) {}
    ~Lent() {
      if (h_) pool_.give_back(h_);
    }
    Lent(const Lent&) = delete;
    Lent& operator=(const Lent&) = delete;
    CURL* get() const { return h_; }

   private:
    Pool& pool_;
    CURL* h_;
  };

  // Gives up the running requests (each notices within about a second) and waits for them.
  void close() {
    std::unique_lock lock(mu);
    closing = true;
    cv.notify_all();
    cv.wait(lock, [&] { return running == 0 && waiting == 0; });
  }
};

namespace {

// Milliseconds for CURLOPT_TIMEOUT_MS, kept within what a long holds.
long clamp_ms(std::uint64_t ms) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<long>::max());
  return static_cast<long>(std::min(ms, kMax));
}

// The timeout plus what `bytes` need at `rate` bytes per second, saturating.
std::uint64_t whole_ms(std::uint64_t timeout_ms, std::uint64_t bytes, std::uint64_t rate) {
  constexpr std::uint64_t kFar = std::uint64_t{1} << 50;
  const std::uint64_t seconds = bytes / rate;
  if (seconds >= kFar) return kFar;
  return timeout_ms + seconds * 1000 + bytes % rate * 1000 / rate;
}

}  // namespace

HttpClient::HttpClient(ClientSettings settings) : settings_(std::move(settings)) {
  std::call_once(g_curl_once, [] { g_curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  if (g_curl_ready) pool_ = std::make_unique<Pool>();
  if (settings_.max_transfers == 0) settings_.max_transfers = 1;
  std::lock_guard lock(g_ca_mu);
  extra_cas_ = extra_cas();
}

HttpClient::~HttpClient() {
  if (pool_) pool_->close();
}

bool HttpClient::ready() const { return pool_ && pool_->share; }

std::unique_ptr<HttpClient> make_http_client(int timeout_seconds) {
  if (timeout_seconds <= 0) return nullptr;
  ClientSettings settings;
  settings.timeout = std::chrono::seconds(timeout_seconds);
  return make_http_client_with(std::move(settings));
}

std::unique_ptr<HttpClient> make_http_client_with(ClientSettings settings) {
  if (settings.timeout.count() <= 0) return nullptr;
  auto client = std::make_unique<HttpClient>(std::move(settings));
  if (!client->ready()) return nullptr;
  return client;
}

Result<Response, Failure> HttpClient::get(std::string_view url, const Headers& headers, std::size_t max_body) {
  return send("GET", url, headers, std::nullopt, max_body);
}

Result<Response, Failure> HttpClient::get_streamed(std::string_view url, const Headers& headers, const BodySink& sink,
                                                   std::uint64_t max_body, const ProgressSink& progress) {
  return send("GET", url, headers, std::nullopt, max_body, true, &sink, &progress);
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
                                           const BodySink* sink, const ProgressSink* progress) {
  CurlUrl parsed;
  std::string url_text(url);
  if (!parsed.h || curl_url_set(parsed.h, CURLUPART_URL, url_text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return fail(FailureKind::BadAddress, "the address is not a valid web address");
  std::string host = parsed.part(CURLUPART_HOST).value_or("");
  if (parsed.part(CURLUPART_SCHEME).value_or("") != "https")
    return fail(FailureKind::BadAddress, "the address of " + host + " is not an https address");
  if (!ready()) return fail(FailureKind::Transport, "the request to " + host + " failed: no client");

  Pool::Lent lent(*pool_, settings_.max_transfers);
  CURL* h = lent.get();
  if (!h) return fail(FailureKind::Transport, "the request to " + host + " was given up: the client is ending");
  curl_easy_reset(h);  // keeps the handle's connections
  curl_easy_setopt(h, CURLOPT_SHARE, pool_->share);

  Response response;
  Transfer transfer{.body = &response.body,
                    .max_body = max_body,
                    .read_body = read_body,
                    .sink = sink,
                    .progress = progress,
                    .closing = &pool_->closing};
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
  const auto timeout_ms = static_cast<std::uint64_t>(settings_.timeout.count()) * 1000;
  if (settings_.slowest_rate > 0) {
    // Time without progress is the timeout; the whole request gets what its sizes need at the
    // slowest rate on top, so a slow line finishes a big file and a drip still ends.
    transfer.stall_limit = settings_.timeout;
    const std::uint64_t sent = body ? body->size() : 0;
    const std::uint64_t bytes = max_body > UINT64_MAX - sent ? UINT64_MAX : max_body + sent;
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, clamp_ms(whole_ms(timeout_ms, bytes, settings_.slowest_rate)));
  } else {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, clamp_ms(timeout_ms));
  }
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   clamp_ms(static_cast<std::uint64_t>(settings_.connect_timeout.count()) * 1000));
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, kKeepAliveSeconds);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, kKeepAliveSeconds);
  if (!settings_.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, settings_.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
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
  if (transfer.stalled)
    return fail(
        FailureKind::Timeout,
        "the request to " + host + " timed out: nothing came for " + std::to_string(settings_.timeout.count()) + " s",
        status);
  if (transfer.closed)
    return fail(FailureKind::Transport, "the request to " + host + " was given up: the client is ending", status);
  if (transfer.too_large)
    return fail(FailureKind::TooLarge,
                "the answer from " + host + " is larger than " + std::to_string(max_body) + " bytes", status);
  if (transfer.sink_stopped)
    return fail(FailureKind::Transport, "the answer from " + host + " could not be taken in", status);
  if (code == CURLE_UNSUPPORTED_PROTOCOL && sent_on_to_plain_address(h))
    return fail(FailureKind::Transport, "the request to " + host + " was sent on to an address that is not https");
  // Without a redirect, the same code means an answer without an HTTP status line.
  if (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_WEIRD_SERVER_REPLY)
    return fail(FailureKind::Transport, "the answer from " + host + " is not an HTTP answer");
  if (code == CURLE_WRITE_ERROR && (transfer.left_unread || transfer.error_body_cut)) {
    code = CURLE_OK;
    // Only part of it came: an error answer past the cap is its status alone.
    if (transfer.error_body_cut) response.body.clear();
  }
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
