#pragma once
// The update feed: its manifest, which names the newest version and, per build, the new
// executable's address and its signature; and the download of that executable, streamed into a
// ".part" file while it is hashed, capped, and checked against its signature.
//
// The manifest ("latest.json"):
//   {"version": "1.4.0", "builds": {"linux-x86_64": {"executable": "https://…", "signature": "<base64>"}}}
// "signature" is the base64 of a minisign signature text whose trusted comment names the version
// ("…\tversion:1.4.0"). Other members are ignored.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "net/http_client.hpp"
#include "updates/semver.hpp"

namespace quav::updates {

// This build's key in the manifest, and the values that fill the query's placeholders.
inline constexpr const char* kBuildKey = "linux-x86_64";
inline constexpr const char* kTargetName = "linux";
inline constexpr const char* kArchName = "x86_64";

inline constexpr int kCheckSeconds = 30;
inline constexpr int kDownloadSeconds = 1800;
inline constexpr std::size_t kManifestCap = 1 << 20;
// No executable of ours comes near this; a larger answer is refused rather than kept on disk.
inline constexpr std::uint64_t kMaxDownloadBytes = 1ull << 30;

// The updater's settings, fixed when the application is built.
struct UpdaterSettings {
  std::string feed_base;               // https, without a trailing "/"
  std::string pubkey;                  // base64 of the minisign public-key text
  bool require_signed_version = true;  // whether a signature must name the version it was made for
};

struct Announced {
  std::string version;
  std::string executable;  // https address of the new executable
  std::string signature;   // base64 of its minisign signature text
};

struct UpdateFailure {
  std::string text;
  bool signature_fault = false;
};

// Fills {{target}}, {{arch}} and {{current_version}}.
std::string fill_placeholders(std::string address, std::string_view running_version);

// Reads a manifest: nullopt when it offers nothing newer than `running`.
Result<std::optional<Announced>, UpdateFailure> read_manifest(std::string_view text, const SemVer& running);

// Asks the feed (an https address); nullopt when there is nothing newer.
Result<std::optional<Announced>, UpdateFailure> check_feed(net::HttpClient& client, const std::string& manifest_address,
                                                           const SemVer& running);

// Downloads the announced executable into `part` (created 0600, replaced), hashing it as it comes,
// then checks its signature with the key and that the signature names the announced version. On
// any failure `part` is removed. Answers the byte count.
Result<std::uint64_t, UpdateFailure> download_update(net::HttpClient& client, const Announced& update,
                                                     std::string_view pubkey, const std::filesystem::path& part,
                                                     std::uint64_t cap = kMaxDownloadBytes,
                                                     const std::atomic<bool>* stop = nullptr);

}  // namespace quav::updates
