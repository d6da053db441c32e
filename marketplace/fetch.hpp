#pragma once
// Every market file reaches the readers through one fetch object: a path relative to the market,
// a byte cap and a reason, answered with the bytes or one of four failure kinds. The readers never
// see a URL, a host or the HTTP client.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "net/http_client.hpp"

namespace quav::marketplace {

// Sizes in the market's texts count units of 1,048,576 bytes.
inline constexpr std::uint64_t kMiB = 1048576;
inline constexpr std::uint64_t kJsonCap = 100 * kMiB;
inline constexpr std::uint64_t kExerciseFileCap = 100 * kMiB;
inline constexpr std::uint64_t kImageCap = 5 * kMiB;
// The longest a fetch may go without a byte moving (connecting and waiting for the answer included).
inline constexpr int kFetchTimeoutSeconds = 30;
// The slowest line a market file is still fetched over: a whole fetch is bounded by its cap at this
// rate, on top of the wait above, so a big file on a slow line finishes and a drip still ends.
inline constexpr std::uint64_t kSlowestRate = 32 * 1024;

// The query word of the URL: a preview's file is fetched with "?listen", everything an add reads with "?add".
enum class FetchWhy : std::uint8_t { Plain, Listen, Add };

enum class FetchFailureKind : std::uint8_t { Unreachable, NotThere, TooLarge, Refused };

struct FetchFailure {
  FetchFailureKind kind;
  std::string text;
};

enum class MarketErrorKind : std::uint8_t { NeedsNewer, Unreadable, Unreachable };

inline constexpr const char* kNeedsNewerText = "the catalogue needs a newer Quavelin";

struct MarketError {
  MarketErrorKind kind;
  std::string detail;  // empty for NeedsNewer

  static MarketError needs_newer() { return {MarketErrorKind::NeedsNewer, {}}; }
  static MarketError unreadable(std::string text) { return {MarketErrorKind::Unreadable, std::move(text)}; }
  static MarketError unreachable(std::string text) { return {MarketErrorKind::Unreachable, std::move(text)}; }
  std::string text() const { return kind == MarketErrorKind::NeedsNewer ? kNeedsNewerText : detail; }
};

// Unreachable stays Unreachable; every other kind is Unreadable with the same text.
MarketError market_error(FetchFailure failure);

template <class T>
using MarketResult = Result<T, MarketError>;

// Told how much of a file has come so far and how long it is (0 while that is not known).
using FetchProgress = std::function<void(std::uint64_t received, std::uint64_t total)>;

// Called from several blocking threads at once; an implementation keeps nothing between calls.
class MarketFetch {
 public:
  virtual ~MarketFetch() = default;
  // Blocks until the exchange ends: the whole body, or why not.
  virtual Result<std::string, FetchFailure> fetch(std::string_view path, std::uint64_t cap, FetchWhy why) const = 0;
  // The same, telling `progress` as the body comes; one that cannot tell simply fetches.
  virtual Result<std::string, FetchFailure> fetch_with_progress(std::string_view path, std::uint64_t cap, FetchWhy why,
                                                                const FetchProgress&) const {
    return fetch(path, cap, why);
  }
};

// The URL of a market path under the base, or the refusal "outside the catalogue: {path}" for a
// path that is absolute, has a drive or server prefix, climbs above the market or names nothing.
Result<std::string, FetchFailure> market_url(std::string_view base, std::string_view path, FetchWhy why);

// The HTTPS fetch the application uses: a GET with the user agent, the cap enforced from the
// stated length before any body is read and on every piece of the body after. Only a 200's body
// meets the cap: an error answer goes by its status, whatever its body.
class HttpsMarketFetch final : public MarketFetch {
 public:
  // `base` ends in "/v1" and has no trailing "/".
  HttpsMarketFetch(std::string base, std::string user_agent, std::unique_ptr<net::HttpClient> client);
  Result<std::string, FetchFailure> fetch(std::string_view path, std::uint64_t cap, FetchWhy why) const override;
  Result<std::string, FetchFailure> fetch_with_progress(std::string_view path, std::uint64_t cap, FetchWhy why,
                                                        const FetchProgress& progress) const override;
  const std::string& base() const { return base_; }

 private:
  std::string base_;
  std::string user_agent_;
  std::unique_ptr<net::HttpClient> client_;
};

// The market's client: `stall_seconds` without a byte moving ends a fetch, and the whole of one is
// bounded by its cap at kSlowestRate on top; its fetches run side by side.
net::ClientSettings market_client_settings(int stall_seconds = kFetchTimeoutSeconds);
std::unique_ptr<net::HttpClient> make_market_client();

// The market base setting with every trailing "/" removed, followed by "/v1".
std::string market_base(std::string_view setting);

// A market file read as one JSON value; only blanks, tabs, line feeds and carriage returns may
// stand around it. Of a key given twice, the later value counts.
MarketResult<nlohmann::json> fetch_market_json(const MarketFetch& fetch, std::string_view path,
                                               FetchWhy why = FetchWhy::Plain);
// The same reading on bytes already in hand; the error is the reader's message alone.
Result<nlohmann::json> parse_market_json(std::string_view bytes);

// Not empty, not beginning with "-", only a to z, 0 to 9 and "-": one plain, unencoded path segment.
bool is_lowercase_id(std::string_view text);

}  // namespace quav::marketplace
