/*
 * Turns version text into numbers and identifier lists, and orders two such versions. parse_semver
 * cuts the text from its end, build metadata first and then the pre-release, and reads the rest as
 * three numbers. compare_semver goes through the parsed fields by weight and stops at the first
 * difference. is_newer joins the two and answers false for text that does not parse.
 */
#include "updates/semver.hpp"

#include <charconv>
#include <system_error>

namespace quav::updates {

namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

Result<std::uint64_t> numeric(std::string_view s) {
  // A lone "0" passes, while "01" and an empty part are refused.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return err("invalid version number `" + std::string(s) + "`");
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The digits were checked above, so what is caught here is a value that does not fit 64 bits.
  if (ec != std::errc() || p != s.data() + s.size()) return err("version number too large");
  return v;
}

bool identifier_ok(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  return true;
}

// Splits at dots; false when any identifier is empty or holds a character outside [0-9A-Za-z-].
bool identifiers(std::string_view text, std::vector<std::string>& out) {
  std::size_t start = 0;
  while (true) {
    auto dot = text.find('.', start);
    std::string_view id = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Empty text yields one empty identifier, so "1.2.3-" and "1.2.3+" are refused here, as is the
    // gap in "a..b".
    if (!identifier_ok(id)) return false;
    out.emplace_back(id);
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

int compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const auto &x = a[i], &y = b[i];
    bool nx = all_digits(x), ny = all_digits(y);
    if (nx && ny) {
      // Pre-release numbers have no leading zeros after parsing, so the longer one is greater: "9"
      // is below "10". Comparing text also spares a conversion that could overflow.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (int c = x.compare(y)) return c < 0 ? -1 : 1;
    } else if (nx != ny) {
      // A number ranks below a word: "1" comes before "beta".
      return nx ? -1 : 1;
    } else if (int c = x.compare(y)) {
      return c < 0 ? -1 : 1;
    }
  }
  // With equal leading identifiers the shorter list is lower: "alpha" comes before "alpha.1".
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // The plus must be looked for before the dash, since build metadata may hold dashes: "1.0.0+a-b"
  // has no pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    if (!identifiers(text.substr(plus + 1), v.build)) return err("invalid build metadata");
    text = text.substr(0, plus);
  }
  std::string_view core = text;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    if (!identifiers(text.substr(dash + 1), v.pre)) return err("invalid pre-release");
    for (const auto& id : v.pre)
      if (all_digits(id) && id.size() > 1 && id[0] == '0') return err("invalid pre-release");
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    auto dot = core.find('.', start);
    if ((i < 2) == (dot == std::string_view::npos)) return err("expected a version of three numbers");
    auto n = numeric(core.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (!n) return err(std::move(n).error());
    *parts[i] = *n;
    start = dot + 1;
  }
  return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  auto cmp = [](std::uint64_t x, std::uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // compare_identifiers would put an empty list lowest, so a release is ranked above its
  // pre-releases here first.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  if (int c = compare_identifiers(a.pre, b.pre)) return c;
  return compare_identifiers(a.build, b.build);
}

bool is_newer(std::string_view text, const SemVer& than) {
  auto v = parse_semver(text);
  return v && compare_semver(*v, than) > 0;
}

}  // namespace quav::updates
