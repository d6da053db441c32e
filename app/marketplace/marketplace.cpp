/*
 * Supplies the market address fixed by the build and lets two environment variables put another
 * address and an extra certificate in its place.
 */
#include "app/marketplace/marketplace.hpp"

#include <cstdlib>

#include "app/app.hpp"
#include "base/fs.hpp"
#include "net/http_client.hpp"

namespace quav::app {

const char* const kMarketplaceBase = QUAV_MARKET_BASE;

std::string marketplace_address(std::string_view base) { return marketplace::market_base(base); }

void use_test_market(Services& services) {
  const char* base = std::getenv("QUAV_TEST_MARKET");
  if (!base || std::string_view(base).rfind("https://", 0) != 0) return;
  services.market_base = base;
  // Reached only after the address was accepted; a file that cannot be read adds nothing.
  if (const char* ca = std::getenv("QUAV_TEST_CA"))
    if (auto pem = read_file(ca, 1 << 20)) net::trust_extra_ca(std::move(*pem));
}

}  // namespace quav::app
