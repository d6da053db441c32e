#pragma once
// The marketplace state as start-up registers it.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "marketplace/fetch.hpp"

namespace quav::app {

struct Services;

inline constexpr const char* kNoHttpsClient = "no HTTPS client could be made";
// The marketplace service, a setting of the build; the catalogue format version is appended to it.
extern const char* const kMarketplaceBase;
inline constexpr const char* kMarketLog = "quavelin_lib::marketplace";
// {"pack", "step": "settings" or "add", "item" (settings only), "received", "total" (0: not known)}:
// how the files of a pack being added come in.
inline constexpr const char* kMarketProgressEvent = "marketplace-progress";

struct Marketplace {
  std::string version;
  std::string base;        // the base address followed by "/v1"
  std::string user_agent;  // "Quavelin/{version} ({os})"
  // Shared read-only by every command's blocking job.
  std::shared_ptr<const marketplace::MarketFetch> fetch;
  // Every market command answers this text when no fetch object could be made.
  std::optional<std::string> unavailable;
};

// The base without trailing "/", followed by "/v1".
std::string marketplace_address(std::string_view base);

// With --test-controls: QUAV_TEST_MARKET (an https address) in place of the build's market, and
// QUAV_TEST_CA trusted beside the system store.
void use_test_market(Services& services);

}  // namespace quav::app
