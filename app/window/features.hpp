#pragma once
// The platform the page runs on, and the build's optional features.
#include <string>
#include <vector>

namespace quav::app {

struct Features {
  std::vector<std::string> names;
};

// The build setting QUAV_FEATURES, a comma-separated list ("marketplace" by default).
std::vector<std::string> build_features();
// "none" for an empty list.
std::string features_text(const std::vector<std::string>& names);

}  // namespace quav::app
