#pragma once
// The front end, embedded in the executable: one Brotli stream per file of its build output, keyed
// by path ("/index.html", "/assets/index-1a2b3c4d.js", ...), and the serving rules that both hosts
// share: the path fallbacks, the content types and the page's content security policy.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quav::shell {

struct EmbeddedAsset {
  std::string_view path;
  const unsigned char* data = nullptr;
  std::size_t size = 0;
};

class AssetTable {
 public:
  // `global_script_hashes` apply to every page; `page_script_hashes` add a page's own (keyed by
  // the page's path). Each hash is a full source text such as "'sha256-…='".
  explicit AssetTable(std::span<const EmbeddedAsset> entries, std::vector<std::string> global_script_hashes = {},
                      std::map<std::string, std::vector<std::string>, std::less<>> page_script_hashes = {});

  // The decoded bytes, decoded anew on each call; nullopt when the path is no key or its stream does
  // not decode.
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;
  bool contains(std::string_view path) const;
  std::vector<std::string> paths() const;
  // The stored (compressed) bytes of a key, or an empty span.
  std::span<const unsigned char> stored(std::string_view path) const;

  // The global script hashes followed by the page's own.
  std::vector<std::string> script_hashes(std::string_view page) const;
  // No page carries style hashes: the build output has no inline style.
  std::vector<std::string> style_hashes(std::string_view page) const;

 private:
  std::unordered_map<std::string_view, EmbeddedAsset> entries_;
  std::vector<std::string> global_script_hashes_;
  std::map<std::string, std::vector<std::string>, std::less<>> page_script_hashes_;
};

// The table generated from the front end's build output (quav_assets_embedded).
const AssetTable& embedded_assets();

// The policy as directive name -> source text, in a fixed order.
using ContentSecurityPolicy = std::vector<std::pair<std::string, std::string>>;

// The header value for a page: the policy, "'self'" and the script hashes in "script-src" (created
// when the policy has none) when there are any, the same for styles, and `extra_connect` appended
// to "connect-src" (the loopback host's own origin).
std::string build_policy_header(const ContentSecurityPolicy& policy, const std::vector<std::string>& script_hashes,
                                const std::vector<std::string>& style_hashes,
                                const std::vector<std::string>& extra_connect = {});

// Content type by the asset path's extension.
std::string_view content_type_for(std::string_view path);

// Percent escapes decoded; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

struct ServedAsset {
  std::string path;  // the key that was found
  std::vector<std::uint8_t> bytes;
  std::string content_type;
  std::optional<std::string> policy;  // the Content-Security-Policy header, pages only
};

// Answers a request path of the application origin: the path itself, then with ".html", then with
// "/index.html", then the page "/index.html". nullopt (logged as an error) when even that is missing.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path,
                                       const ContentSecurityPolicy& policy,
                                       const std::vector<std::string>& extra_connect = {});

}  // namespace quav::shell
