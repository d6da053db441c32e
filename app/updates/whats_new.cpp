#include "app/updates/whats_new.hpp"

#include <charconv>
#include <system_error>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "shell/log.hpp"

namespace quav::app {

namespace {

constexpr const char* kTarget = "quavelin_lib::whats_new";

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

Result<std::uint64_t> numeric(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return err("invalid version number `" + std::string(s) + "`");
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return err("version number too large");
  return v;
}

bool identifier_ok(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
  return true;
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    std::string_view build = text.substr(plus + 1);
    text = text.substr(0, plus);
    std::size_t start = 0;
    while (true) {
      auto dot = build.find('.', start);
      if (!identifier_ok(build.substr(start, dot - start))) return err("invalid build metadata");
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
  }
  std::string_view core = text;
  SemVer v;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    std::string_view pre = text.substr(dash + 1);
    std::size_t start = 0;
    while (true) {
      auto dot = pre.find('.', start);
      std::string_view id = pre.substr(start, dot - start);
      if (!identifier_ok(id) || (all_digits(id) && id.size() > 1 && id[0] == '0')) return err("invalid pre-release");
      v.pre.emplace_back(id);
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    auto dot = core.find('.', start);
    if ((i < 2) == (dot == std::string_view::npos)) return err("expected a version of three numbers");
    auto n = numeric(core.substr(start, dot - start));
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
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const auto &x = a.pre[i], &y = b.pre[i];
    bool nx = all_digits(x), ny = all_digits(y);
    if (nx && ny) {
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (int c = x.compare(y)) return c < 0 ? -1 : 1;
    } else if (nx != ny) {
      return nx ? -1 : 1;
    } else if (int c = x.compare(y)) {
      return c < 0 ? -1 : 1;
    }
  }
  return cmp(a.pre.size(), b.pre.size());
}

void remember_version_shown(const std::filesystem::path& config_folder, std::string_view version) {
  std::error_code ec;
  std::filesystem::create_directories(config_folder, ec);
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["version"] = std::string(version);
  auto st = write_file_atomic(config_folder / "whats-new-seen.json", dump_json(o) + "\n");
  if (!st) shell::log_warn(kTarget, "What's New: the version shown could not be remembered: " + st.error());
}

WaitingNotes decide_waiting_notes(const std::optional<std::filesystem::path>& config_folder, std::string_view running) {
  if (!config_folder) {
    shell::log_warn(kTarget, "What's New: no config folder to remember the version in");
    return {};
  }
  auto text = read_file_if_exists(*config_folder / "whats-new-seen.json", 1 << 16);
  auto start_anew = [&](const std::string& error) {
    shell::log_warn(kTarget, "What's New: the last version shown can't be read, starting anew: " + error);
    remember_version_shown(*config_folder, running);
    return WaitingNotes{};
  };
  if (!text) return start_anew(text.error());
  if (!*text) {
    std::error_code ec;
    if (std::filesystem::exists(*config_folder / "update-checked.json", ec)) return {WaitingNotes::Kind::All, {}};
    remember_version_shown(*config_folder, running);
    return {};
  }
  auto parsed = parse_json_strict(**text);
  if (!parsed) return start_anew(parsed.error());
  if (!parsed->is_object()) return start_anew("invalid type: expected struct MemoryFile");
  auto it = parsed->find("version");
  if (it == parsed->end()) return start_anew("missing field `version`");
  if (!it->is_string()) return start_anew("invalid type: expected a string");
  const std::string seen = it->get<std::string>();
  auto seen_v = parse_semver(seen);
  if (!seen_v) return start_anew(seen_v.error());
  auto run_v = parse_semver(running);
  if (!run_v) return {};
  if (compare_semver(*seen_v, *run_v) < 0) return {WaitingNotes::Kind::After, seen};
  return {};
}

}  // namespace quav::app
