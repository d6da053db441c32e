#include "app/marketplace/marketplace.hpp"

namespace quav::app {

std::string marketplace_address(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + "/v1";
}

}  // namespace quav::app
