#pragma once
// The marketplace state as start-up registers it.
#include <optional>
#include <string>
#include <string_view>

namespace quav::app {

inline constexpr const char* kNoHttpsClient = "no HTTPS client could be made";
// The marketplace's host; the catalogue format version is appended to it.
inline constexpr const char* kMarketplaceBase = "https://market.quavelin.app/";

struct Marketplace {
  std::string version;
  std::string base;        // the base address followed by "/v1"
  std::string user_agent;  // "Quavelin/{version} ({os})"
  // Every market command answers this text when no fetch object could be made.
  std::optional<std::string> unavailable;
};

// The base without trailing "/", followed by "/v1".
std::string marketplace_address(std::string_view base);

}  // namespace quav::app
