/*
 * Joins feature names with commas for display, giving "none" for an empty list.
 */
#include "app/features.hpp"

namespace quav::app {

std::string features_text(const std::vector<std::string>& names) {
  if (names.empty()) return "none";
  std::string s;
  for (const auto& n : names) {
    if (!s.empty()) s += ", ";
    s += n;
  }
  return s;
}

}  // namespace quav::app
