#pragma once
// Semantic versions (2.0.0): parsing, precedence and exact equality.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quav::updates {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // dot-separated pre-release identifiers
  std::vector<std::string> build;  // dot-separated build metadata
  bool operator==(const SemVer&) const = default;
};

// No leading "v", no missing part, no leading zeros in numbers.
Result<SemVer> parse_semver(std::string_view text);
// Precedence: major, minor, patch, then pre-release (a release ranks above its pre-releases);
// build metadata only breaks a tie between otherwise equal versions. <0, 0, >0.
int compare_semver(const SemVer& a, const SemVer& b);
// True when `text` parses and is strictly greater than `than`.
bool is_newer(std::string_view text, const SemVer& than);

}  // namespace quav::updates
