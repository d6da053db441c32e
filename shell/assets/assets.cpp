/*
 * Turns a request path into a served file of the embedded front end. serve_asset strips and
 * decodes the path, then asks the AssetTable for one key after another until one decodes; the key
 * that answered, not the one requested, decides the content type and whether a policy header is
 * built. That header joins the base policy with the hashes the table holds for the page. The table
 * keeps views of the embedded paths and bytes, not copies, so that storage must outlive it.
 */
#include "shell/assets/assets.hpp"

#include <algorithm>

#include "shell/assets/brotli_codec.hpp"
#include "shell/log.hpp"

namespace quav::shell {

namespace {
constexpr const char* kLogTarget = "quavelin_lib::assets";

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Gives -1 for a character that is no hex digit, which percent_decode tests before it replaces an
// escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

AssetTable::AssetTable(std::span<const EmbeddedAsset> entries, std::vector<std::string> global_script_hashes,
                       std::map<std::string, std::vector<std::string>, std::less<>> page_script_hashes)
    : global_script_hashes_(std::move(global_script_hashes)), page_script_hashes_(std::move(page_script_hashes)) {
  for (const auto& e : entries) {
    // Entries without a path or data are left out, and emplace keeps the first of two entries with
    // the same path.
    if (!e.path.empty() && e.data) entries_.emplace(e.path, e);
  }
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view path) const {
  auto it = entries_.find(path);
  if (it == entries_.end()) return std::nullopt;
  // A stream that fails to decode gives nullopt just as an unknown key does, so serve_asset moves
  // on to its next fallback in both cases.
  return decompress_asset({it->second.data, it->second.size});
}

bool AssetTable::contains(std::string_view path) const { return entries_.count(path) != 0; }

std::vector<std::string> AssetTable::paths() const {
  std::vector<std::string> out;
  for (const auto& [path, _] : entries_) out.emplace_back(path);
  // The map is unordered; sorting makes the result the same on every call.
  std::sort(out.begin(), out.end());
  return out;
}

std::span<const unsigned char> AssetTable::stored(std::string_view path) const {
  auto it = entries_.find(path);
  if (it == entries_.end()) return {};
  return {it->second.data, it->second.size};
}

std::vector<std::string> AssetTable::script_hashes(std::string_view page) const {
  std::vector<std::string> out = global_script_hashes_;
  // A page without hashes of its own still gets the global ones.
  if (auto it = page_script_hashes_.find(page); it != page_script_hashes_.end()) {
    out.insert(out.end(), it->second.begin(), it->second.end());
  }
  return out;
}

std::vector<std::string> AssetTable::style_hashes(std::string_view) const { return {}; }

namespace {
void add_sources(ContentSecurityPolicy& policy, const std::string& directive, const std::vector<std::string>& add,
                 bool self_first) {
  // With nothing to add, the directive is not created. This matters because a "script-src" or
  // "style-src" that exists replaces "default-src" for its kind of content.
  if (add.empty()) return;
  auto it = std::find_if(policy.begin(), policy.end(), [&](const auto& d) { return d.first == directive; });
  if (it == policy.end()) {
    policy.emplace_back(directive, "");
    // emplace_back may move the vector's storage, so the iterator is taken again.
    it = policy.end() - 1;
  }
  // Compares whole space-separated sources, so a longer source that merely contains the text does
  // not count as a match.
  auto has = [&](std::string_view source) {
    std::string_view rest = it->second;
    while (!rest.empty()) {
      auto space = rest.find(' ');
      if (rest.substr(0, space) == source) return true;
      if (space == std::string_view::npos) break;
      rest.remove_prefix(space + 1);
    }
    return false;
  };
  auto append = [&](const std::string& source) {
    if (!it->second.empty()) it->second += ' ';
    it->second += source;
  };
  if (self_first && !has("'self'")) append("'self'");
  for (const auto& s : add) append(s);
}
}  // namespace

std::string build_policy_header(const ContentSecurityPolicy& base, const std::vector<std::string>& script_hashes,
                                const std::vector<std::string>& style_hashes,
                                const std::vector<std::string>& extra_connect) {
  // Works on a copy, so one page's hashes never reach the next page's header. A base of
  // "default-src 'self'" with one script hash H gives "default-src 'self'; script-src 'self' H".
  ContentSecurityPolicy policy = base;
  add_sources(policy, "script-src", script_hashes, true);
  add_sources(policy, "style-src", style_hashes, true);
  add_sources(policy, "connect-src", extra_connect, false);
  std::string out;
  for (const auto& [name, sources] : policy) {
    if (!out.empty()) out += "; ";
    out += name;
    if (!sources.empty()) {
      out += ' ';
      out += sources;
    }
  }
  return out;
}

std::string_view content_type_for(std::string_view path) {
  struct Kind {
    std::string_view ext, type;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".png", "image/png"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  };
  // The comparison is case-sensitive, so "/A.PNG" falls through to the general binary type.
  for (const auto& k : kinds) {
    if (ends_with(path, k.ext)) return k.type;
  }
  return "application/octet-stream";
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: "%41" becomes 4 * 16 + 1 = 65, "A", while a trailing
    // "%4" is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path,
                                       const ContentSecurityPolicy& policy,
                                       const std::vector<std::string>& extra_connect) {
  std::string_view raw = request_path;
  // The query and fragment are cut before decoding, so an escaped "?" (%3F) stays part of the file
  // name.
  if (auto q = raw.find_first_of("?#"); q != std::string_view::npos) raw = raw.substr(0, q);
  // Drops one trailing slash; "/" thereby becomes empty and is served as index.html.
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  std::string key = "/" + path;
  std::optional<std::vector<std::uint8_t>> bytes = table.get(key);
  // For "/docs" the keys tried are "/docs", "/docs.html", "/docs/index.html" and "/index.html".
  // The key follows each attempt, so a missing "/a.png" answered by the start page is sent as HTML
  // with a policy.
  for (std::string fallback : {"/" + path + ".html", "/" + path + "/index.html", std::string("/index.html")}) {
    if (bytes) break;
    log_debug(kLogTarget, "asset " + key + " not found; trying " + fallback);
    key = std::move(fallback);
    bytes = table.get(key);
  }
  if (!bytes) {
    log_error(kLogTarget, "asset not found: " + std::string(request_path));
    return std::nullopt;
  }

  ServedAsset served;
  served.content_type = content_type_for(key);
  if (ends_with(key, ".html")) {
    served.policy = build_policy_header(policy, table.script_hashes(key), table.style_hashes(key), extra_connect);
  }
  // The key is moved away only here, after the type and the hashes have been looked up with it.
  served.path = std::move(key);
  served.bytes = std::move(*bytes);
  return served;
}

}  // namespace quav::shell
