#pragma once
// The platform the page runs on, and the build's optional features: none in this build.
#include <string>
#include <vector>

namespace quav::app {

struct Features {
  std::vector<std::string> names;
};

// "none" for an empty list.
std::string features_text(const std::vector<std::string>& names);

}  // namespace quav::app
